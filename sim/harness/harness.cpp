/*
 * Runs a DeviceModel behind a pseudo-terminal whose slave path the tool opens. start() sets up the
 * master, a slave descriptor of its own and a stop eventfd, then starts a device thread that loops
 * in run(). Each turn, sendDue writes the queued outputs whose time has come, paced to the tool's
 * line rate when the options ask for it. waitForLine then sleeps until the next due time, the
 * tool's bytes or the stop signal, and takeRequest hands the bytes to the model, whose outputs
 * queueOutput turns into queued entries. Replies are numbered as exchanges from 1, and the one
 * matching the FaultPlan is altered by applyFault; stop() wakes the thread, joins it and only then
 * closes the descriptors.
 */
#include "sim/harness/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>

#include "common/port/port_list.h"
#include "sim/harness/line_rate.h"

namespace kv::sim {

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSec = 1000000000;

// CLOCK_MONOTONIC, so changes to the wall clock never move due times.
int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}

// Line time of `bytes` bytes at `baud`: ten bit times each (start, 8 data, stop).
int64_t lineNs(size_t bytes, uint32_t baud) {
    // Example: 24 bytes at 38400 baud give 240e9 / 38400 = 6,250,000 ns, that is 6.25 ms.
    return int64_t(bytes) * 10 * kNsPerSec / int64_t(baud);
}

// Paced output goes out in chunks of about 2 ms of line time.
size_t paceChunk(uint32_t baud) {
    // baud / 5000 bytes is about 2 ms of line time: 115200 baud gives 23 bytes (about 2.0 ms).
    // Rates below 5000 send one byte at a time, and fast rates are capped at 64 bytes.
    return std::clamp<size_t>(baud / 5000, 1, 64);
}

std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

const char* faultKindName(FaultPlan::Kind k) {
    switch (k) {
        case FaultPlan::Kind::None: return "none";
        case FaultPlan::Kind::Drop: return "drop";
        case FaultPlan::Kind::Delay: return "delay";
        case FaultPlan::Kind::Corrupt: return "corrupt";
        case FaultPlan::Kind::Garbage: return "garbage";
        case FaultPlan::Kind::Silent: return "silent";
        case FaultPlan::Kind::HangUp: return "hangup";
        case FaultPlan::Kind::Repeat: return "repeat";
    }
    return "?";
}

namespace {

// Only 1 to 9 plain decimal digits pass, so atoi cannot overflow an int and no sign is accepted.
bool parseNumber(const std::string& text, int& value) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = std::atoi(text.c_str());
    return true;
}

}  // namespace

// Accepts "none", "kind@K" or "kind@K:N", where N is the delay or gap in ms for delay and repeat,
// and the byte index for corrupt. Example: "corrupt@2:5" gives Corrupt at exchange 2, byte 5,
// while "delay@3" fails for lack of a length. On any error `plan` is left as it was.
bool parseFaultPlan(const std::string& text, FaultPlan& plan, std::string& error) {
    static constexpr FaultPlan::Kind kKinds[] = {
        FaultPlan::Kind::None,    FaultPlan::Kind::Drop,   FaultPlan::Kind::Delay,
        FaultPlan::Kind::Corrupt, FaultPlan::Kind::Garbage, FaultPlan::Kind::Silent,
        FaultPlan::Kind::HangUp,  FaultPlan::Kind::Repeat,
    };
    FaultPlan p;
    const size_t at = text.find('@');
    // With no '@', substr(0, npos) takes the whole text as the kind.
    const std::string kindText = text.substr(0, at);
    bool known = false;
    for (FaultPlan::Kind k : kKinds) {
        if (kindText == faultKindName(k)) {
            p.kind = k;
            known = true;
        }
    }
    if (!known) {
        error = "unknown fault \"" + kindText +
                "\" (use none, drop, delay, corrupt, garbage, silent, hangup or repeat)";
        return false;
    }
    if (p.kind == FaultPlan::Kind::None) {
        if (at != std::string::npos) {
            error = "the fault \"none\" takes no exchange number";
            return false;
        }
        plan = p;
        return true;
    }
    if (at == std::string::npos) {
        error = "missing exchange number: " + kindText + "@K";
        return false;
    }
    const std::string rest = text.substr(at + 1);
    const size_t colon = rest.find(':');
    // Without ':' the whole rest is the number. K must be 1 or more because queueOutput numbers
    // exchanges from 1, so "0" parses but is rejected.
    if (!parseNumber(rest.substr(0, colon), p.at) || p.at < 1) {
        error = "the exchange number in \"" + text + "\" must be 1 or more";
        return false;
    }
    if (colon != std::string::npos) {
        int extra = 0;
        if (!parseNumber(rest.substr(colon + 1), extra)) {
            error = "bad number after ':' in \"" + text + "\"";
            return false;
        }
        if (p.kind == FaultPlan::Kind::Delay || p.kind == FaultPlan::Kind::Repeat) {
            p.delayMs = extra;
        } else if (p.kind == FaultPlan::Kind::Corrupt) {
            p.corruptIndex = extra;
        } else {
            error = std::string("the fault \"") + faultKindName(p.kind) + "\" takes no ':' value";
            return false;
        }
    } else if (p.kind == FaultPlan::Kind::Delay) {
        error = "a delay needs its length: delay@K:MS";
        return false;
    } else if (p.kind == FaultPlan::Kind::Repeat) {
        error = "a repeat needs its gap: repeat@K:MS";
        return false;
    }
    plan = p;
    return true;
}

// One output on its way to the tool.
struct Harness::Pending {
    std::vector<uint8_t> bytes;
    int64_t due = 0;          // not before this time
    bool isReply = true;
    bool suppressed = false;  // nothing goes on the line (dropped)
    bool notify = true;       // tell the model when it is through
    bool hangUp = false;      // the device hangs up instead of sending it
    // Progress once started.
    bool started = false;
    // Line time at which the first byte starts; chunk send times are measured from here.
    int64_t lineStart = 0;
    uint32_t baud = 0;  // pacing rate, 0 = not paced
    // Bytes already written to the master; a partial write resumes from here.
    size_t written = 0;
};

Harness::Harness(std::unique_ptr<DeviceModel> model, HarnessOptions options)
    : model_(std::move(model)), options_(std::move(options)) {}

// Stopping here keeps the device thread from outliving the members it uses.
Harness::~Harness() { stop(); }

void Harness::log(const std::string& line) const {
    if (options_.log) options_.log(line);
}

bool Harness::start(std::string* error) {
    // Undoes whatever setup succeeded so far, so a failed start leaves no descriptors open and
    // started_ false.
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        closeLine();
        closeFd(stopFd_);
        return false;
    };
    if (started_) return fail("the harness is already running");

    // grantpt and unlockpt must succeed before the slave can be opened, and ptsname_r gives the
    // path the tool opens.
    masterFd_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (masterFd_ < 0) return fail(errnoText("posix_openpt"));
    if (grantpt(masterFd_) != 0) return fail(errnoText("grantpt"));
    if (unlockpt(masterFd_) != 0) return fail(errnoText("unlockpt"));
    char name[128] = {};
    if (ptsname_r(masterFd_, name, sizeof name) != 0) return fail(errnoText("ptsname"));
    toolPath_ = name;
    // The master is non-blocking, so the device thread never stalls in read or write; sendDue
    // turns EAGAIN into a wait for POLLOUT.
    const int flags = fcntl(masterFd_, F_GETFL);
    if (flags < 0 || fcntl(masterFd_, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(errnoText("fcntl"));
    if (fcntl(masterFd_, F_SETFD, FD_CLOEXEC) != 0) return fail(errnoText("fcntl"));

    // Our own slave descriptor keeps the line up while the tool closes and
    // reopens its side; without it the master would see a hang-up each time.
    slaveKeepFd_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slaveKeepFd_ < 0) return fail(errnoText("open slave"));
    // Raw mode at 115200 is only the starting setting; the tool's own termios calls change the
    // rate the harness later reads from the master.
    termios tio{};
    if (tcgetattr(slaveKeepFd_, &tio) != 0) return fail(errnoText("tcgetattr"));
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    if (tcsetattr(slaveKeepFd_, TCSANOW, &tio) != 0) return fail(errnoText("tcsetattr"));

    // Written by stop() and polled by waitForLine, so a stop wakes the thread even during a long
    // wait.
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) return fail(errnoText("eventfd"));

    // Publishing is optional: a failure is only logged and the harness still starts.
    if (!options_.publishName.empty()) {
        const std::string description = options_.description.empty()
                                            ? "simulated " + model_->name()
                                            : options_.description;
        try {
            publication_ = std::make_unique<kv::port::SimPortPublication>(
                options_.publishName, toolPath_, description);
            if (!publication_->published()) {
                log("could not publish the port: no usable registry folder");
            } else {
                // A second simulator of the same name gets "name-2": say which it is.
                log("listed as " + publication_->name());
            }
        } catch (const std::exception& e) {
            log(std::string("could not publish the port: ") + e.what());
        }
    }

    // Set before the thread starts, since run() may begin at once.
    started_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

std::string Harness::publishedName() const {
    return publication_ && publication_->published() ? publication_->name() : std::string();
}

// When the harness never started there is no thread, and only the descriptors are closed; closeFd
// sets each to -1, so repeated calls do no harm. Descriptors close only after join because the
// thread uses masterFd_.
void Harness::stop() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        if (::write(stopFd_, &one, sizeof one) < 0) {
            // An eventfd write only fails on overflow, which cannot happen here.
        }
        thread_.join();
    }
    publication_.reset();
    closeLine();
    closeFd(stopFd_);
}

void Harness::closeLine() {
    closeFd(masterFd_);
    closeFd(slaveKeepFd_);
}

// What the device thread keeps from one turn of its loop to the next.
struct Harness::Line {
    std::deque<Pending> queue;  // outputs waiting for their time on the line
    std::vector<Output> outs;
    // One read takes at most 4096 bytes; anything beyond that is read on a later turn.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(4096);
    bool silent = false;      // a Silent fault struck: nothing goes out any more
    // Arrival time of the last request byte seen so far, used as the earliest time a reply may
    // start.
    int64_t inLineFree = 0;   // when the request bytes seen so far would have arrived
    int64_t outLineFree = 0;  // when the last paced output left the line
};

// The device thread: put what is due on the line, wait for the next due time,
// the tool's bytes or the stop, and hand what the tool sent to the model.
void Harness::run() {
    // The device thread keeps line time: without this the kernel may let each
    // timed wait run up to 50 us late, which at 2 Mbaud is longer than a reply.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    Line line;
    for (;;) {
        const int64_t now = nowNs();
        const Turn turn = sendDue(line, now);
        // Idle covers a timeout, EINTR and a writable-only wake-up; the loop goes back to sendDue,
        // which retries the head.
        switch (waitForLine(turn, now)) {
            case LineEvent::Stop: return;
            case LineEvent::Idle: continue;
            case LineEvent::Readable: break;
        }
        takeRequest(line);
    }
}

// Works through the queue head by head. It sets turn.wake when the head must wait for its time and
// wantOut when the master would block, which is all waitForLine needs to know.
Harness::Turn Harness::sendDue(Line& line, int64_t now) {
    Turn turn;
    while (masterFd_ >= 0 && !line.queue.empty()) {
        Pending& head = line.queue.front();
        if (!head.started) {
            if (now < head.due) {
                turn.wake = head.due;
                break;
            }
            // The hang-up closes both master and slave, so the tool sees the line drop, and
            // everything queued is discarded; later turns poll only the stop fd.
            if (head.hangUp) {
                log("fault: the device hangs up");
                closeLine();
                line.queue.clear();
                break;
            }
            // A dropped reply still calls replySent when notify is set, so the model moves on as
            // if it had been sent. Outputs suppressed by Silent have notify false.
            if (head.suppressed) {
                if (head.isReply && head.notify) model_->replySent();
                line.queue.pop_front();
                continue;
            }
            head.started = true;
            head.baud = options_.pace ? detail::ptyLineRate(masterFd_) : 0;
            // Paced output starts no earlier than the previous paced output left the line, so
            // replies never overlap in line time.
            head.lineStart = head.baud ? std::max(head.due, line.outLineFree) : now;
        }
        // Example: a 24-byte reply at 115200 sends 23 bytes at lineStart + 1,996,527 ns, then the
        // last byte at lineStart + 2,083,333 ns.
        size_t chunk = head.bytes.size() - head.written;
        if (head.baud) {
            chunk = std::min(chunk, paceChunk(head.baud));
            // A chunk goes out when its last byte would have crossed the line.
            const int64_t at = head.lineStart + lineNs(head.written + chunk, head.baud);
            if (now < at) {
                turn.wake = at;
                break;
            }
        }
        const ssize_t n = ::write(masterFd_, head.bytes.data() + head.written, chunk);
        if (n < 0) {
            // EINTR retries at once; a full buffer waits for POLLOUT instead of busy-looping.
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                turn.wantOut = true;
                break;
            }
            log(errnoText("write to the line"));
            closeLine();
            line.queue.clear();
            break;
        }
        head.written += size_t(n);
        bytesOut_ += uint64_t(n);
        if (head.written == head.bytes.size()) {
            // Taken from the planned line time rather than the clock, so late wake-ups do not add
            // up across replies.
            if (head.baud) line.outLineFree = head.lineStart + lineNs(head.bytes.size(), head.baud);
            if (head.isReply && head.notify) model_->replySent();
            line.queue.pop_front();
        }
    }
    return turn;
}

Harness::LineEvent Harness::waitForLine(const Turn& turn, int64_t now) {
    pollfd fds[2] = {{stopFd_, POLLIN, 0}, {masterFd_, short(POLLIN | (turn.wantOut ? POLLOUT : 0)), 0}};
    // After a hang-up or line error masterFd_ is -1, and only the stop fd is polled.
    const nfds_t nfds = masterFd_ >= 0 ? 2 : 1;
    timespec timeout{};
    timespec* timeoutPtr = nullptr;
    if (turn.wake >= 0) {
        // A wake time already past becomes a zero timeout, so ppoll returns at once.
        const int64_t left = std::max<int64_t>(0, turn.wake - now);
        timeout.tv_sec = time_t(left / kNsPerSec);
        timeout.tv_nsec = long(left % kNsPerSec);
        timeoutPtr = &timeout;
    }
    const int rc = ppoll(fds, nfds, timeoutPtr, nullptr);
    if (rc < 0) {
        if (errno == EINTR) return LineEvent::Idle;
        log(errnoText("poll"));
        return LineEvent::Stop;
    }
    if (fds[0].revents) return LineEvent::Stop;  // stop requested
    // POLLHUP and POLLERR count as readable, so takeRequest's read sees the failure and closes the
    // line rather than the loop spinning on it.
    if (nfds < 2 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) return LineEvent::Idle;
    return LineEvent::Readable;
}

void Harness::takeRequest(Line& line) {
    const ssize_t n = ::read(masterFd_, line.buffer.data(), line.buffer.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        // Cannot happen while we hold the slave open; stop using the line
        // rather than spin on it.
        log(n < 0 ? errnoText("read from the line") : "the line is gone");
        closeLine();
        line.queue.clear();
        return;
    }
    const int64_t now = nowNs();
    bytesIn_ += uint64_t(n);
    const uint32_t toolRate = detail::ptyLineRate(masterFd_);
    const uint32_t deviceRate = model_->expectedBaud();
    // On a mismatch the whole chunk is discarded: the model never sees it, though bytesIn_ has
    // counted it. In the test, a request at 38400 after the switch to 115200 is lost this way.
    if (deviceRate != 0 && toolRate != deviceRate) {
        ++rateMismatches_;
        log("rate mismatch: tool at " + std::to_string(toolRate) + ", device at " + std::to_string(deviceRate));
        return;
    }
    int64_t earliest = now;
    // Example: two 5-byte reads at 38400 arriving together each add 1,302,083 ns, so outputs from
    // the second are due about 2.6 ms after the first read.
    if (options_.pace && toolRate) {
        line.inLineFree = std::max(line.inLineFree, now) + lineNs(size_t(n), toolRate);
        earliest = line.inLineFree;
    }

    line.outs.clear();
    // Every output from one read shares `earliest`; each adds its own delayMs on top.
    model_->receive(line.buffer.data(), size_t(n), line.outs);
    for (Output& out : line.outs) queueOutput(line, out, earliest);
}

void Harness::queueOutput(Line& line, Output& out, int64_t earliest) {
    const FaultPlan& fault = options_.fault;
    Pending p;
    p.bytes = std::move(out.bytes);
    p.isReply = out.isReply;
    // A negative delayMs counts as 0.
    p.due = earliest + int64_t(std::max(0, out.delayMs)) * kNsPerMs;
    if (out.isReply) {
        // Only replies are numbered and can be faulted; spontaneous output never takes a fault.
        const int k = ++exchanges_;
        if (k == fault.at) applyFault(p, k, line.silent);
    }
    // True only for the reply that just took the fault's exchange number.
    const bool repeat = out.isReply && fault.kind == FaultPlan::Kind::Repeat && exchanges_.load() == fault.at;
    // Once silent, this output and every later one, spontaneous or not, is suppressed without
    // replySent. This includes the reply that set the Silent fault, since applyFault runs first.
    if (line.silent) {
        p.suppressed = true;
        p.notify = false;
    }
    // The copy follows the original after the gap and has notify false, so the model hears only
    // once that the reply went out.
    if (repeat && !line.silent) {
        Pending again = p;
        again.due += int64_t(fault.delayMs) * kNsPerMs;
        again.notify = false;
        line.queue.push_back(std::move(p));
        line.queue.push_back(std::move(again));
        log("fault: reply sent again " + std::to_string(fault.delayMs) + " ms after it (exchange " +
            std::to_string(fault.at) + ")");
        return;
    }
    line.queue.push_back(std::move(p));
}

// Only touches the single reply whose exchange number matches the plan. A Drop keeps notify, so
// the model is still told the reply went out.
void Harness::applyFault(Pending& p, int exchange, bool& silent) {
    const FaultPlan& fault = options_.fault;
    const std::string ex = " (exchange " + std::to_string(exchange) + ")";
    switch (fault.kind) {
        case FaultPlan::Kind::None: break;
        case FaultPlan::Kind::Drop:
            p.suppressed = true;
            log("fault: reply dropped" + ex);
            break;
        case FaultPlan::Kind::Delay:
            p.due += int64_t(fault.delayMs) * kNsPerMs;
            log("fault: reply held back " + std::to_string(fault.delayMs) + " ms" + ex);
            break;
        case FaultPlan::Kind::Corrupt:
            if (!p.bytes.empty()) {
                // A negative corruptIndex leaves the choice to the model, and any index is clamped
                // to the last byte: "corrupt@2:99" on a 24-byte reply inverts byte 23.
                const size_t i = std::min<size_t>(
                    fault.corruptIndex >= 0 ? size_t(fault.corruptIndex) : model_->corruptIndex(p.bytes),
                    p.bytes.size() - 1);
                p.bytes[i] = uint8_t(~p.bytes[i]);
                log("fault: reply byte " + std::to_string(i) + " inverted" + ex);
            }
            break;
        case FaultPlan::Kind::Garbage:
            // The garbage has the same length as the reply it replaces.
            p.bytes = model_->garbage(p.bytes.size());
            log("fault: reply replaced by garbage" + ex);
            break;
        case FaultPlan::Kind::Silent:
            silent = true;
            log("fault: the device falls silent" + ex);
            break;
        case FaultPlan::Kind::HangUp:
            // The reply is never written; sendDue closes the line once it falls due.
            p.hangUp = true;
            break;
        case FaultPlan::Kind::Repeat: break;  // queueOutput sends it again
    }
}

}  // namespace kv::sim
