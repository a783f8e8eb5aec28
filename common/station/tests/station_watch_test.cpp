// Watch mode: ports named by patterns, seen as links to pseudo-terminals that
// appear, go and come back in a scratch folder; the patterns themselves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "common/base/non_copyable.h"
#include "common/station/port_patterns.h"
#include "common/station/station_runner.h"
#include "common/testing/temp_dir.h"

namespace kv::station {
namespace {

using namespace std::chrono_literals;
using kv::test_support::TempDir;

// A pseudo-terminal's slave path, alive as long as the object.
class Pty : NonCopyable {
public:
    Pty() {
        fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (fd_ >= 0 && ::grantpt(fd_) == 0 && ::unlockpt(fd_) == 0 && ::ptsname_r(fd_, name, sizeof name) == 0)
            path_ = name;
    }
    ~Pty() {
        if (fd_ >= 0) ::close(fd_);
    }
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

class Lines : public StationOutput {
public:
    void out(std::string_view text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        out_.emplace_back(text);
    }
    void err(std::string_view text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        err_.emplace_back(text);
    }
    std::vector<std::string> outLines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return out_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> out_;
    std::vector<std::string> err_;
};

// The ports the fake job was given, in order; "bad" ones fail.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> ports;

    Job job() {
        return [this](const std::string& port, ProgressSink&, CancelToken&) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ports.push_back(port);
            }
            const bool bad = port.find("bad") != std::string::npos;
            return PortOutcome{!bad, bad ? "no_reply" : "ok", "", "", ""};
        };
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return ports.size();
    }
    // Waits for n jobs (the bound only detects a hang).
    bool waitFor(size_t n) {
        for (int i = 0; i < 6000; ++i) {
            if (count() >= n) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

// The runner's watch on a thread of its own; stopped when a test step fails
// early, before its end is waited for.
class Watch {
public:
    Watch(StationRunner& runner, WatchOptions options)
        : runner_(runner), options_(std::move(options)),
          done_(std::async(std::launch::async, [this] { return runner_.watch(options_); })) {}
    ~Watch() { runner_.cancelAll(); }

    // The watch's exit; the bound only detects a hang (then it is stopped).
    int finish() {
        if (done_.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "hang";
            runner_.cancelAll();
        }
        return done_.get();
    }

private:
    StationRunner& runner_;
    const WatchOptions options_;
    std::future<int> done_;
};

void link(const std::string& target, const std::string& path) {
    std::filesystem::create_symlink(target, path);
}

TEST(StationWatch, EachAppearanceIsProcessedOnceUntilTheCount) {
    TempDir dir("kv-station");
    ASSERT_FALSE(dir.path().empty());
    Pty a, b, c;
    ASSERT_FALSE(a.path().empty());
    const std::string d = dir.path();
    link(a.path(), d + "/dev-a");
    link(b.path(), d + "/dev-b");
    link("/nonexistent/tty", d + "/dev-dangling");  // no device behind it
    dir.write("other", "");                           // no match

    Recorder rec;
    Lines out;
    StationRunner runner(rec.job(), out);
    Watch watch(runner, {.patterns = {d + "/dev-*"}, .count = 5, .settleMs = 0});

    ASSERT_TRUE(rec.waitFor(2));
    // The next board on the same adapter: the link goes and comes back at once.
    std::filesystem::remove(d + "/dev-a");
    link(a.path(), d + "/dev-a");
    ASSERT_TRUE(rec.waitFor(3));
    // Unplugged, and plugged after a while.
    std::filesystem::remove(d + "/dev-a");
    std::this_thread::sleep_for(50ms);
    link(b.path(), d + "/dev-a");
    ASSERT_TRUE(rec.waitFor(4));
    link(c.path(), d + "/dev-bad");
    EXPECT_EQ(watch.finish(), 1);

    std::vector<std::string> seen = rec.ports;
    ASSERT_EQ(seen.size(), 5u);
    std::sort(seen.begin(), seen.begin() + 2);
    EXPECT_EQ(seen, (std::vector<std::string>{d + "/dev-a", d + "/dev-b", d + "/dev-a", d + "/dev-a", d + "/dev-bad"}));
    const std::vector<std::string> lines = out.outLines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines.back(), "devices: 5, passed: 4, failed: 1\n");
    EXPECT_EQ(lines[4].rfind(d + "/dev-bad: no_reply  ", 0), 0u) << lines[4];
    EXPECT_EQ(runner.totals().devices, 5);
}

TEST(StationWatch, AFolderThatAppearsLaterIsWatchedAndAStopCancelsTheRunningDevice) {
    TempDir dir("kv-station");
    Pty a;
    const std::string byId = dir.path() + "/serial/by-id";
    std::atomic<bool> started{false};
    Lines out;
    StationOptions options;
    options.display = Display::Json;
    StationRunner runner(
        [&](const std::string& port, ProgressSink&, CancelToken& cancel) {
            started = true;
            cancel.waitFor(60s);
            return PortOutcome{false, "hung_up", "", "{\"port\":\"" + port + "\",\"result\":\"hung_up\"}", ""};
        },
        out, options);
    Watch watch(runner, {.patterns = {byId + "/usb-FTDI_*"}, .settleMs = 0});

    std::this_thread::sleep_for(50ms);  // let it start with the folder missing
    std::filesystem::create_directories(byId);
    link(a.path(), byId + "/usb-FTDI_A10K3X-if00-port0");
    for (int i = 0; i < 6000 && !started; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(started.load());
    runner.cancelAll();
    EXPECT_EQ(watch.finish(), 1);
    EXPECT_EQ(out.outLines(), std::vector<std::string>{"{\"port\":\"" + byId +
                                                       "/usb-FTDI_A10K3X-if00-port0\",\"result\":\"cancelled\"}\n"});
    EXPECT_EQ(runner.totals().failed, 1);
}

// On a terminal the devices being processed are rows of the live table; each
// one that ends leaves it as its line, written above the table.
TEST(StationWatch, OnATerminalEndedDevicesLeaveTheTableAsLines) {
    TempDir dir("kv-station");
    Pty a, b;
    const std::string d = dir.path();
    link(a.path(), d + "/dev-a");
    link(b.path(), d + "/dev-bad");
    Recorder rec;
    Lines out;
    StationOptions options;
    options.display = Display::Table;
    int frames = 0;
    // Long enough for the table to be drawn while the devices work.
    StationRunner runner(
        [&](const std::string& port, ProgressSink& sink, CancelToken& cancel) {
            sink.step("写入");
            cancel.waitFor(250ms);
            return rec.job()(port, sink, cancel);
        },
        out, options);
    Watch watch(runner, {.patterns = {d + "/dev-*"}, .count = 2});
    EXPECT_EQ(watch.finish(), 1);

    std::vector<std::string> lines;
    size_t shown = 0;  // table rows on the screen
    for (const std::string& text : out.outLines()) {
        if (text.size() >= 3 && text.compare(text.size() - 3, 3, "\x1b[J") == 0) {
            if (text.find("A\r\x1b[J") != std::string::npos && text.find('\n') == std::string::npos) {
                shown = 0;  // the table taken off
                continue;
            }
            shown = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
            if (shown > 0) ++frames;
            continue;
        }
        EXPECT_EQ(shown, 0u) << "a line over the table: " << text;
        lines.push_back(text);
    }
    EXPECT_GT(frames, 0);
    ASSERT_EQ(lines.size(), 3u);
    std::sort(lines.begin(), lines.end() - 1);
    EXPECT_EQ(lines[0].rfind(d + "/dev-a: ok  ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind(d + "/dev-bad: no_reply  ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "devices: 2, passed: 1, failed: 1\n");
}

TEST(StationWatch, AStopWithNothingProcessedEndsCleanly) {
    TempDir dir("kv-station");
    Recorder rec;
    Lines out;
    StationRunner runner(rec.job(), out);
    Watch watch(runner, {.patterns = {dir.path() + "/tty*"}});
    std::this_thread::sleep_for(20ms);
    runner.cancelAll();
    EXPECT_EQ(watch.finish(), 0);
    EXPECT_EQ(out.outLines(), std::vector<std::string>{"devices: 0, passed: 0, failed: 0\n"});
}

TEST(PortPatterns, FolderOfAPatternAndWhatMatches) {
    struct Case {
        const char* pattern;
        const char* folder;
    };
    const Case cases[] = {
        {"/dev/ttyUSB*", "/dev"},
        {"/dev/serial/by-id/usb-FTDI_*", "/dev/serial/by-id"},
        {"/dev/ttyUSB0", "/dev"},
        {"/dev/*/by-id/x", "/dev"},
        {"/ttyX", "/"},
        {"ttyX*", "."},
        {"sub/tty?", "sub"},
    };
    for (const Case& c : cases) EXPECT_EQ(patternFolder(c.pattern), c.folder) << c.pattern;

    TempDir dir("kv-station");
    Pty a;
    const std::string d = dir.path();
    link(a.path(), d + "/ttyA");
    link(d + "/missing", d + "/ttyGone");
    std::filesystem::create_directory(d + "/ttyDir");
    dir.write("ttyFile", "");
    EXPECT_EQ(matchingPorts({d + "/tty*", d + "/ttyA", d + "/none*"}),
              (std::set<std::string>{d + "/ttyA", d + "/ttyFile"}));
}

}  // namespace
}  // namespace kv::station
