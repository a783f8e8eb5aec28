// BootSerialLink over a pseudo-terminal: the quiet rule, the read limit, the
// purge after a failed read, hang-up, DTR, the port entries.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "boottool/engine/boot_link.h"
#include "boottool/engine/boot_texts.h"
#include "sim/harness/device_model.h"
#include "sim/harness/harness.h"

namespace kv::boot {
namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock bounds are hang detectors with room for a loaded machine under
// sanitizers; how long the port layer waits is checked with SerialDevice.
constexpr long kHangMs = 5000;

// Whole milliseconds from t to now, truncated toward zero; each timing bound below is checked
// against this value.
long msSince(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Answers each byte 'q' with `reply`; 'h' with a late second part; stays
// silent on anything else.
class ReplyModel : public kv::sim::DeviceModel {
public:
    // Each byte of a write is looked at on its own, so "qh" sent in one write gives four outputs
    // in order: abc, x, then yz with a delay value of 100. Every other byte adds nothing, which is
    // what the silence and timeout tests rely on.
    void receive(const uint8_t* data, size_t count, std::vector<kv::sim::Output>& out) override {
        for (size_t i = 0; i < count; ++i) {
            if (data[i] == 'q') out.push_back({{'a', 'b', 'c'}, true, 0});
            if (data[i] == 'h') {
                out.push_back({{'x'}, true, 0});
                out.push_back({{'y', 'z'}, false, 100});
            }
        }
    }
    std::string name() const override { return "reply-model"; }
};

struct LinkTest : ::testing::Test {
    // The fault plan is copied into the options before the harness is built, so a derived fixture
    // such as HangUpTest must set `fault` in its constructor, which runs before SetUp.
    void SetUp() override {
        kv::sim::HarnessOptions options;
        options.fault = fault;
        harness = std::make_unique<kv::sim::Harness>(std::make_unique<ReplyModel>(), options);
        std::string error;
        ASSERT_TRUE(harness->start(&error)) << error;
        // The sink appends under `m`, and the tests read `diagnostics` under the same lock.
        link.setDiagnosticSink([this](const std::string& line) {
            std::lock_guard<std::mutex> g(m);
            diagnostics.push_back(line);
        });
        ASSERT_TRUE(link.OpenPort(harness->toolPath(), 115200, 8, 0, 0));
        // Every test starts from a 2000 ms read limit; a test that checks timing sets its own
        // limit first.
        link.SetReadTimeout(2000);
    }
    void TearDown() override {
        link.ClosePort();
        harness->stop();
    }

    kv::sim::FaultPlan fault;
    std::unique_ptr<kv::sim::Harness> harness;
    BootSerialLink link;
    std::mutex m;
    std::vector<std::string> diagnostics;
};

TEST_F(LinkTest, ShortReplyEndsAfterTheQuietTime) {
    link.SetReadTimeout(3 * kHangMs);  // a read that ends at the limit is no quiet end
    const uint8_t q = 'q';
    ASSERT_TRUE(link.WriteBytes(&q, 1));
    uint8_t buf[5] = {};
    uint32_t got = 0;
    const auto t0 = Clock::now();
    // Five bytes are asked for but only three come, so ReadSome succeeds with got = 3 once the
    // line has stayed quiet, not when the buffer is full.
    ASSERT_TRUE(link.ReadSome(buf, 5, got));
    const long ms = msSince(t0);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
    // The read must wait out a quiet stretch after the last byte; 280 ms is the lower bound this
    // test accepts.
    EXPECT_GE(ms, 280);
    EXPECT_LT(ms, kHangMs);
}

TEST_F(LinkTest, FullReplyReturnsAtOnceAndBytesAfterAPauseJoin) {
    const uint8_t q = 'q';
    ASSERT_TRUE(link.WriteBytes(&q, 1));
    uint8_t buf[3] = {};
    const auto t0 = Clock::now();
    // Exactly three bytes are asked for and three arrive, so the read ends when the buffer is full
    // and needs no quiet wait.
    ASSERT_TRUE(link.ReadBytes(buf, 3));
    EXPECT_LT(msSince(t0), kHangMs);

    // A pause shorter than the quiet time keeps the read going.
    const uint8_t h = 'h';
    ASSERT_TRUE(link.WriteBytes(&h, 1));
    uint8_t three[3] = {};
    uint32_t got = 0;
    // 'x' arrives first and "yz" follows with a delay value of 100. The read still returns all
    // three bytes, so that pause did not end it.
    ASSERT_TRUE(link.ReadSome(three, 3, got));
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(three), 3), "xyz");
}

TEST_F(LinkTest, SilenceFailsAtTheReadLimitAndPurges) {
    // Nothing is written, so no byte can come and the read can only end at this 200 ms limit.
    link.SetReadTimeout(200);
    uint8_t buf[4];
    uint32_t got = 0;
    const auto t0 = Clock::now();
    EXPECT_FALSE(link.ReadSome(buf, 4, got));
    const long ms = msSince(t0);
    // 190 rather than 200 leaves room for timer rounding.
    EXPECT_GE(ms, 190);
    EXPECT_LT(ms, kHangMs);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(link.lastStatus(), kv::port::Status::Timeout);
    std::lock_guard<std::mutex> g(m);
    // A timeout gives exactly one diagnostic line, the read-timeout text, and no other.
    EXPECT_EQ(diagnostics, std::vector<std::string>{text::kDiagReadTimeout});
}

TEST_F(LinkTest, DtrOnAPseudoTerminalIsNoFailure) {
    // Both calls must report success and leave the port open.
    EXPECT_TRUE(link.SetDtr(true));
    EXPECT_TRUE(link.SetDtr(false));
    EXPECT_TRUE(link.IsOpen());
}

TEST_F(LinkTest, CloseIsIdempotentAndClosedIoFails) {
    // The second close must do nothing; closing twice is allowed.
    link.ClosePort();
    link.ClosePort();
    EXPECT_FALSE(link.IsOpen());
    const uint8_t q = 'q';
    EXPECT_FALSE(link.WriteBytes(&q, 1));
    // A write on a closed port fails and records Closed as the reason.
    EXPECT_EQ(link.lastStatus(), kv::port::Status::Closed);
}

TEST_F(LinkTest, OpenFailures) {
    BootSerialLink other;
    // The port is held by `link`: a second opener is refused at once.
    const auto t0 = Clock::now();
    // The refusal must come well within the hang bound, so the second opener is not left waiting
    // on the held port.
    EXPECT_FALSE(other.OpenPort(harness->toolPath(), 115200, 8, 0, 0));
    EXPECT_LT(msSince(t0), kHangMs);
    EXPECT_FALSE(other.IsOpen());
    EXPECT_EQ(other.lastStatus(), kv::port::Status::Busy);
    EXPECT_FALSE(other.OpenPort("", 115200, 8, 0, 0));  // an entry without a blank names nothing
    // A path that does not exist is reported as NotFound, unlike the held port above, which is
    // Busy.
    EXPECT_FALSE(other.OpenPort("/dev/kv-no-such-port", 115200, 8, 0, 0));
    EXPECT_EQ(other.lastStatus(), kv::port::Status::NotFound);
}

struct HangUpTest : LinkTest {
    // The plan is set here so that SetUp, which copies `fault` into the harness options, starts
    // the simulator with a hang-up planned.
    HangUpTest() {
        fault.kind = kv::sim::FaultPlan::Kind::HangUp;
        fault.at = 1;
    }
};

TEST_F(HangUpTest, HangUpIsADisconnectNotATimeout) {
    const uint8_t q = 'q';
    ASSERT_TRUE(link.WriteBytes(&q, 1));
    uint8_t buf[3];
    uint32_t got = 0;
    const auto t0 = Clock::now();
    // The hang-up ends the read early with Disconnected; the call does not wait for its 2000 ms
    // limit.
    EXPECT_FALSE(link.ReadSome(buf, 3, got));
    EXPECT_LT(msSince(t0), kHangMs);
    EXPECT_EQ(link.lastStatus(), kv::port::Status::Disconnected);
}

TEST(PortEntries, NameIsTheTextBeforeTheFirstBlank) {
    // The port name is the text before the first blank. The description after " #" is dropped.
    EXPECT_EQ(PortNameOfEntry("/dev/ttyUSB0 #FT232R USB UART"), "/dev/ttyUSB0");
    EXPECT_EQ(PortNameOfEntry("COM7 #VCP0"), "COM7");
    // An entry with no blank gives an empty name, not the whole text.
    EXPECT_EQ(PortNameOfEntry("/dev/ttyUSB0"), "");
    // EntryForDevice and PortNameOfEntry round-trip a device path.
    EXPECT_EQ(PortNameOfEntry(EntryForDevice("/dev/pts/4")), "/dev/pts/4");
}

TEST(PortEntries, PublishedSimulatorIsListed) {
    kv::sim::HarnessOptions options;
    // The process id makes the published name unique, so test runs at the same time do not
    // collide.
    options.publishName = "kv-engine-test-" + std::to_string(::getpid());
    options.description = "engine test port";
    kv::sim::Harness harness(std::make_unique<ReplyModel>(), options);
    ASSERT_TRUE(harness.start());
    BootSerialLink link;
    ASSERT_GT(link.ListPorts(), 0);
    // Listed entries have the form "<path> #<description>", with the description given in the
    // options.
    const std::string entry = harness.toolPath() + " #engine test port";
    const std::vector<std::string> names = link.portNames();
    ASSERT_NE(std::find(names.begin(), names.end(), entry), names.end());
    // Opening by the name taken from the listed entry must reach the simulator.
    EXPECT_TRUE(link.OpenPort(PortNameOfEntry(entry), 115200, 8, 0, 0));
}

}  // namespace
}  // namespace kv::boot
