// The station runner with fake jobs: outcomes, exit status, the three displays,
// cancel-all, and output lines that stay whole.
#include "common/station/station_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/eventfd.h>
#endif

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/base/non_copyable.h"

namespace kv::station {
namespace {

using namespace std::chrono_literals;

// Every call the runner makes, and whether two ever overlapped.
class CapturedOutput : public StationOutput {
public:
    struct Call {
        char stream;  // 'o' or 'e'
        std::string text;
    };
    void out(std::string_view text) override { record('o', text); }
    void err(std::string_view text) override { record('e', text); }

    // Returns a copy taken under the lock, so a reader never races record().
    std::vector<Call> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::vector<std::string> texts(char stream) {
        std::vector<std::string> v;
        for (const Call& c : calls())
            if (c.stream == stream) v.push_back(c.text);
        return v;
    }
    bool overlapped() const { return overlapped_.load(); }
    int columns() const override { return columns_; }
    int columns_ = 0;

private:
    void record(char stream, std::string_view text) {
        // fetch_add returns the count from before, so a nonzero value means another call was
        // already inside.
        if (inside_.fetch_add(1) != 0) overlapped_ = true;
        // Yielding while inside_ is raised gives a concurrent caller the chance to be caught.
        std::this_thread::yield();  // widen the window for a second caller
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back({stream, std::string(text)});
        }
        inside_.fetch_sub(1);
    }
    std::mutex mutex_;
    std::vector<Call> calls_;
    std::atomic<int> inside_{0};
    std::atomic<bool> overlapped_{false};
};

// A stop from outside, as the tools' Ctrl-C gives it: a descriptor that
// becomes readable, an event on Windows.
class OutsideStop : NonCopyable {
public:
#ifdef _WIN32
    OutsideStop() : waitable_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~OutsideStop() { ::CloseHandle(waitable_); }
    bool raise() { return ::SetEvent(waitable_) != 0; }
#else
    // Nonblocking eventfd; one write makes it readable, which is the runner's signal to stop.
    OutsideStop() : waitable_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~OutsideStop() { ::close(waitable_); }
    bool raise() {
        const uint64_t one = 1;
        return ::write(waitable_, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
    }
#endif
    Waitable waitable() const { return waitable_; }

private:
    Waitable waitable_;
};

// On Windows a 64 KiB binary pipe, so bytes pass through with no newline translation.
int makePipe(int fds[2]) {
#ifdef _WIN32
    return ::_pipe(fds, 65536, _O_BINARY);
#else
    return ::pipe(fds);
#endif
}

// What a fake port does.
struct FakePort {
    std::string result = "ok";  // "ok" succeeds
    std::string message;        // the failure's message-box text
};

// ordered_json keeps the key order, so the expected JSON line can be compared as text.
std::string fakeJson(const std::string& port, const std::string& result) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["port"] = port;
    j["ok"] = result == "ok";
    j["result"] = result;
    j["bytes"] = 3;
    std::string text = j.dump();
    // Numbers the runner must pass on as they are, also when it rewrites the result.
    text.insert(text.size() - 1, ",\"seconds\":0.123456789012,\"serial\":18446744073709551615");
    return text;
}

Job fakeJob(std::map<std::string, FakePort> ports) {
    // ports is captured by copy, so the job stays valid after the map it came from is gone; at()
    // on an unknown port throws.
    return [ports](const std::string& port, ProgressSink& sink, CancelToken&) {
        const FakePort& f = ports.at(port);
        // A step text in CJK; then progress goes 0, 25, 50, 75 and 100.
        sink.step("下载");
        for (int p = 0; p <= 100; p += 25) sink.progress(p);
        PortOutcome o;
        o.ok = f.result == "ok";
        o.result = f.result;
        o.message = f.message;
        o.json = fakeJson(port, f.result);
        o.summary = "summary of " + port;
        return o;
    };
}

// Runs the runner on its own thread; the bound only detects a hang.
int runBounded(StationRunner& runner, const std::vector<std::string>& ports) {
    // Runs on its own thread so a hang can be bounded here.
    auto done = std::async(std::launch::async, [&] { return runner.run(ports); });
    // On timeout cancelAll lets run() return, so get() below does not block forever.
    if (done.wait_for(60s) != std::future_status::ready) {
        runner.cancelAll();
        ADD_FAILURE() << "the run did not end";
    }
    return done.get();
}

TEST(StationRun, EveryPortEndsWithItsOwnLineAndTheExitTellsWhetherAllPassed) {
    struct Case {
        const char* name;
        int ports;
        int failing;  // -1: none
        int exit;
    };
    // Each case gives the port count, the index of the failing port (-1 for none) and the expected
    // exit: 0 only when all pass.
    const Case cases[] = {{"three, all pass", 3, -1, 0}, {"five, one fails", 5, 2, 1}, {"eight, last fails", 8, 7, 1}};
    for (const Case& c : cases) {
        for (const Display display : {Display::Lines, Display::Json}) {
            SCOPED_TRACE(std::string(c.name) + (display == Display::Json ? " json" : " lines"));
            std::map<std::string, FakePort> fakes;
            std::vector<std::string> ports;
            for (int i = 0; i < c.ports; ++i) {
                const std::string port = "/dev/ttyFAKE" + std::to_string(i);
                ports.push_back(port);
                if (i == c.failing) fakes[port] = {"no_reply", "打开串口失败"};
                else fakes[port] = {};
            }
            // The first port is listed again, yet totals().devices must still equal c.ports.
            ports.push_back(ports.front());  // given twice: runs once
            CapturedOutput out;
            StationOptions options;
            options.display = display;
            StationRunner runner(fakeJob(fakes), out, options);
            EXPECT_EQ(runBounded(runner, ports), c.exit);
            EXPECT_EQ(runner.totals().devices, c.ports);
            EXPECT_EQ(runner.totals().failed, c.failing >= 0 ? 1 : 0);

            std::map<std::string, std::string> lineOf;
            for (const std::string& text : out.texts('o')) {
                // The only newline must be the last character: each out() call carries exactly one
                // whole line.
                ASSERT_EQ(text.find('\n'), text.size() - 1) << "one whole line per write: " << text;
                // In JSON the port starts after {"port":", which is 9 characters; every fake name
                // such as /dev/ttyFAKE0 is 13 long.
                const std::string port = display == Display::Json ? text.substr(9, 13) : text.substr(0, 13);
                EXPECT_TRUE(lineOf.emplace(port, text).second) << "twice: " << port;
            }
            ASSERT_EQ(lineOf.size(), static_cast<size_t>(c.ports));
            for (const auto& [port, fake] : fakes) {
                const std::string& line = lineOf[port];
                if (display == Display::Json) {
                    EXPECT_EQ(line, fakeJson(port, fake.result) + "\n");
                } else {
                    // A line starts with "port: result" and two spaces, for example
                    // "/dev/ttyFAKE2: no_reply  ".
                    EXPECT_EQ(line.rfind(port + ": " + fake.result + "  ", 0), 0u) << line;
                    // and ends with the seconds, two spaces and the summary.
                    EXPECT_NE(line.find(" s  summary of " + port + "\n"), std::string::npos) << line;
                }
            }
            const std::vector<std::string> errs = out.texts('e');
            if (c.failing >= 0) {
                ASSERT_EQ(errs.size(), 1u);
                // Only the failing port writes to err, once, as its name, a colon and the message.
                EXPECT_EQ(errs[0], "/dev/ttyFAKE" + std::to_string(c.failing) + ": 打开串口失败\n");
            } else {
                EXPECT_TRUE(errs.empty());
            }
            // The runner must never call the output from two threads at once.
            EXPECT_FALSE(out.overlapped());
        }
    }
}

TEST(StationRun, NoPortsIsNoSuccess) {
    CapturedOutput out;
    StationRunner runner(fakeJob({}), out);
    // An empty port list exits 1, not 0.
    EXPECT_EQ(runBounded(runner, {}), 1);
}

TEST(StationRun, MessagesNameTheirPortOnEveryLineAndAThrowingJobFails) {
    CapturedOutput out;
    StationRunner runner(
        [](const std::string& port, ProgressSink&, CancelToken&) -> PortOutcome {
            // A job that throws counts as failed; the exception's text becomes the port's message.
            if (port == "/dev/b") throw std::runtime_error("out of memory");
            return {false, "no_reply", "芯片无应答\n请检查接线", "", ""};
        },
        out);
    EXPECT_EQ(runBounded(runner, {"/dev/a", "/dev/b"}), 1);
    std::vector<std::string> errs = out.texts('e');
    std::sort(errs.begin(), errs.end());
    // The two-line message becomes two lines, each with its port, in a single err write; sorting
    // removes the order in which the ports finished.
    EXPECT_EQ(errs, (std::vector<std::string>{"/dev/a: 芯片无应答\n/dev/a: 请检查接线\n", "/dev/b: out of memory\n"}))
        << "each line of a message names its port, in one write";
}

// Ports that finish at once, and ports that work until a stop: those end as
// cancelled, in their own JSON object, whatever their engine made of it.
TEST(StationRun, AStopCancelsEveryUnfinishedPortAtOnce) {
    for (const bool byDescriptor : {false, true}) {
        SCOPED_TRACE(byDescriptor ? "stop descriptor" : "cancelAll()");
        std::atomic<int> waiting{0};
        std::atomic<int> quickDone{0};
        // Ports named quick return at once; the others report progress, then wait for the stop,
        // sub through a subscription and the rest through waitFor.
        Job job = [&](const std::string& port, ProgressSink& sink, CancelToken& cancel) {
            PortOutcome o;
            if (port.find("quick") != std::string::npos) {
                ++quickDone;
                o = {true, "ok", "", fakeJson(port, "ok"), ""};
                return o;
            }
            sink.step("写入");
            sink.progress(40);
            if (port.find("sub") != std::string::npos) {
                // An engine with a cancel call of its own.
                std::mutex m;
                std::condition_variable cv;
                bool stopped = false;
                // sub holds the subscription until the job returns; dropping it earlier would
                // unsubscribe (see the test below).
                auto sub = cancel.onCancel([&] {
                    std::lock_guard<std::mutex> lock(m);
                    stopped = true;
                    cv.notify_all();
                });
                ++waiting;
                std::unique_lock<std::mutex> lock(m);
                // The predicate covers a notify sent before this wait starts, because the callback
                // sets stopped under the same lock.
                cv.wait_for(lock, 60s, [&] { return stopped; });
            } else {
                ++waiting;
                cancel.waitFor(60s);
            }
            // late5 returns ok after the stop, and that ok stands: only unfinished ports that fail
            // are turned into cancelled.
            if (port.find("late") != std::string::npos) return PortOutcome{true, "ok", "", fakeJson(port, "ok"), ""};
            return PortOutcome{false, "hung_up", "串口已断开", fakeJson(port, "hung_up"), ""};
        };
        const std::vector<std::string> ports = {"/dev/quick0", "/dev/slow1", "/dev/sub2",
                                                "/dev/quick3", "/dev/slow4", "/dev/late5"};
        OutsideStop stop;
        ASSERT_NE(stop.waitable(), kNoWaitable);
        CapturedOutput out;
        StationOptions options;
        options.display = Display::Json;
        if (byDescriptor) options.stopFd = stop.waitable();
        StationRunner runner(job, out, options);
        auto done = std::async(std::launch::async, [&] { return runner.run(ports); });
        // Up to 6000 × 10 ms, 60 s, for both quick ports to finish and the four others to be
        // waiting at once.
        for (int i = 0; i < 6000 && (waiting < 4 || quickDone < 2); ++i) std::this_thread::sleep_for(10ms);
        // All four must be waiting together, so the runner must run at least four ports at the
        // same time.
        ASSERT_EQ(waiting.load(), 4);
        if (byDescriptor) {
            ASSERT_TRUE(stop.raise());
        } else {
            runner.cancelAll();
        }
        ASSERT_EQ(done.wait_for(60s), std::future_status::ready) << "hang";
        EXPECT_EQ(done.get(), 1);

        std::map<std::string, nlohmann::json> objects;
        std::map<std::string, std::string> lineOf;
        for (const std::string& line : out.texts('o')) {
            const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
            ASSERT_FALSE(j.is_discarded()) << line;
            objects[j.at("port").get<std::string>()] = j;
            lineOf[j.at("port").get<std::string>()] = line;
        }
        ASSERT_EQ(objects.size(), ports.size());
        // Passed: quick0, quick3 and late5; cancelled: slow1, sub2 and slow4, which gives the
        // totals checked below.
        const std::map<std::string, std::string> expected = {
            {"/dev/quick0", "ok"},      {"/dev/slow1", "cancelled"}, {"/dev/sub2", "cancelled"},
            {"/dev/quick3", "ok"},      {"/dev/slow4", "cancelled"}, {"/dev/late5", "ok"}};
        for (const auto& [port, result] : expected) {
            const nlohmann::json& j = objects[port];
            EXPECT_EQ(j.at("result").get<std::string>(), result) << port;
            EXPECT_EQ(j.at("ok").get<bool>(), result == "ok") << port;
            EXPECT_EQ(j.at("bytes").get<int>(), 3) << port << ": the tool's own fields stay";
            // Even a rewritten object keeps the job's raw number text.
            EXPECT_NE(lineOf[port].find(",\"seconds\":0.123456789012,\"serial\":18446744073709551615}\n"),
                      std::string::npos)
                << lineOf[port];
        }
        EXPECT_EQ(runner.totals().passed, 3);
        EXPECT_EQ(runner.totals().failed, 3);
    }
}

// Covers subscription order, repeated cancel and subscribing late.
TEST(StationRun, CancelTokenSubscriptionsRunOnceAndNotAfterTheyAreDropped) {
    CancelToken token;
    int first = 0;
    int dropped = 0;
    auto keep = token.onCancel([&] { ++first; });
    { auto gone = token.onCancel([&] { ++dropped; }); }
    // Before any cancel, waitFor times out and returns false.
    EXPECT_FALSE(token.waitFor(1ms));
    token.cancel();
    // A second cancel runs no callback again: first stays 1.
    token.cancel();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(dropped, 0);
    int late = 0;
    // Subscribing after the stop runs the callback before onCancel returns.
    auto after = token.onCancel([&] { ++late; });
    EXPECT_EQ(late, 1) << "a subscription after the stop runs at once";
    EXPECT_TRUE(token.waitFor(0ms));
}

// Through real pipes: JSON objects far longer than a pipe's atomic write and
// many message lines from eight ports at once still arrive whole, one per line.
TEST(StationRun, LinesStayWholeOnRealDescriptors) {
    int outPipe[2];
    int errPipe[2];
    ASSERT_EQ(makePipe(outPipe), 0);
    ASSERT_EQ(makePipe(errPipe), 0);
    // Each read end is drained on its own thread; otherwise eight 20 000-byte objects would fill
    // the pipe and block the writers.
    const auto drain = [](int fd) {
        return std::async(std::launch::async, [fd] {
            std::string all;
            char buf[65536];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
            return all;
        });
    };
    auto outText = drain(outPipe[0]);
    auto errText = drain(errPipe[0]);
    constexpr int kPorts = 8;
    constexpr int kMessages = 200;
    // Each JSON object is far larger than the size a pipe guarantees to write in one piece, so
    // whole lines depend on the runner's own serialising.
    const std::string padding(20000, 'x');
    {
        // Scoped so the runner and FdOutput are gone before the write ends are closed.
        FdOutput fdOut(outPipe[1], errPipe[1]);
        StationOptions options;
        options.display = Display::Json;
        StationRunner runner(
            [&](const std::string& port, ProgressSink& sink, CancelToken&) {
                for (int i = 0; i < kMessages; ++i) sink.message("message " + std::to_string(i));
                nlohmann::ordered_json j = nlohmann::ordered_json::object();
                j["port"] = port;
                j["padding"] = padding;
                return PortOutcome{true, "ok", "", j.dump(), ""};
            },
            fdOut, options);
        std::vector<std::string> ports;
        for (int i = 0; i < kPorts; ++i) ports.push_back("/dev/ttyP" + std::to_string(i));
        EXPECT_EQ(runBounded(runner, ports), 0);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ASSERT_EQ(outText.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(errText.wait_for(60s), std::future_status::ready);

    std::istringstream outLines(outText.get());
    int objects = 0;
    // objects counts one per line; each must parse and carry the full padding.
    for (std::string line; std::getline(outLines, line); ++objects) {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << line;
        EXPECT_EQ(j.at("padding").get<std::string>().size(), padding.size());
    }
    EXPECT_EQ(objects, kPorts);
    std::istringstream errLines(errText.get());
    // nextOf[port] is the number that port's next message must carry; messages must arrive in
    // order for each port.
    std::map<std::string, int> nextOf;  // per port, messages in their order
    for (std::string line; std::getline(errLines, line);) {
        const size_t colon = line.find(": message ");
        ASSERT_NE(colon, std::string::npos) << line;
        const std::string port = line.substr(0, colon);
        // colon + 10 skips ": message ", so "/dev/ttyP3: message 17" yields "17".
        EXPECT_EQ(line.substr(colon + 10), std::to_string(nextOf[port]++)) << line;
    }
    EXPECT_EQ(nextOf.size(), static_cast<size_t>(kPorts));
    for (const auto& [port, n] : nextOf) EXPECT_EQ(n, kMessages) << port;
    ::close(outPipe[0]);
    ::close(errPipe[0]);
}

// Terminal columns of the test's texts: ASCII, "…" and three-byte CJK (two).
size_t columnsOf(const std::string& text) {
    size_t columns = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // UTF-8 continuation bytes (10xxxxxx) add nothing; only lead bytes count.
        if ((c & 0xC0) == 0x80) continue;
        // A lead byte of 0xE0 or more starts a three-byte character, two columns wide, except "…",
        // which counts one: "写入" is 6 bytes and 4 columns.
        columns += c >= 0xE0 && text.compare(i, 3, "…") != 0 ? 2 : 1;
    }
    return columns;
}

// Where a frame row's progress bar starts, in terminal columns.
size_t barColumn(const std::string& row) { return columnsOf(row.substr(0, row.find("  ["))); }

TEST(StationTable, RedrawnInPlaceThrottledAndMessagesAboveIt) {
    CapturedOutput out;
    out.columns_ = 80;
    StationOptions options;
    options.display = Display::Table;
    // With redraws at most every 100 ms, at most ten frames a second.
    options.redrawIntervalMs = 100;
    // A name longer than an 80-column row, so it must be cut.
    const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0";
    constexpr int kUpdates = 3000;
    StationRunner runner(
        [](const std::string& port, ProgressSink& sink, CancelToken&) {
            sink.step(port == "/dev/ttyUSB10" ? "校验" : "write flash");
            for (int i = 0; i <= kUpdates; ++i) {
                // Integer progress: i = 1500 gives 50 and i = 3000 gives 100, so each port makes
                // 3001 updates.
                sink.progress(i * 100 / kUpdates);
                // About 300 one-millisecond sleeps per port keep the run long enough for throttled
                // redraws.
                if (i % 10 == 0) std::this_thread::sleep_for(1ms);
            }
            // This port fails, so its message must interrupt the table.
            if (port == "/dev/ttyS1") return PortOutcome{false, "no_reply", "芯片无应答", "", ""};
            return PortOutcome{true, "ok", "", "", ""};
        },
        out, options);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(runBounded(runner, {"/dev/ttyUSB10", "/dev/ttyS1", byId}), 1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    const std::vector<CapturedOutput::Call> calls = out.calls();
    int frames = 0;
    bool onScreen = false;  // a table is drawn above the cursor
    for (size_t i = 0; i < calls.size(); ++i) {
        const CapturedOutput::Call& c = calls[i];
        if (c.stream == 'e') {
            EXPECT_EQ(c.text, "/dev/ttyS1: 芯片无应答\n");
            EXPECT_FALSE(onScreen) << "the table leaves before the message";
            continue;
        }
        // Up three rows (one per port), back to column 0 and clear to the end of the screen: the
        // table taken down before a message.
        if (c.text == "\x1b[3A\r\x1b[J") {
            EXPECT_TRUE(onScreen);
            onScreen = false;
            continue;
        }
        ++frames;
        // A frame over a drawn table starts at its first row.
        EXPECT_EQ(c.text.rfind("\x1b[3A\r", 0) == 0, onScreen) << i;
        onScreen = true;
    }
    // At most ten frames a second, besides the first, the one after the
    // message and the last.
    EXPECT_LE(frames, static_cast<int>(seconds * 10) + 4) << seconds << " s";

    const std::string last = calls.back().text;
    // The final frame's rows come after the carriage return that follows the cursor-up.
    std::istringstream rows(last.substr(last.find('\r') + 1));
    std::vector<std::string> lines;
    for (std::string line; std::getline(rows, line);) lines.push_back(line);
    // The text after the last newline is the clear below the rows, which becomes a fourth line
    // here.
    ASSERT_EQ(lines.size(), 4u);  // three rows and what clears below them
    EXPECT_NE(lines[0].find("/dev/ttyUSB10"), std::string::npos);
    EXPECT_NE(lines[0].find("[##########] 100%  ok "), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("no_reply"), std::string::npos) << lines[1];
    // Rows stay within the terminal (a wrapped row would break the cursor-up);
    // a long name keeps its tail.
    for (size_t i = 0; i < 3; ++i) {
        // Each row ends in the erase-to-end-of-line sequence, which takes no columns.
        const std::string row = lines[i].substr(0, lines[i].find("\x1b[K"));
        // At most 79 columns, so a row never fills the 80th column and wraps.
        EXPECT_LE(columnsOf(row), 79u) << row;
    }
    // The long name is cut at the front and starts with "…", keeping its distinctive tail.
    EXPECT_EQ(lines[2].rfind("…", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find("XYZ-if00-port0  write flash"), std::string::npos) << lines[2];
    // "校验" takes 4 columns and "write flash" 11, yet every bar starts in the same column, so the
    // step column is padded to one width.
    EXPECT_EQ(barColumn(lines[0]), barColumn(lines[1])) << "wide step texts keep the columns";
    EXPECT_EQ(barColumn(lines[0]), barColumn(lines[2]));
}

}  // namespace
}  // namespace kv::station
