// The simulated RF board alone: request frames in, reply frames out.
#include <gtest/gtest.h>

#include "sim/rf/rf_board_model.h"

namespace kv::sim {
namespace {

using Bytes = std::vector<uint8_t>;
using kv::serial::CMD_READ;
using kv::serial::CMD_WRITE;

// One item of a request. For a read only the ID is sent, and data is ignored.
struct Sent {
    uint16_t id;
    Bytes data;
};

// One request through the model; the reply parsed.
kv::serial::S_ProtocolFrameDef exchange(RfBoardModel& m, uint8_t command, const std::vector<Sent>& items) {
    // A read carries only the item IDs. A write carries each ID with its bytes.
    kv::serial::S_ProtocolFrameDef request = kv::serial::MakeRequest(command);
    for (const Sent& s : items) {
        if (command == CMD_READ)
            kv::serial::AppendQueryItem(request, s.id);
        else
            kv::serial::AppendItem(request, s.id, s.data.data(), s.data.size());
    }
    const Bytes bytes = kv::serial::EncodeFrame(request);
    std::vector<Output> out;
    m.receive(bytes.data(), bytes.size(), out);
    kv::serial::S_ProtocolFrameDef reply;
    // Every request must produce exactly one reply frame. If there is none, the reply stays empty,
    // so the callers' checks on item count fail instead of indexing past the end.
    EXPECT_EQ(out.size(), 1u);
    if (!out.empty()) kv::serial::ParseFrame(out[0].bytes.data(), out[0].bytes.size(), reply);
    return reply;
}

Bytes dataOf(const kv::serial::S_ProtocolDataDef& item) {
    // The item's data buffer is longer than the item. This keeps only the first ItemDataSize
    // bytes, so results compare equal to short literals such as Bytes{3}.
    return Bytes(item.data.begin(), item.data.begin() + long(kv::serial::ItemDataSize(item)));
}

TEST(RfBoardModel, ReportsItsDeviceType) {
    struct Case {
        RfBoardKind kind;
        int override;
        uint8_t type;
    };
    // A deviceType of -1 gives the kind's default: 3 for a transmitter, 4 for a receiver. An
    // override of 5 wins even on a receiver.
    for (const Case& c : {Case{RfBoardKind::Transmitter, -1, 3}, Case{RfBoardKind::Receiver, -1, 4},
                          Case{RfBoardKind::Receiver, 5, 5}}) {
        RfBoardOptions options;
        options.kind = c.kind;
        options.deviceType = c.override;
        RfBoardModel m(options);
        const auto reply = exchange(m, CMD_READ, {{1, {}}});
        ASSERT_EQ(reply.items.size(), 1u);
        EXPECT_EQ(reply.items[0].status, 0);
        EXPECT_EQ(dataOf(reply.items[0]), Bytes{c.type});
    }
}

struct WriteCase {
    const char* name;
    RfBoardKind kind;
    uint16_t id;
    Bytes value;
    uint8_t status;
};
// gtest prints a failing parameter through this, so failures show the case name.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }
class RfBoardWrite : public ::testing::TestWithParam<WriteCase> {};
TEST_P(RfBoardWrite, AcceptsOrRefusesAndAnswersWhatItHolds) {
    const WriteCase& c = GetParam();
    RfBoardOptions options;
    options.kind = c.kind;
    RfBoardModel m(options);
    // Snapshot of the store, so a refused write can be shown to change nothing.
    const auto before = m.store();
    const auto reply = exchange(m, CMD_WRITE, {{c.id, c.value}});
    ASSERT_EQ(reply.items.size(), 1u);
    EXPECT_EQ(reply.items[0].status, c.status);
    if (c.status == 0) {
        EXPECT_EQ(dataOf(reply.items[0]), c.value);
        EXPECT_EQ(m.store().at(c.id), c.value);
    } else {
        EXPECT_EQ(kv::serial::ItemDataSize(reply.items[0]), 0u);
        EXPECT_EQ(m.store(), before);
    }
}
// Status 0 accepts the value, and the reply echoes it. Status 2 refuses it, for example an
// unlisted rate or a read-only item such as 31 or 288. Status 1 is given where the board kind
// lacks the item, such as the buzzer on a receiver.
INSTANTIATE_TEST_SUITE_P(
    Items, RfBoardWrite,
    ::testing::Values(WriteCase{"WorkMode2", RfBoardKind::Receiver, 3, {2}, 0},
                      WriteCase{"WorkMode3", RfBoardKind::Receiver, 3, {3}, 2},
                      WriteCase{"WorkModeUnselected", RfBoardKind::Receiver, 3, {0xFF}, 2},
                      WriteCase{"OnTime3", RfBoardKind::Receiver, 34, {3}, 0},
                      WriteCase{"OffTime4", RfBoardKind::Receiver, 35, {4}, 2},
                      WriteCase{"Rate9", RfBoardKind::Receiver, 27, {9}, 0},
                      WriteCase{"Rate8", RfBoardKind::Transmitter, 27, {8}, 2},
                      WriteCase{"RateUnselected", RfBoardKind::Transmitter, 27, {0xFF}, 2},
                      WriteCase{"ReceiverCodeTwoBytes", RfBoardKind::Receiver, 30, {0x96, 0x69}, 0},
                      WriteCase{"ReceiverCodeFourBytes", RfBoardKind::Receiver, 30, {1, 2, 3, 4}, 2},
                      WriteCase{"ReceiverDataReadOnly", RfBoardKind::Receiver, 31, {1, 2, 3, 4, 5, 6, 7, 8}, 2},
                      WriteCase{"ReceiverRssiReadOnly", RfBoardKind::Receiver, 288, {0x10}, 2},
                      WriteCase{"BuzzerOnReceiver", RfBoardKind::Receiver, 32, {1}, 1},
                      WriteCase{"WorkModeOnTransmitter", RfBoardKind::Transmitter, 3, {1}, 1},
                      WriteCase{"TransmitterPeriod", RfBoardKind::Transmitter, 33, {0, 0, 0x11, 0x70}, 0},
                      WriteCase{"EdgeCoding2", RfBoardKind::Transmitter, 28, {2}, 2},
                      WriteCase{"DeviceType", RfBoardKind::Transmitter, 1, {4}, 2}),
    [](const auto& p) { return std::string(p.param.name); });

// Item 27 from options.set is read back as stored. Refused item 32 gets STATUS_BAD_VALUE on both
// read and write. Item 288 is unknown on a transmitter.
TEST(RfBoardModel, RefusedAndSetItems) {
    RfBoardOptions options;
    options.kind = RfBoardKind::Transmitter;
    options.set[27] = {40};  // out of any list's range: the tool must leave its list alone
    options.refuse.insert(32);
    RfBoardModel m(options);
    const auto reply = exchange(m, CMD_READ, {{27, {}}, {32, {}}, {288, {}}});
    ASSERT_EQ(reply.items.size(), 3u);
    EXPECT_EQ(dataOf(reply.items[0]), Bytes{40});
    EXPECT_EQ(reply.items[1].status, STATUS_BAD_VALUE);
    EXPECT_EQ(reply.items[2].status, STATUS_UNKNOWN_ITEM);
    EXPECT_EQ(exchange(m, CMD_WRITE, {{32, {1}}}).items[0].status, STATUS_BAD_VALUE);
}

// 70000 ms is 0x00011170. Only the low 16 bits are kept, so the board stores and echoes 0x1170,
// which is 4464 ms.
TEST(RfBoardModel, CyclePeriodKeepsSixteenBits) {
    RfBoardOptions options;
    options.kind = RfBoardKind::Transmitter;
    RfBoardModel m(options);
    const auto reply = exchange(m, CMD_WRITE, {{33, {0, 1, 0x11, 0x70}}});  // 70000 ms
    EXPECT_EQ(dataOf(reply.items.at(0)), (Bytes{0, 0, 0x11, 0x70}));
    EXPECT_EQ(m.store().at(33), (Bytes{0, 0, 0x11, 0x70}));
}

TEST(RfBoardModel, RssiMovesALittleWithTime) {
    RfBoardModel m(RfBoardOptions{});
    // The injected clock starts one hour past its epoch and moves 250 ms between reads. Each of
    // the 8 readings must stay within 2 of 0x52.
    auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    m.setClock([&] { return t; });
    std::set<uint8_t> seen;
    for (int i = 0; i < 8; ++i) {
        const auto reply = exchange(m, CMD_READ, {{288, {}}});
        const uint8_t v = reply.items.at(0).data[0];
        EXPECT_NEAR(int(v), 0x52, 2);
        seen.insert(v);
        t += std::chrono::milliseconds(250);
    }
    // At least two distinct values must appear, which shows the reading changes with time rather
    // than staying fixed.
    EXPECT_GT(seen.size(), 1u);
}

}  // namespace
}  // namespace kv::sim
