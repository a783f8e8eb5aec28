#include "common/station/station_runner.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <optional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/station/port_patterns.h"
#include "common/station/station_wait.h"

namespace kv::station {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCancelled = "cancelled";
constexpr const char* kError = "error";
constexpr size_t kStepColumns = 16;
constexpr int kBarMarks = 10;

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
#ifdef _WIN32
        const int n = ::write(fd, text.data(), static_cast<unsigned>(std::min<size_t>(text.size(), 1u << 30)));
#else
        const ssize_t n = ::write(fd, text.data(), text.size());
#endif
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a closed pipe: nothing more to say
        text.remove_prefix(static_cast<size_t>(n));
    }
}

// Columns a UTF-8 text takes on a terminal: East Asian wide characters take two.
size_t displayWidth(const std::string& text, size_t* bytesWithin = nullptr, size_t limit = SIZE_MAX) {
    size_t columns = 0;
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t len = 1;
        char32_t cp = c;
        if (c >= 0xF0) len = 4, cp = c & 0x07;
        else if (c >= 0xE0) len = 3, cp = c & 0x0F;
        else if (c >= 0xC0) len = 2, cp = c & 0x1F;
        if (i + len > text.size()) len = text.size() - i;
        for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                          (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                          (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                          (cp >= 0xFFE0 && cp <= 0xFFE6) || cp >= 0x20000;
        const size_t w = wide ? 2 : 1;
        if (columns + w > limit) break;
        columns += w;
        i += len;
    }
    if (bytesWithin != nullptr) *bytesWithin = i;
    return columns;
}

// The text cut to `columns` and padded to them.
std::string fitted(const std::string& text, size_t columns) {
    size_t bytes = 0;
    const size_t used = displayWidth(text, &bytes, columns);
    return text.substr(0, bytes) + std::string(columns - used, ' ');
}

// The end of a text that is too wide, after "…": by-id names differ at their tails.
std::string tailFitted(const std::string& text, size_t columns) {
    const size_t width = displayWidth(text);
    if (width <= columns) return fitted(text, columns);
    if (columns == 0) return std::string();
    size_t start = 0;  // drop leading characters until the rest fits beside the mark
    while (start < text.size() && displayWidth(text.substr(start)) > columns - 1) {
        ++start;
        while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    }
    return fitted("…" + text.substr(start), columns);
}

// A message-box text for stderr: every line of it after the port, so that
// the lines of eight ports can be told apart (and grepped).
std::string prefixed(const std::string& port, const std::string& text) {
    std::string out;
    size_t from = 0;
    for (;;) {
        const size_t nl = text.find('\n', from);
        out += port + ": " + text.substr(from, nl == std::string::npos ? std::string::npos : nl - from) + "\n";
        if (nl == std::string::npos || nl + 1 == text.size()) break;
        from = nl + 1;
    }
    return out;
}

std::string secondsText(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", seconds);
    return buf;
}

// The job's object with the runner's verdict when a stop overruled it (its
// other members as they were, numbers included); an object of our own when
// the job gave none.
std::string jsonLine(const std::string& port, const PortOutcome& o, bool overruled) {
    using Json = nlohmann::ordered_json;
    if (!o.json.empty()) {
        if (!overruled) return o.json;
        Json j = Json::parse(o.json, nullptr, false);
        if (!j.is_object()) return o.json;
        if (j.contains("result")) j["result"] = o.result;
        if (j.contains("ok")) j["ok"] = false;
        return j.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    Json j = {{"port", port}, {"ok", o.ok}, {"result", o.result}};
    if (!o.message.empty()) j["message"] = o.message;
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// ---- CancelToken ----

bool CancelToken::waitFor(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return set_.wait_for(lock, timeout, [this] { return cancelled_.load(); });
}

void CancelToken::cancel() {
    std::lock_guard<std::mutex> calling(callingMutex_);
    std::map<uint64_t, std::function<void()>> callbacks;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cancelled_.exchange(true)) return;
        callbacks = callbacks_;
    }
    set_.notify_all();
    for (auto& [id, fn] : callbacks) fn();
}

CancelToken::Subscription CancelToken::onCancel(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!cancelled_.load()) {
            const uint64_t id = nextId_++;
            callbacks_[id] = std::move(fn);
            return Subscription(this, id);
        }
    }
    // Set already: wait for a cancel() still calling the others, then run it here.
    std::lock_guard<std::mutex> calling(callingMutex_);
    fn();
    return Subscription();
}

CancelToken::Subscription::Subscription(Subscription&& other) noexcept : token_(other.token_), id_(other.id_) {
    other.token_ = nullptr;
}

CancelToken::Subscription& CancelToken::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        token_ = other.token_;
        id_ = other.id_;
        other.token_ = nullptr;
    }
    return *this;
}

CancelToken::Subscription::~Subscription() { reset(); }

void CancelToken::Subscription::reset() {
    if (token_ == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(token_->mutex_);
        token_->callbacks_.erase(id_);
    }
    // A cancel() that took its copy before the erase may be calling it now.
    std::lock_guard<std::mutex> calling(token_->callingMutex_);
    token_ = nullptr;
}

// ---- FdOutput ----

void FdOutput::out(std::string_view text) { writeAll(outFd_, text); }
void FdOutput::err(std::string_view text) { writeAll(errFd_, text); }

std::string summaryText(const StationTotals& t) {
    return "devices: " + std::to_string(t.devices) + ", passed: " + std::to_string(t.passed) +
           ", failed: " + std::to_string(t.failed);
}

// ---- the runner ----

struct StationRunner::State {
    struct Row {
        std::string port;
        std::string step;
        int percent = -1;  // -1: no progress told yet
        std::string result;
        bool ended = false;
        Clock::time_point start;
        double seconds = 0;
    };
    struct Finished {
        uint64_t id;
        PortOutcome outcome;
        bool overruled;
        double seconds;
    };
    struct Message {
        uint64_t id;
        std::string text;
    };

    class Sink : public ProgressSink {
    public:
        Sink(State& s, uint64_t id) : s_(s), id_(id) {}
        void step(std::string name) override {
            std::lock_guard<std::mutex> lock(s_.mutex);
            s_.rows[id_].step = std::move(name);
            s_.dirty = true;  // the table's next round shows it; no wake-up per update
        }
        void progress(int percent) override {
            std::lock_guard<std::mutex> lock(s_.mutex);
            s_.rows[id_].percent = std::clamp(percent, 0, 100);
            s_.dirty = true;
        }
        void message(std::string text) override {
            std::lock_guard<std::mutex> lock(s_.mutex);
            s_.messages.push_back({id_, std::move(text)});
            s_.wake();
        }

    private:
        State& s_;
        uint64_t id_;
    };

    State(Job j, StationOutput& o, StationOptions opts) : job(std::move(j)), output(o), options(opts) {}
    ~State() {
        cancel.cancel();
        for (auto& [id, t] : threads)
            if (t.joinable()) t.join();
    }

    Job job;
    StationOutput& output;
    StationOptions options;
    CancelToken cancel;
    Wakeup wakeup;

    // Shared with the workers.
    std::mutex mutex;
    std::map<uint64_t, Row> rows;  // by start order: the table's rows
    std::vector<Finished> finished;
    std::vector<Message> messages;
    bool dirty = false;
    bool wakePending = false;

    // The runner's own thread only.
    std::map<uint64_t, std::thread> threads;
    uint64_t nextId = 1;
    size_t running = 0;
    bool stopSeen = false;
    size_t drawnLines = 0;  // table lines on the screen above the cursor
    Clock::time_point lastDraw{};
    StationTotals totals;
    bool watching = false;  // ended rows leave the table as lines

    // With mutex held.
    void wake() {
        if (wakePending) return;
        wakePending = true;
        wakeup.raise();
    }

    uint64_t start(const std::string& port) {
        const uint64_t id = nextId++;
        {
            std::lock_guard<std::mutex> lock(mutex);
            Row& r = rows[id];
            r.port = port;
            r.start = Clock::now();
            dirty = true;
        }
        ++running;
        threads[id] = std::thread([this, id, port] { work(id, port); });
        return id;
    }

    void work(uint64_t id, const std::string& port) {
        Sink sink(*this, id);
        const auto began = Clock::now();
        PortOutcome o;
        try {
            o = job(port, sink, cancel);
        } catch (const std::exception& e) {
            o = PortOutcome{};
            o.result = kError;
            o.message = e.what();
        } catch (...) {
            o = PortOutcome{};
            o.result = kError;
        }
        // A port that had not finished when the stop came ends as cancelled,
        // whatever the engine made of its port being taken away.
        const bool overruled = !o.ok && cancel.cancelled() && o.result != kCancelled;
        if (!o.ok && cancel.cancelled()) o.result = kCancelled;
        if (o.result.empty()) o.result = o.ok ? "ok" : kError;
        const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
        std::lock_guard<std::mutex> lock(mutex);
        finished.push_back({id, std::move(o), overruled, seconds});
        wake();
    }

    // ---- drawing (the runner's thread) ----

    std::string tableFrame() {
        const auto now = Clock::now();
        size_t portWidth = 4;
        for (const auto& [id, r] : rows) portWidth = std::max(portWidth, displayWidth(r.port));
        // A row wider than the terminal would wrap and the cursor-up would
        // miss the table's top: long port names give way first.
        const size_t columns = static_cast<size_t>(std::max(output.columns(), 0));
        constexpr size_t kRestColumns = 2 + kStepColumns + 2 + (kBarMarks + 2) + 1 + 4 + 2 + 12 + 2 + 9;
        if (columns > 0) portWidth = std::min(portWidth, std::max<size_t>(columns - 1, kRestColumns + 8) - kRestColumns);
        std::string frame;
        if (drawnLines > 0) frame += "\x1b[" + std::to_string(drawnLines) + "A\r";
        for (const auto& [id, r] : rows) {
            std::string line = tailFitted(r.port, portWidth) + "  " + fitted(r.step, kStepColumns) + "  ";
            const int pct = r.ended && r.result == "ok" ? 100 : std::max(r.percent, 0);
            std::string bar = "[";
            bar.append(static_cast<size_t>(pct * kBarMarks / 100), '#');
            bar.append(static_cast<size_t>(kBarMarks - pct * kBarMarks / 100), '.');
            char pctText[16];
            std::snprintf(pctText, sizeof pctText, "%3d%%", pct);
            line += bar + "] " + pctText + "  " + fitted(r.ended ? r.result : "", 12) + "  ";
            const double secs =
                r.ended ? r.seconds : std::chrono::duration<double>(now - r.start).count();
            char secsText[32];
            std::snprintf(secsText, sizeof secsText, "%7.1f s", secs);
            line += secsText;
            if (columns > 0 && displayWidth(line) > columns - 1) line = fitted(line, columns - 1);
            frame += line + "\x1b[K\n";
        }
        frame += "\x1b[J";  // rows that left the table
        drawnLines = rows.size();
        return frame;
    }

    void redraw() {
        std::string frame;
        {
            std::lock_guard<std::mutex> lock(mutex);
            frame = tableFrame();
            dirty = false;
        }
        output.out(frame);
        lastDraw = Clock::now();
    }

    // Takes the table off the screen, so that lines can be written where it was.
    void eraseTable() {
        if (drawnLines == 0) return;
        output.out("\x1b[" + std::to_string(drawnLines) + "A\r\x1b[J");
        drawnLines = 0;
    }

    void reportEnd(const std::string& port, const Finished& f) {
        const PortOutcome& o = f.outcome;
        if (!o.message.empty()) output.err(prefixed(port, o.message));
        switch (options.display) {
        case Display::Json:
            output.out(jsonLine(port, o, f.overruled) + "\n");
            break;
        case Display::Lines:
        case Display::Table:
            if (options.display == Display::Table && !watching) break;  // the row shows it
            output.out(port + ": " + o.result + "  " + secondsText(f.seconds) +
                       (o.summary.empty() ? "" : "  " + o.summary) + "\n");
            break;
        }
    }

    // Waits for news (a job's, the stop, `extra`) until `deadline` and handles
    // it: messages, ended ports, the table. Returns the ports that ended;
    // extraReady tells whether `extra` became ready.
    std::vector<std::string> pump(Waitable extra, std::optional<Clock::time_point> deadline, bool& extraReady) {
        extraReady = false;
        const bool table = options.display == Display::Table;
        std::optional<Clock::time_point> wakeAt = deadline;
        bool redrawDue;
        {
            std::lock_guard<std::mutex> lock(mutex);
            redrawDue = table && (dirty || running > 0);  // running rows' seconds move
        }
        if (redrawDue) {
            const auto next = lastDraw + std::chrono::milliseconds(options.redrawIntervalMs);
            if (!wakeAt || next < *wakeAt) wakeAt = next;
        }
        int timeout = -1;
        if (wakeAt) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
        }
        const Waitable items[3] = {wakeup.waitable(), stopSeen ? kNoWaitable : options.stopFd, extra};
        Ready ready[3];
        waitAny(items, ready, 3, timeout);
        if (ready[1] != Ready::No) {
            stopSeen = true;  // the tool drains it; this run does not look again
            if (ready[1] == Ready::Yes) cancel.cancel();  // not a descriptor closed under us
        }
        extraReady = ready[2] != Ready::No;

        std::vector<Message> texts;
        std::vector<Finished> ended;
        {
            std::lock_guard<std::mutex> lock(mutex);
            wakePending = false;
            wakeup.clear();
            texts.swap(messages);
            ended.swap(finished);
        }
        // Lines to write where the table is: it leaves first and comes back below them.
        const bool linesAbove = !texts.empty() || (watching && !ended.empty()) ||
                                std::any_of(ended.begin(), ended.end(),
                                            [](const Finished& f) { return !f.outcome.message.empty(); });
        if (table && linesAbove) eraseTable();
        for (const Message& m : texts) {
            std::string port;
            {
                std::lock_guard<std::mutex> lock(mutex);
                port = rows[m.id].port;
            }
            output.err(prefixed(port, m.text));
        }
        std::vector<std::string> endedPorts;
        for (const Finished& f : ended) {
            auto t = threads.find(f.id);
            if (t != threads.end()) {
                t->second.join();
                threads.erase(t);
            }
            --running;
            ++totals.devices;
            ++(f.outcome.ok ? totals.passed : totals.failed);
            std::string port;
            {
                std::lock_guard<std::mutex> lock(mutex);
                Row& r = rows[f.id];
                port = r.port;
                r.ended = true;
                r.result = f.outcome.result;
                r.seconds = f.seconds;
                if (watching) rows.erase(f.id);
                dirty = true;
            }
            reportEnd(port, f);
            endedPorts.push_back(port);
        }
        if (table) {
            const bool throttled = Clock::now() - lastDraw < std::chrono::milliseconds(options.redrawIntervalMs);
            bool want;
            bool offScreen;
            {
                std::lock_guard<std::mutex> lock(mutex);
                want = dirty || running > 0;
                offScreen = drawnLines == 0 && !rows.empty();
            }
            // Back at once where lines took its place; otherwise at most once
            // per interval, ends included.
            if (offScreen || (want && !throttled)) redraw();
        }
        return endedPorts;
    }

    void reset() {
        if (options.display == Display::Table && !output.prepareTable()) options.display = Display::Lines;
        std::lock_guard<std::mutex> lock(mutex);
        rows.clear();
        totals = {};
        drawnLines = 0;
        stopSeen = false;
    }

    // A run (watchingNow false) or a watch begins afresh; false, said on
    // standard error, when the ports' threads could not be woken.
    bool begin(bool watchingNow) {
        if (!wakeup.valid()) {
            output.err("cannot start the ports' threads\n");
            return false;
        }
        reset();
        watching = watchingNow;
        return true;
    }
};

StationRunner::StationRunner(Job job, StationOutput& output, StationOptions options)
    : state_(std::make_unique<State>(std::move(job), output, options)) {}

StationRunner::~StationRunner() = default;

void StationRunner::cancelAll() {
    state_->cancel.cancel();
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->wake();  // a watch with nothing running waits for news
}

StationTotals StationRunner::totals() const { return state_->totals; }

int StationRunner::run(const std::vector<std::string>& ports) {
    State& s = *state_;
    if (!s.begin(false)) return 1;
    std::vector<std::string> unique;
    for (const std::string& p : ports)
        if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(p);
    for (const std::string& p : unique) s.start(p);
    bool extra = false;
    while (s.running > 0) s.pump(kNoWaitable, std::nullopt, extra);
    if (s.options.display == Display::Table) s.redraw();
    return !unique.empty() && s.totals.failed == 0 ? 0 : 1;
}

int StationRunner::watch(const WatchOptions& w) {
    State& s = *state_;
    if (!s.begin(true)) return 1;
    PatternWatcher watcher;
    std::string error;
    if (!watcher.start(w.patterns, error)) {
        s.output.err(error + "\n");
        return 1;
    }
    enum class Phase { Settling, Running, Done };
    struct Track {
        Phase phase = Phase::Settling;
        Clock::time_point due{};
        bool left = false;      // gone during its run
        bool cameBack = false;  // and present again after that: a new appearance
    };
    std::map<std::string, Track> tracks;
    std::set<std::string> present;
    int started = 0;
    const auto budgetLeft = [&] { return w.count <= 0 || started < w.count; };
    const auto settle = std::chrono::milliseconds(std::max(w.settleMs, 0));

    // `left`: ports seen going away since the last look; one present again is
    // a new appearance (the next board on the same adapter name).
    const auto rescan = [&](bool first, const std::set<std::string>& left) {
        std::set<std::string> now = matchingPorts(w.patterns);
        for (const std::string& p : left) {
            if (present.count(p) == 0 || now.count(p) == 0) continue;
            auto it = tracks.find(p);
            if (it == tracks.end()) continue;
            if (it->second.phase == Phase::Running) {
                it->second.left = it->second.cameBack = true;
            } else {
                it->second = Track{};
                it->second.due = Clock::now() + settle;
            }
        }
        for (const std::string& p : now) {
            if (present.count(p) != 0) continue;
            auto it = tracks.find(p);
            if (it == tracks.end()) {
                Track t;
                t.due = first ? Clock::now() : Clock::now() + settle;
                tracks[p] = t;
            } else if (it->second.phase == Phase::Running && it->second.left) {
                it->second.cameBack = true;
            }
        }
        for (const std::string& p : present) {
            if (now.count(p) != 0) continue;
            auto it = tracks.find(p);
            if (it == tracks.end()) continue;
            if (it->second.phase == Phase::Running) {
                it->second.left = true;
                it->second.cameBack = false;
            } else {
                tracks.erase(it);
            }
        }
        present = now;
    };

    rescan(true, {});
    for (;;) {
        const bool stopping = s.cancel.cancelled();
        // Start the ports whose settling time is over.
        std::optional<Clock::time_point> nextDue;
        for (auto& [port, t] : tracks) {
            if (t.phase != Phase::Settling) continue;
            if (stopping || !budgetLeft()) continue;
            if (t.due <= Clock::now()) {
                t.phase = Phase::Running;
                t.left = t.cameBack = false;
                ++started;
                s.start(port);
            } else if (!nextDue || t.due < *nextDue) {
                nextDue = t.due;
            }
        }
        if (s.running == 0 && (stopping || !budgetLeft())) break;
        bool changed = false;
        const std::vector<std::string> ended = s.pump(watcher.fd(), nextDue, changed);
        if (changed || !ended.empty()) rescan(false, changed ? watcher.drain() : std::set<std::string>{});
        for (const std::string& p : ended) {
            auto it = tracks.find(p);
            if (it == tracks.end()) continue;
            Track& t = it->second;
            if (present.count(p) == 0) {
                tracks.erase(it);
            } else if (t.left && t.cameBack) {
                t = Track{};
                t.due = Clock::now() + settle;
            } else {
                t.phase = Phase::Done;
            }
        }
    }
    if (s.options.display == Display::Table) s.redraw();
    const std::string summary = summaryText(s.totals) + "\n";
    if (s.options.display == Display::Json) s.output.err(summary);
    else s.output.out(summary);
    return s.totals.failed == 0 ? 0 : 1;
}

}  // namespace kv::station
