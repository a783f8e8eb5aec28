// The harness seen from the tool's side of the pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/port/port_list.h"
#include "sim/harness/harness.h"

namespace kv::sim {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// Wall-clock bounds are hang detectors with room for a loaded machine under
// sanitizers; the delayed reply comes later than that bound.
constexpr int kHangMs = 5000;
// Kept above kHangMs, so a reply that was not held back fails the Late check at kDelayMs - 20 ms
// instead of passing within the hang bound.
constexpr int kDelayMs = 6000;  // the delay@2 case below

int msSince(Clock::time_point t0) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// Every line ending in '\n' is one request; the reply is the line with '!'
// before its end, or `bigReply` bytes when the line is "big".
class LineModel : public DeviceModel {
public:
    // Left at 0 in every test but the rate test, and replies still flow with the tool at 115200,
    // so 0 imposes no rate.
    uint32_t expected = 0;
    size_t bigReply = 1000;
    // Atomic because replySent runs on the harness thread while the test thread reads the count.
    std::atomic<int> repliesSent{0};

    // Partial lines stay in line_ between calls, so "a" and then "b\n" still yield one Output,
    // "ab!\n".
    void receive(const uint8_t* data, size_t count, std::vector<Output>& out) override {
        for (size_t i = 0; i < count; ++i) {
            if (data[i] != '\n') {
                line_.push_back(char(data[i]));
                continue;
            }
            Output o;
            // A "big" line gives a reply of bigReply bytes of 0x42 and no trailing newline, sized
            // for timing the paced write.
            if (line_ == "big") {
                o.bytes.assign(bigReply, 0x42);
            } else {
                std::string r = line_ + "!\n";
                o.bytes.assign(r.begin(), r.end());
            }
            out.push_back(std::move(o));
            line_.clear();
        }
    }
    uint32_t expectedBaud() const override { return expected; }
    void replySent() override { ++repliesSent; }
    std::string name() const override { return "line device"; }

private:
    std::string line_;
};

// Rates other than 9600 and 57600 fall back to B115200.
speed_t speedCode(uint32_t baud) {
    switch (baud) {
        case 9600: return B9600;
        case 57600: return B57600;
        default: return B115200;
    }
}

// The tool's end: the slave opened and set raw at a rate.
class ToolSide {
public:
    explicit ToolSide(const std::string& path, uint32_t baud = 115200) {
        // Non-blocking so receive can rely on poll for its timeout; O_NOCTTY keeps the slave from
        // becoming the test's controlling terminal.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) setRate(baud);
    }
    ~ToolSide() { closeFd(); }
    void closeFd() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool ok() const { return fd_ >= 0; }
    void setRate(uint32_t baud) {
        termios tio{};
        ASSERT_EQ(tcgetattr(fd_, &tio), 0);
        // Raw mode turns off echo and line processing, so the bytes pass unchanged in both
        // directions; a failed ASSERT returns from this void function early.
        cfmakeraw(&tio);
        cfsetispeed(&tio, speedCode(baud));
        cfsetospeed(&tio, speedCode(baud));
        ASSERT_EQ(tcsetattr(fd_, TCSANOW, &tio), 0);
    }
    void send(const std::string& s) {
        ASSERT_EQ(::write(fd_, s.data(), s.size()), ssize_t(s.size()));
    }
    // Reads until `want` bytes are in, the deadline passes or the line hangs up.
    Bytes receive(size_t want, int timeoutMs, bool* hungUp = nullptr) {
        Bytes got;
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < want) {
            // The time left is recomputed on each pass, so several short reads together still stop
            // at one deadline.
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     end - Clock::now()).count());
            if (left <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            // A poll timeout or error loops back to the deadline check, which ends the loop once
            // the time is used up.
            if (poll(&p, 1, left) <= 0) continue;
            uint8_t buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                got.insert(got.end(), buf, buf + n);
            } else if (n == 0 || errno == EIO || (p.revents & POLLHUP)) {
                if (hungUp) *hungUp = true;
                break;
            }
        }
        return got;
    }

private:
    int fd_ = -1;
};

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Running {
    std::mutex logMutex;  // before the harness: its thread logs until it stops
    std::vector<std::string> lines;
    // Does not own the model: the harness owns it, and this pointer is only valid while the
    // harness exists.
    LineModel* model = nullptr;
    std::unique_ptr<Harness> harness;

    explicit Running(HarnessOptions options = {}, uint32_t expected = 0) {
        auto m = std::make_unique<LineModel>();
        m->expected = expected;
        model = m.get();
        options.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex);
            lines.push_back(line);
        };
        harness = std::make_unique<Harness>(std::move(m), std::move(options));
        std::string error;
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a constructor.
        EXPECT_TRUE(harness->start(&error)) << error;
    }
    bool logged(const std::string& text) {
        std::lock_guard<std::mutex> lock(logMutex);
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST(Harness, AnswersAndSurvivesTheToolReopening) {
    Running r;
    // rfind from position 0 matches only a "/dev/pts/" prefix.
    ASSERT_EQ(r.harness->toolPath().rfind("/dev/pts/", 0), 0u);
    // Each round opens and closes the slave, so the second round shows the harness still answers
    // after the tool has gone away.
    for (int round = 0; round < 2; ++round) {
        ToolSide tool(r.harness->toolPath());
        ASSERT_TRUE(tool.ok());
        tool.send("a");  // a request split over two writes
        tool.send("b\n");
        EXPECT_EQ(tool.receive(4, 2000), bytesOf("ab!\n"));
    }
    // Each round sends 3 bytes and gets 4 back, so two exchanges give 6 bytes in and 8 bytes out.
    EXPECT_EQ(r.harness->exchanges(), 2);
    EXPECT_EQ(r.harness->bytesIn(), 6u);
    r.harness->stop();  // counted after each write returns: read them once it has stopped
    EXPECT_EQ(r.harness->bytesOut(), 8u);
    EXPECT_EQ(r.model->repliesSent.load(), 2);
}

// What the tool sees of the reply to each of three requests.
enum class Seen { Normal, Nothing, Late, Inverted0, Garbage, HangUp };

// The plan text and what the tool should see for each of the three requests.
struct FaultCase {
    const char* plan;
    Seen seen[3];
};

class HarnessFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(HarnessFault, IsObservedAtItsExchange) {
    const FaultCase& c = GetParam();
    HarnessOptions options;
    std::string error;
    ASSERT_TRUE(parseFaultPlan(c.plan, options.fault, error)) << error;
    Running r(options);
    ToolSide tool(r.harness->toolPath());
    ASSERT_TRUE(tool.ok());
    for (int i = 0; i < 3; ++i) {
        const std::string request = "q" + std::to_string(i + 1);
        const Bytes normal = bytesOf(request + "!\n");
        tool.send(request + "\n");
        const auto t0 = Clock::now();
        bool hungUp = false;
        const Seen expect = c.seen[i];
        // Silence is waited for briefly: a slow machine cannot turn it into a reply.
        const int waitMs = expect == Seen::Late ? kDelayMs + kHangMs : expect == Seen::Nothing ? 400 : kHangMs;
        const Bytes got = tool.receive(normal.size(), waitMs, &hungUp);
        const int ms = msSince(t0);
        SCOPED_TRACE(std::string(c.plan) + " exchange " + std::to_string(i + 1));
        switch (expect) {
            case Seen::Normal:
                EXPECT_EQ(got, normal);
                EXPECT_LT(ms, kHangMs);
                break;
            case Seen::Nothing:
                EXPECT_TRUE(got.empty());
                EXPECT_FALSE(hungUp);
                break;
            case Seen::Late:
                EXPECT_EQ(got, normal);
                // The 20 ms slack absorbs differences in timer rounding between the two clocks.
                EXPECT_GE(ms, kDelayMs - 20);
                break;
            case Seen::Inverted0: {
                Bytes inverted = normal;
                inverted[0] = uint8_t(~inverted[0]);
                EXPECT_EQ(got, inverted);
                break;
            }
            case Seen::Garbage:
                ASSERT_EQ(got.size(), normal.size());
                EXPECT_NE(got, normal);
                // The garbage reply has the normal reply's length and contains none of the values
                // 0xBB, 0x55 and 0xAA.
                for (uint8_t b : got) EXPECT_TRUE(b != 0xBB && b != 0x55 && b != 0xAA);
                break;
            case Seen::HangUp:
                EXPECT_TRUE(got.empty());
                EXPECT_TRUE(hungUp);
                EXPECT_LT(ms, kHangMs);
                // Once the line has hung up, later requests cannot be sent, so the exchange count
                // at the end is not checked.
                return;
        }
    }
    EXPECT_EQ(r.harness->exchanges(), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HarnessFault,
    ::testing::Values(FaultCase{"none", {Seen::Normal, Seen::Normal, Seen::Normal}},
                      FaultCase{"drop@2", {Seen::Normal, Seen::Nothing, Seen::Normal}},
                      FaultCase{"delay@2:6000", {Seen::Normal, Seen::Late, Seen::Normal}},
                      FaultCase{"corrupt@1:0", {Seen::Inverted0, Seen::Normal, Seen::Normal}},
                      FaultCase{"garbage@3", {Seen::Normal, Seen::Normal, Seen::Garbage}},
                      FaultCase{"silent@2", {Seen::Normal, Seen::Nothing, Seen::Nothing}},
                      FaultCase{"hangup@2", {Seen::Normal, Seen::HangUp, Seen::HangUp}}),
    [](const ::testing::TestParamInfo<FaultCase>& p) {
        // gtest test names allow only letters, digits and underscores, so "delay@2:6000" becomes
        // "delay_2_6000".
        std::string name = p.param.plan;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// With corruptIndex left at -1 the byte the model names is inverted; the expected reply shows this
// is index 3 for LineModel.
TEST(Harness, CorruptByDefaultInvertsTheStatusByteClampedToTheReply) {
    HarnessOptions options;
    options.fault.kind = FaultPlan::Kind::Corrupt;
    options.fault.at = 1;
    Running r(options);
    ToolSide tool(r.harness->toolPath());
    tool.send("abcdef\n");
    Bytes want = bytesOf("abcdef!\n");
    want[3] = uint8_t(~want[3]);
    EXPECT_EQ(tool.receive(want.size(), 2000), want);
    tool.send("\n");  // two-byte reply: index 3 clamps to the last byte
    Bytes shortReply = bytesOf("!\n");
    EXPECT_EQ(tool.receive(2, 2000), shortReply);  // only exchange 1 is corrupted
}

TEST(Harness, DropsRequestsAtTheWrongRateAndSaysSo) {
    Running r({}, 9600);
    ToolSide tool(r.harness->toolPath(), 115200);
    tool.send("x\n");
    // The request is dropped without a reply; 300 ms is long enough to see that nothing arrives.
    EXPECT_TRUE(tool.receive(1, 300).empty());
    EXPECT_GE(r.harness->rateMismatches(), 1);
    EXPECT_EQ(r.harness->exchanges(), 0);
    EXPECT_TRUE(r.logged("rate mismatch: tool at 115200, device at 9600"));

    // Once the tool matches the device's rate, the reply flows and the mismatch count must not
    // grow.
    const int mismatches = r.harness->rateMismatches();
    tool.setRate(9600);
    tool.send("y\n");
    EXPECT_EQ(tool.receive(3, 2000), bytesOf("y!\n"));
    EXPECT_EQ(r.harness->rateMismatches(), mismatches);
}

TEST(Harness, PacedReplyTakesItsLineTime) {
    HarnessOptions options;
    options.pace = true;
    Running r(options);
    ToolSide tool(r.harness->toolPath(), 115200);
    tool.send("big\n");
    const auto t0 = Clock::now();
    const Bytes got = tool.receive(1000, 3000);
    const int ms = msSince(t0);
    EXPECT_EQ(got.size(), 1000u);
    // 1000 bytes x 10 bits / 115200 = 86.8 ms (plus 0.3 ms for the request).
    EXPECT_GE(ms, 80);
    EXPECT_LT(ms, kHangMs);
}

TEST(Harness, PublishesItsPortWhileRunning) {
    HarnessOptions options;
    // The process id in the name keeps test processes running side by side from claiming one
    // entry.
    options.publishName = "harness-test-" + std::to_string(getpid());
    options.description = "simulated line device";
    Running r(options);
    auto find = [&] {
        for (const auto& p : kv::port::listPorts())
            if (p.simulated && p.device == r.harness->toolPath()) return true;
        return false;
    };
    EXPECT_TRUE(find());
    r.harness->stop();
    // Stopping withdraws the entry from the port list as well as stopping the device.
    EXPECT_FALSE(find());
}

// Two simulators of one name side by side: each keeps an entry of its own.
TEST(Harness, SecondSimulatorOfOneNameGetsItsOwnEntry) {
    HarnessOptions options;
    // The same publish name for both simulators, so the second finds it taken and gets the "-2"
    // suffix.
    options.publishName = "twin-" + std::to_string(getpid());
    Running first(options);
    Running second(options);
    EXPECT_EQ(first.harness->publishedName(), options.publishName);
    EXPECT_EQ(second.harness->publishedName(), options.publishName + "-2");
    EXPECT_TRUE(second.logged("listed as " + options.publishName + "-2"));
    int listed = 0;
    for (const auto& p : kv::port::listPorts())
        if (p.simulated && (p.device == first.harness->toolPath() || p.device == second.harness->toolPath())) ++listed;
    EXPECT_EQ(listed, 2);
}

}  // namespace
}  // namespace kv::sim
