// The item-device base alone: its handler table, its log line, its clock and
// what its faults put on the wire.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/itemdev/item_device.h"

namespace kv::sim {
namespace {

using Bytes = std::vector<uint8_t>;
using kv::serial::CMD_READ;
using kv::serial::CMD_WRITE;

// A device with one item that counts seconds on its clock, and a fallback for writes.
class Counter : public ItemDevice {
public:
    // Item 7 reads the whole seconds since start_, which stays at the clock's epoch, as two
    // big-endian bytes. Every write item goes to the fallback, which accepts one data byte with
    // status 0 and refuses any other size.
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

// Returns only the first output, or nothing; tests that expect an echo or several outputs read out
// directly.
Bytes Feed(ItemDevice& d, const Bytes& in) {
    std::vector<Output> out;
    d.receive(in.data(), in.size(), out);
    return out.empty() ? Bytes{} : out.front().bytes;
}

TEST(ItemDevice, AnswersFromItsTableAndClock) {
    Counter d;
    // The clock returns t by reference, so moving t later moves the device's time without setting
    // a new clock.
    auto t = std::chrono::steady_clock::time_point{} + std::chrono::seconds(300);
    d.setClock([&] { return t; });
    std::vector<std::string> log;
    d.setLog([&](const std::string& line) { log.push_back(line); });

    // Item 7 by its handler (300 s = 0x012C), item 9 unknown.
    EXPECT_EQ(Feed(d, {0xBB, 0x01, 0x00, 0x0A, 0x00, 0x05, 0x00, 0x07, 0xFF, 0x00, 0x05, 0x00, 0x09, 0xFF, 0x55}),
              (Bytes{0xBB, 0x01, 0x00, 0x0C, 0x00, 0x07, 0x00, 0x07, 0x00, 0x01, 0x2C, 0x00, 0x05, 0x00, 0x09, 0x01, 0x55}));
    t += std::chrono::seconds(1);
    // 301 s is 0x012D. Byte 10 is the low data byte of the only reply item: after head, command,
    // two length bytes, item length, identifier and status, the data starts at byte 9.
    EXPECT_EQ(Feed(d, {0xBB, 0x01, 0x00, 0x05, 0x00, 0x05, 0x00, 0x07, 0xFF, 0x55})[10], 0x2D);
    // Writes through the fallback: one byte accepted, two refused as a bad value.
    EXPECT_EQ(Feed(d, {0xBB, 0x02, 0x00, 0x07, 0x00, 0x07, 0x00, 0x03, 0xFF, 0x01, 0x02, 0x55}),
              (Bytes{0xBB, 0x02, 0x00, 0x05, 0x00, 0x05, 0x00, 0x03, 0x02, 0x55}));
    // One line per answered request, written by the base describe.
    EXPECT_EQ(log, (std::vector<std::string>{"read: 7 9", "read: 7", "write: 3"}));
    EXPECT_EQ(d.requests(), 3);
}

// A large sample makes a stray head or tail byte likely to show up if fillerBytes let one through.
TEST(ItemDevice, FaultBytesHoldNoFrameAndHitTheStatus) {
    Counter d;
    const Bytes g = d.garbage(4096);
    EXPECT_EQ(std::count(g.begin(), g.end(), kv::serial::FRAME_HEAD), 0);
    EXPECT_EQ(std::count(g.begin(), g.end(), kv::serial::FRAME_TAIL), 0);
    const Bytes reply = {0xBB, 0x01, 0x00, 0x06, 0x00, 0x06, 0x00, 0x01, 0x00, 0x01, 0x55};
    EXPECT_EQ(d.corruptIndex(reply), 8u);  // the first item's status
    // A five-byte reply has no item, so the command byte is the target.
    EXPECT_EQ(d.corruptIndex({0xBB, 0x01, 0x00, 0x00, 0x55}), 1u);
}

// Each case parses its habit texts the way the command line would, feeds one request to a fresh
// device, and compares the bytes, reply flag and delay of every output.
TEST(ItemDevice, ReplyHabitsChangeTheAnswerAsTheyName) {
    const Bytes read7 = {0xBB, 0x01, 0x00, 0x05, 0x00, 0x05, 0x00, 0x07, 0xFF, 0x55};
    const Bytes write3 = {0xBB, 0x02, 0x00, 0x06, 0x00, 0x06, 0x00, 0x03, 0xFF, 0x01, 0x55};
    const Bytes plainRead = {0xBB, 0x01, 0x00, 0x07, 0x00, 0x07, 0x00, 0x07, 0x00, 0x00, 0x00, 0x55};
    const Bytes plainWrite = {0xBB, 0x02, 0x00, 0x05, 0x00, 0x05, 0x00, 0x03, 0x00, 0x55};
    struct Case {
        const char* name;
        ReplyHabitTexts texts;
        Bytes request;
        std::vector<Output> out;  // bytes, isReply, delayMs
    };
    // The "1:3" case shows that a command-qualified silence leaves other commands answered. The
    // last case shows that the echo is sent even when the reply is withheld.
    const std::vector<Case> cases = {
        {"plain", {}, write3, {{plainWrite, true, 0}}},
        {"another command byte for writes", {{"2=0x82"}, {}, false, 0, {}}, write3,
         {{{0xBB, 0x82, 0x00, 0x05, 0x00, 0x05, 0x00, 0x03, 0x00, 0x55}, true, 0}}},
        {"another command byte, other commands unchanged", {{"2=0x82"}, {}, false, 0, {}}, read7, {{plainRead, true, 0}}},
        {"identifier 0 in writes' replies", {{}, {"2=0"}, false, 0, {}}, write3,
         {{{0xBB, 0x02, 0x00, 0x05, 0x00, 0x05, 0x00, 0x00, 0x00, 0x55}, true, 0}}},
        {"echo before a delayed reply", {{}, {}, true, 40, {}}, write3, {{write3, false, 0}, {plainWrite, true, 40}}},
        {"no answer to item 3 of any command", {{}, {}, false, 0, {"3"}}, write3, {}},
        {"no answer to item 3 of reads only", {{}, {}, false, 0, {"1:3"}}, write3, {{plainWrite, true, 0}}},
        {"echo even when the device stays silent", {{}, {}, true, 0, {"2:3"}}, write3, {{write3, false, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Counter d;
        // A fixed clock keeps the item replies independent of real time.
        d.setClock([] { return std::chrono::steady_clock::time_point{}; });
        ReplyHabits habits;
        std::string error;
        ASSERT_TRUE(parseReplyHabits(c.texts, habits, error)) << error;
        d.setReplyHabits(habits);
        std::vector<Output> out;
        d.receive(c.request.data(), c.request.size(), out);
        ASSERT_EQ(out.size(), c.out.size());
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].bytes, c.out[i].bytes);
            EXPECT_EQ(out[i].isReply, c.out[i].isReply);
            EXPECT_EQ(out[i].delayMs, c.out[i].delayMs);
        }
    }
    // Each text here is refused: no '=', a reply command over 0xFF, an identifier over 0xFFFF, a
    // command that is no number, an empty identifier after ':', and a negative delay.
    for (const ReplyHabitTexts& bad : {ReplyHabitTexts{{"2"}, {}, false, 0, {}}, ReplyHabitTexts{{"2=0x100"}, {}, false, 0, {}},
                                       ReplyHabitTexts{{}, {"3=65536"}, false, 0, {}}, ReplyHabitTexts{{}, {"x=0"}, false, 0, {}},
                                       ReplyHabitTexts{{}, {}, false, 0, {"3:"}}, ReplyHabitTexts{{}, {}, false, -1, {}}}) {
        ReplyHabits habits;
        std::string error;
        EXPECT_FALSE(parseReplyHabits(bad, habits, error));
        // Every refusal must explain itself in error.
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace kv::sim
