// The item-device base alone: its handler table, its log line, its clock and
// what its faults put on the wire.
#include <gtest/gtest.h>

#include <algorithm>

#include "item_device.h"

namespace kv::sim {
namespace {

using Bytes = std::vector<uint8_t>;
using kv::serial::CMD_READ;
using kv::serial::CMD_WRITE;

// A device with one item that counts seconds on its clock, and a fallback for writes.
class Counter : public ItemDevice {
public:
    Counter() {
        on(CMD_READ, 7, [this](const Item&) {
            const auto s = std::chrono::duration_cast<std::chrono::seconds>(now() - start_).count();
            return ItemReply{0, bigEndianBytes(uint32_t(s), 2)};
        });
        onOther(CMD_WRITE, [](const Item& r) {
            return ItemReply{kv::serial::ItemDataSize(r) == 1 ? uint8_t(0) : STATUS_BAD_VALUE, {}};
        });
    }
    std::string name() const override { return "counter"; }
    std::chrono::steady_clock::time_point start_{};
};

Bytes Feed(ItemDevice& d, const Bytes& in) {
    std::vector<Output> out;
    d.receive(in.data(), in.size(), out);
    return out.empty() ? Bytes{} : out.front().bytes;
}

TEST(ItemDevice, AnswersFromItsTableAndClock) {
    Counter d;
    auto t = std::chrono::steady_clock::time_point{} + std::chrono::seconds(300);
    d.setClock([&] { return t; });
    std::vector<std::string> log;
    d.setLog([&](const std::string& line) { log.push_back(line); });

    // Item 7 by its handler (300 s = 0x012C), item 9 unknown.
    EXPECT_EQ(Feed(d, {0xBB, 0x01, 0x00, 0x0A, 0x00, 0x05, 0x00, 0x07, 0xFF, 0x00, 0x05, 0x00, 0x09, 0xFF, 0x55}),
              (Bytes{0xBB, 0x01, 0x00, 0x0C, 0x00, 0x07, 0x00, 0x07, 0x00, 0x01, 0x2C, 0x00, 0x05, 0x00, 0x09, 0x01, 0x55}));
    t += std::chrono::seconds(1);
    EXPECT_EQ(Feed(d, {0xBB, 0x01, 0x00, 0x05, 0x00, 0x05, 0x00, 0x07, 0xFF, 0x55})[10], 0x2D);
    // Writes through the fallback: one byte accepted, two refused as a bad value.
    EXPECT_EQ(Feed(d, {0xBB, 0x02, 0x00, 0x07, 0x00, 0x07, 0x00, 0x03, 0xFF, 0x01, 0x02, 0x55}),
              (Bytes{0xBB, 0x02, 0x00, 0x05, 0x00, 0x05, 0x00, 0x03, 0x02, 0x55}));
    EXPECT_EQ(log, (std::vector<std::string>{"read: 7 9", "read: 7", "write: 3"}));
    EXPECT_EQ(d.requests(), 3);
}

TEST(ItemDevice, FaultBytesHoldNoFrameAndHitTheStatus) {
    Counter d;
    const Bytes g = d.garbage(4096);
    EXPECT_EQ(std::count(g.begin(), g.end(), kv::serial::FRAME_HEAD), 0);
    EXPECT_EQ(std::count(g.begin(), g.end(), kv::serial::FRAME_TAIL), 0);
    const Bytes reply = {0xBB, 0x01, 0x00, 0x06, 0x00, 0x06, 0x00, 0x01, 0x00, 0x01, 0x55};
    EXPECT_EQ(d.corruptIndex(reply), 8u);  // the first item's status
    EXPECT_EQ(d.corruptIndex({0xBB, 0x01, 0x00, 0x00, 0x55}), 1u);
}

}  // namespace
}  // namespace kv::sim
