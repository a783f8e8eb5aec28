// The simulated boot loader behind a real pseudo-terminal, seen from the tool's side.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/boot/boot_chip_model.h"
#include "sim/harness/harness.h"

namespace kv::sim {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The tool's end of the line: raw, at a chosen standard rate.
class Line {
public:
    // Opened non-blocking so read() waits only through poll; ok() reports a failed open because
    // the constructor cannot.
    explicit Line(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    ~Line() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    // cfmakeraw makes bytes pass unchanged in both directions. The rate set here is what the
    // harness reads from the master and compares with the rate the model expects.
    bool setRate(speed_t code) {
        termios t{};
        if (tcgetattr(fd_, &t) != 0) return false;
        cfmakeraw(&t);
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
        return tcsetattr(fd_, TCSANOW, &t) == 0;
    }

    // A short write counts as failure.
    bool write(const Bytes& b) { return ::write(fd_, b.data(), b.size()) == static_cast<ssize_t>(b.size()); }

    // Reads until `count` bytes are in or the deadline passes.
    Bytes read(size_t count, int timeoutMs) {
        // Each poll waits only for the time still left, and each read asks for no more than is
        // missing. A timeout, poll error or failed read returns what has arrived so far, so an
        // empty result means no answer.
        Bytes got;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
            uint8_t buf[256];
            const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - got.size()));
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

private:
    int fd_ = -1;
};

TEST(BootChipOverPty, HandshakeIdentificationAndRateSwitch) {
    BootChipConfig cfg;
    cfg.model = "KV6110";
    // With these settings the handshake loop below expects the first two attempts to go
    // unanswered.
    cfg.powerOn = {PowerOnPolicy::Kind::AfterHandshakes, 2, 0};
    auto owned = std::make_unique<BootChipModel>(cfg);
    // Kept before ownership moves into the harness, so the test can read the chip's record after
    // stop().
    BootChipModel* chip = owned.get();
    Harness harness(std::move(owned), HarnessOptions{});
    std::string error;
    ASSERT_TRUE(harness.start(&error)) << error;

    Line line(harness.toolPath());
    ASSERT_TRUE(line.ok());
    ASSERT_TRUE(line.setRate(B38400));

    // The tool's handshake loop: the first two attempts go unanswered.
    Bytes answer;
    int attempts = 0;
    // Each attempt waits 100 ms for an answer, with at most 10 attempts.
    while (answer.empty() && attempts < 10) {
        ++attempts;
        ASSERT_TRUE(line.write({0x7E, 0x7E}));
        answer = line.read(2, 100);
    }
    EXPECT_EQ(answer, (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(attempts, 3);

    ASSERT_TRUE(line.write({0xAA, 0xA1, 0x00, 0x55}));
    const Bytes id = line.read(24, 2000);
    ASSERT_EQ(id.size(), 24u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&id[3])), "KV6112_Boot_V1.0");
    EXPECT_EQ(id[22], 3);

    // The switch is answered at 38400; the chip then listens at 115200 only.
    ASSERT_TRUE(line.write({0xAA, 0xA3, 0x01, 0x00, 0x55}));
    EXPECT_EQ(line.read(5, 2000), (Bytes{0xAA, 0xA3, 0x01, 0x00, 0x55}));
    ASSERT_TRUE(line.write({0xAA, 0xA1, 0x00, 0x55}));
    // A short wait is enough here because nothing is expected to arrive.
    EXPECT_TRUE(line.read(24, 200).empty()) << "a request at the old rate is lost";
    EXPECT_GE(harness.rateMismatches(), 1);
    ASSERT_TRUE(line.setRate(B115200));
    ASSERT_TRUE(line.write({0xAA, 0xA1, 0x00, 0x55}));
    EXPECT_EQ(line.read(24, 2000).size(), 24u);

    // Joining the device thread first keeps the chip's counters from changing while they are read.
    harness.stop();
    EXPECT_EQ(chip->handshakes(), 3);
    EXPECT_EQ(chip->rateHistory(), (std::vector<uint32_t>{38400, 115200}));
    // The rate-mismatched request never reaches the model, which leaves the two accepted
    // identification requests and the rate switch.
    EXPECT_EQ(chip->commands().size(), 3u);
}

}  // namespace
}  // namespace kv::sim
