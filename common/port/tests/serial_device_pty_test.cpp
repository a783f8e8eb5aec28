// SerialDevice against pseudo-terminals: the test plays the device on the master.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "common/port/serial_device.h"
#include "common/port/tests/pty_pair.h"
#include "common/port/tty_ioctl.h"

namespace kv::port {
namespace {

using test::PtyPair;
using Clock = std::chrono::steady_clock;

// Wall-clock bounds below are hang detectors with room for a loaded machine
// under sanitizers. Where a read must end before a quiet time or a deadline,
// that time is made far longer than the bound.
constexpr long kHangMs = 5000;
constexpr int kLongQuietMs = 10000;
constexpr int kLongDeadlineMs = 15000;

long msSince(Clock::time_point t0) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

double cpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i);
    return v;
}

class PtyDevice : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        const IoResult r = dev.open(pty.slavePath(), LineSettings{});
        ASSERT_TRUE(r.ok()) << dev.lastErrorText();
    }
    PtyPair pty;
    SerialDevice dev;
    uint8_t buf[2048] = {};
};

TEST_F(PtyDevice, BurstIsReadInOneCallAndCompleteCountReturnsAtOnce) {
    const auto burst = counting(60);
    ASSERT_TRUE(pty.send(burst));
    IoResult r = dev.read(buf, sizeof buf, 3000, 200);
    EXPECT_EQ(r.status, Status::Ok);
    ASSERT_EQ(r.bytes, 60u);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 60), burst);

    // Exactly the bytes asked for: no waiting for the line to go quiet.
    ASSERT_TRUE(pty.send({1, 2, 3, 4, 5, 6, 7}));
    const auto t0 = Clock::now();
    r = dev.read(buf, 5, kLongDeadlineMs, kLongQuietMs);
    EXPECT_LT(msSince(t0), kHangMs);
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.bytes, 5u);
    r = dev.read(buf, 5, 3000, 100);  // the rest stays for the next read
    EXPECT_EQ(r.bytes, 2u);
    EXPECT_EQ(buf[0], 6);
}

TEST_F(PtyDevice, ReadAtLeastTakesWhatIsWaitingAndEndsAtItsMinimum) {
    // Everything that is in comes along, though only six bytes were needed.
    ASSERT_TRUE(pty.send(counting(11)));
    auto t0 = Clock::now();
    IoResult r = dev.readAtLeast(buf, 6, sizeof buf, kLongDeadlineMs, kLongQuietMs);
    EXPECT_LT(msSince(t0), kHangMs);
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.bytes, 11u);

    // Fewer than the minimum: the read waits for the rest, then ends at once.
    std::thread device([this] {
        pty.send({1, 2});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pty.send({3, 4});
    });
    t0 = Clock::now();
    r = dev.readAtLeast(buf, 4, sizeof buf, kLongDeadlineMs, kLongQuietMs);
    device.join();
    EXPECT_LT(msSince(t0), kHangMs);
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.bytes, 4u);
    EXPECT_EQ(buf[3], 4);
}

TEST_F(PtyDevice, PauseLongerThanQuietTimeEndsReadWithWhatArrived) {
    // The rest of the frame comes only after the first read ended: the pause is
    // longer than the quiet time however slowly the machine runs.
    ASSERT_TRUE(pty.send({0xAA, 0x01, 0x02}));
    const auto t0 = Clock::now();
    IoResult r = dev.read(buf, 5, kLongDeadlineMs, 300);
    const long elapsed = msSince(t0);
    EXPECT_EQ(r.status, Status::Ok);  // ended by the quiet time, not the deadline
    EXPECT_EQ(r.bytes, 3u);
    EXPECT_GE(elapsed, 290);
    EXPECT_LT(elapsed, kHangMs);
    ASSERT_TRUE(pty.send({0x03, 0x55}));
    r = dev.read(buf, 5, 3000, 300);
    EXPECT_EQ(r.bytes, 2u);
    EXPECT_EQ(buf[1], 0x55);
}

TEST_F(PtyDevice, SilentLineTimesOutAtTheDeadline) {
    const double cpu0 = cpuMs();
    const auto t0 = Clock::now();
    const IoResult r = dev.read(buf, 10, 3000, 300);
    const long elapsed = msSince(t0);
    const double cpu = cpuMs() - cpu0;
    EXPECT_EQ(r.status, Status::Timeout);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_GE(elapsed, 2900);
    EXPECT_LT(elapsed, 3000 + kHangMs);
    std::printf("[ measure  ] CPU time of one 3000 ms read on a silent line: %.3f ms (wall %ld ms)\n", cpu, elapsed);
    RecordProperty("silent_read_cpu_us", static_cast<int>(cpu * 1000));
}

TEST_F(PtyDevice, DeadlineWithoutQuietRuleReportsBytesThatArrived) {
    ASSERT_TRUE(pty.send({9, 8, 7}));
    const auto t0 = Clock::now();
    const IoResult r = dev.read(buf, 10, 400, 0);
    EXPECT_EQ(r.status, Status::Timeout);
    EXPECT_EQ(r.bytes, 3u);
    EXPECT_GE(msSince(t0), 390);
    EXPECT_EQ(buf[2], 7);
}

TEST_F(PtyDevice, WriteReachesTheDeviceAndFullLineTimesOut) {
    const auto frame = counting(300);
    IoResult r = dev.write(frame.data(), frame.size(), 1000);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.bytes, 300u);
    EXPECT_EQ(pty.receive(300, 2000), frame);

    // Nobody reads the master: the queues fill and the deadline ends the write.
    const std::vector<uint8_t> big(4 << 20, 0x5A);
    const auto t0 = Clock::now();
    r = dev.write(big.data(), big.size(), 300);
    EXPECT_EQ(r.status, Status::Timeout);
    EXPECT_LT(r.bytes, big.size());
    EXPECT_GE(msSince(t0), 290);
    EXPECT_LT(msSince(t0), kHangMs);
}

TEST_F(PtyDevice, HangUpIsDisconnectedNotTimeout) {
    std::thread device([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pty.closeMaster();
    });
    const auto t0 = Clock::now();
    const IoResult r = dev.read(buf, 10, kLongDeadlineMs, 300);
    device.join();
    EXPECT_EQ(r.status, Status::Disconnected);
    EXPECT_LT(msSince(t0), kHangMs);
    const uint8_t b = 0x11;
    EXPECT_EQ(dev.write(&b, 1, 1000).status, Status::Disconnected);
    EXPECT_EQ(dev.read(buf, 1, 1000, 0).status, Status::Disconnected);
    EXPECT_NE(dev.lastErrorText().find("disconnected"), std::string::npos);
}

TEST_F(PtyDevice, SecondOpenIsBusyUntilTheFirstCloses) {
    SerialDevice second;
    IoResult r = second.open(pty.slavePath(), LineSettings{});
    EXPECT_EQ(r.status, Status::Busy);
    EXPECT_FALSE(second.isOpen());
    EXPECT_EQ(second.lastErrorText(), pty.slavePath() + " is in use by another program");
    EXPECT_EQ(second.path(), pty.slavePath());

    // Another process is kept out as well.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SerialDevice other;
        _exit(other.open(pty.slavePath(), LineSettings{}).status == Status::Busy ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could open a held port";

    // The first holder is undisturbed; after it closes the port is free.
    ASSERT_TRUE(pty.send({0x42}));
    EXPECT_EQ(dev.read(buf, 1, 1000, 0).bytes, 1u);
    dev.close();
    r = second.open(pty.slavePath(), LineSettings{});
    EXPECT_TRUE(r.ok()) << second.lastErrorText();
}

class PtyRate : public PtyDevice, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(PtyRate, RateIsSetAndReadBack) {
    const uint32_t rate = GetParam();
    ASSERT_TRUE(dev.setBaud(rate).ok()) << dev.lastErrorText();
    EXPECT_EQ(dev.baud(), rate);
    uint32_t seen = 0;
    ASSERT_EQ(detail::readLineRate(pty.master(), &seen), 0);
    EXPECT_EQ(seen, rate);

    // Opening at the rate directly gives the same.
    dev.close();
    EXPECT_EQ(dev.baud(), 0u);
    LineSettings s;
    s.baud = rate;
    ASSERT_TRUE(dev.open(pty.slavePath(), s).ok());
    ASSERT_EQ(detail::readLineRate(dev.fd(), &seen), 0);
    EXPECT_EQ(seen, rate);
}

INSTANTIATE_TEST_SUITE_P(Rates, PtyRate, ::testing::Values(9600u, 115200u, 512000u, 2000000u),
                         [](const ::testing::TestParamInfo<uint32_t>& p) { return std::to_string(p.param); });

TEST_F(PtyDevice, DtrOnPseudoTerminalIsUnsupportedAndKeepsDeviceOpen) {
    EXPECT_EQ(dev.setDtr(true).status, Status::Unsupported);
    EXPECT_EQ(dev.setDtr(false).status, Status::Unsupported);
    EXPECT_TRUE(dev.isOpen());
    ASSERT_TRUE(pty.send({0x33}));
    EXPECT_EQ(dev.read(buf, 1, 1000, 0).bytes, 1u);
}

TEST_F(PtyDevice, PurgeDropsWaitingInput) {
    ASSERT_TRUE(pty.send({1, 2, 3}));
    // Let the bytes reach the slave's queue before purging.
    pollfd p{dev.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    ASSERT_TRUE(dev.purge().ok());
    EXPECT_EQ(dev.read(buf, 3, 200, 0).status, Status::Timeout);
}

// close() from another thread must wake a waiting read or write at once; the
// device can be opened again and works normally afterwards.
struct BlockedCall {
    const char* name;
    IoResult (*run)(SerialDevice&);
};
IoResult blockedRead(SerialDevice& d) {
    uint8_t b[16];
    return d.read(b, sizeof b, 10000, 0);
}
IoResult blockedWrite(SerialDevice& d) {
    static const std::vector<uint8_t> big(8 << 20, 0x77);
    return d.write(big.data(), big.size(), 10000);
}
const BlockedCall kBlockedCalls[] = {{"read", blockedRead}, {"write", blockedWrite}};

TEST_F(PtyDevice, CloseFromAnotherThreadWakesBlockedCalls) {
    for (const auto& call : kBlockedCalls) {
        SCOPED_TRACE(call.name);
        IoResult result;
        const auto t0 = Clock::now();
        std::thread worker([&] { result = call.run(dev); });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        dev.close();
        worker.join();
        EXPECT_EQ(result.status, Status::Closed);
        EXPECT_LT(msSince(t0), kHangMs);
        EXPECT_FALSE(dev.isOpen());
        EXPECT_EQ(dev.read(buf, 1, 100, 0).status, Status::Closed);

        ASSERT_TRUE(dev.open(pty.slavePath(), LineSettings{}).ok()) << dev.lastErrorText();
        ASSERT_TRUE(pty.send({0x61}));
        EXPECT_EQ(dev.read(buf, 1, 1000, 0).status, Status::Ok);  // the wake-up was consumed
    }
}

TEST_F(PtyDevice, ConcurrentClosesAndReadsSettle) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([this] {
            uint8_t b[4];
            const IoResult r = dev.read(b, sizeof b, 5000, 0);
            EXPECT_EQ(r.status, Status::Closed);
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::thread closer([this] { dev.close(); });
    dev.close();
    closer.join();
    for (auto& t : threads) t.join();
    EXPECT_FALSE(dev.isOpen());
}

}  // namespace
}  // namespace kv::port
