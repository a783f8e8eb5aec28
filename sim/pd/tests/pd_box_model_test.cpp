// The simulated box alone: requests in, replies out, its clock set by the test.
#include <gtest/gtest.h>

#include "common/image/crc16.h"
#include "common/serial/item_frame.h"
#include "sim/pd/pd_box_model.h"

namespace kv::sim {
namespace {

using Bytes = std::vector<uint8_t>;
using kv::serial::S_ProtocolFrameDef;
using namespace std::chrono_literals;

struct Box {
    explicit Box(PdBoxOptions options = {}) : model(std::move(options)) {
        // The lambda holds this, so the model reads Box::clock and each test moves time by adding
        // to it; a Box must therefore stay where it was built.
        model.setClock([this] { return clock; });
    }
    // One request; the parsed reply (empty frame when the box stayed silent).
    S_ProtocolFrameDef send(const S_ProtocolFrameDef& request) {
        // The request goes through real frame encoding, and the model's last output is parsed
        // back. When the box stays silent the reply has no items, and the callers' items.at(0)
        // then throws.
        uint8_t buffer[kv::serial::REQUEST_BUFFER_SIZE];
        const size_t n = kv::serial::BuildFrame(request, buffer, sizeof buffer);
        std::vector<Output> out;
        model.receive(buffer, n, out);
        S_ProtocolFrameDef reply;
        if (!out.empty()) kv::serial::ParseFrame(out.back().bytes.data(), out.back().bytes.size(), reply);
        return reply;
    }
    uint8_t write(uint16_t id, uint32_t value, size_t width) {
        S_ProtocolFrameDef r = kv::serial::MakeRequest(kv::serial::CMD_WRITE);
        kv::serial::AppendValueItem(r, id, value, width);
        return send(r).items.at(0).status;
    }
    uint8_t block(uint16_t number, const Bytes& data) {
        S_ProtocolFrameDef r = kv::serial::MakeRequest(kv::serial::CMD_FILE_DATA);
        kv::serial::AppendItem(r, number, data.data(), data.size());
        return send(r).items.at(0).status;
    }
    uint8_t checkValue(uint16_t value) {
        // The check value is sent as two raw bytes, low byte first.
        const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
        S_ProtocolFrameDef r = kv::serial::MakeRequest(kv::serial::CMD_WRITE);
        kv::serial::AppendItem(r, 5, bytes, 2);
        return send(r).items.at(0).status;
    }
    std::vector<int> status() {
        S_ProtocolFrameDef r = kv::serial::MakeRequest(kv::serial::CMD_READ);
        // All 14 slot items, 0x100 to 0x10D, are queried whatever slotCount is, so the unanswered
        // slots show up in the result.
        for (int s = 0; s < 14; ++s) kv::serial::AppendQueryItem(r, 0x100 + s);
        std::vector<int> states;
        for (const auto& item : send(r).items)
            states.push_back(item.status == 0 && item.dataCount > 0 ? item.data[0] : -1);
        return states;
    }
    // Work mode, one block of firmware, its check value.
    void load(uint8_t mode) {
        // ASSERT_* in a void helper returns only from load, not from the calling test.
        ASSERT_EQ(write(3, mode, 1), 0);
        ASSERT_EQ(block(1, firmware), 0);
        ASSERT_EQ(checkValue(kv::image::Crc16X25(firmware.data(), firmware.size())), 0);
    }

    Bytes firmware{1, 2, 3, 4};
    std::chrono::steady_clock::time_point clock{};
    // Declared last so that firmware and clock exist before the model is built.
    PdBoxModel model;
};

TEST(PdBox, IdentifiesAndStoresTheSettings) {
    Box box;
    S_ProtocolFrameDef q = kv::serial::MakeRequest(kv::serial::CMD_READ);
    kv::serial::AppendQueryItem(q, 1);
    const S_ProtocolFrameDef reply = box.send(q);
    ASSERT_EQ(reply.items.size(), 1u);
    EXPECT_EQ(reply.items[0].data[0], 1);

    EXPECT_EQ(box.write(0x14, 7, 1), 0);
    EXPECT_EQ(box.write(0x15, 100000, 4), 0);
    EXPECT_EQ(box.write(0x16, 1, 1), 0);
    EXPECT_EQ(box.write(0x1A, 0, 1), 0);
    EXPECT_EQ(box.write(0x18, 0x1F00, 4), 0);
    EXPECT_EQ(box.write(0x16, 2, 1), STATUS_BAD_VALUE);  // a flag is 0 or 1
    const PdBoxModel::Stored s = box.model.stored();
    EXPECT_EQ(s.configByte, 7);
    EXPECT_EQ(s.configWord, 100000u);
    EXPECT_EQ(s.encryption, true);
    EXPECT_EQ(s.targetPower, false);
    EXPECT_EQ(s.rollingAddress, 0x1F00u);

    PdBoxOptions rfOptions;
    rfOptions.deviceType = 3;  // an RF board
    Box rf(rfOptions);
    EXPECT_EQ(rf.send(q).items[0].data[0], 3);
}

TEST(PdBox, BlocksArriveInOrderAndARepeatReplacesTheLast) {
    Box box;
    box.write(3, 1, 1);
    EXPECT_EQ(box.block(2, {9}), STATUS_BAD_VALUE);  // the image starts at block 1
    EXPECT_EQ(box.block(1, {1, 2}), 0);
    EXPECT_EQ(box.block(2, {3}), 0);
    EXPECT_EQ(box.block(2, {4, 5}), 0);  // sent again after a lost reply
    EXPECT_EQ(box.block(4, {6}), STATUS_BAD_VALUE);  // a gap
    // Block 1 gives {1,2}, block 2 first gives {3} and then the repeat replaces it with {4,5},
    // while the gap at block 4 adds nothing.
    EXPECT_EQ(box.model.stored().image, (Bytes{1, 2, 4, 5}));
    EXPECT_EQ(box.model.stored().blocks, 2);

    // Numbers wrap at 8 bits (BIN) or go on at 16 (HEX): both follow 255.
    Box wrap;
    wrap.write(3, 1, 1);
    for (int n = 1; n <= 255; ++n) ASSERT_EQ(wrap.block(static_cast<uint16_t>(n), {1}), 0) << n;
    EXPECT_EQ(wrap.block(0, {1}), 0);
    EXPECT_EQ(wrap.block(1, {1}), 0);
    // Blocks 1..255, then 0 and 1 after the wrap, make 257 blocks.
    EXPECT_EQ(wrap.model.stored().blocks, 257);
    Box wide;
    wide.write(3, 1, 1);
    // The wide box goes straight on to 256 and 257 instead of wrapping.
    for (int n = 1; n <= 257; ++n) ASSERT_EQ(wide.block(static_cast<uint16_t>(n), {1}), 0) << n;
}

TEST(PdBox, TheCheckValueMustMatchWhatArrived) {
    Box box;
    box.write(3, 1, 1);
    box.block(1, box.firmware);
    const uint16_t crc = kv::image::Crc16X25(box.firmware.data(), box.firmware.size());
    // XOR with 1 flips only the lowest bit, so the value is one bit off the true CRC.
    EXPECT_EQ(box.checkValue(static_cast<uint16_t>(crc ^ 1)), STATUS_BAD_VALUE);
    EXPECT_EQ(box.write(4, 1, 1), STATUS_BAD_VALUE);  // no start without checked firmware
    EXPECT_EQ(box.checkValue(crc), 0);
    EXPECT_EQ(box.model.stored().checkValue, crc);
}

TEST(PdBox, RefusesWhatItIsToldTo) {
    PdBoxOptions o;
    o.refuse = {0x15};
    // Block 2 is refused on its first two sends and accepted on the third, as the next three lines
    // show.
    o.refuseBlock = {{2, 2}};
    Box box(o);
    EXPECT_EQ(box.write(0x15, 1, 4), STATUS_BAD_VALUE);
    EXPECT_FALSE(box.model.stored().configWord.has_value());  // refused, not stored
    box.write(3, 1, 1);
    EXPECT_EQ(box.block(1, {1}), 0);
    EXPECT_EQ(box.block(2, {2}), STATUS_BAD_VALUE);
    EXPECT_EQ(box.block(2, {2}), STATUS_BAD_VALUE);
    EXPECT_EQ(box.block(2, {2}), 0);
}

TEST(PdBox, ChannelsClimbWithTheClockAfterTheStart) {
    PdBoxOptions o;
    std::string error;
    ASSERT_TRUE(parseChannelPlans("ok,ok,absent,fail@40,stuck@30", o.channels, error));
    o.speed = 10;  // 10 % per second
    Box box(o);
    // Before the start every present slot reports 0, the absent channel reports 102 and slots
    // 8..13 are silent.
    EXPECT_EQ(box.status(), (std::vector<int>{0, 0, 102, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1}));
    box.load(1);
    ASSERT_EQ(box.write(4, 1, 1), 0);
    // Immediately after the start, with no time elapsed, slot 0 already reports 1.
    EXPECT_EQ(box.status()[0], 1);  // downloading from the start
    box.clock += 3500ms;
    // At 10 % per second, 3500 ms gives 35. The stuck@30 channel holds at 30, and fail@40 has not
    // reached 40 yet.
    EXPECT_EQ(box.status(), (std::vector<int>{35, 35, 102, 35, 30, 35, 35, 35, -1, -1, -1, -1, -1, -1}));
    box.clock += 1000ms;
    // At 4500 ms the climb reaches 45, past the fail point of 40, so that channel reports 101.
    EXPECT_EQ(box.status()[3], 101);
    box.clock += 6000ms;
    // At 10500 ms the climb would reach 105, but it is reported as 100. The failed channel stays
    // at 101 and the stuck one stays at 30.
    EXPECT_EQ(box.status(), (std::vector<int>{100, 100, 102, 101, 30, 100, 100, 100, -1, -1, -1, -1, -1, -1}));
}

TEST(PdBox, FourteenSlotsOnlyWhenAsked) {
    PdBoxOptions o;
    o.slotCount = 14;
    Box box(o);
    EXPECT_EQ(box.status(), std::vector<int>(14, 0));
}

TEST(PdBox, OfflineTakesTheMaximumBurnCountOnlineDoesNot) {
    Box online;
    online.load(1);
    EXPECT_EQ(online.write(15, 5000, 4), STATUS_BAD_VALUE);
    Box offline;
    offline.load(2);
    // Work mode 2 refuses the start, and work mode 1 refuses item 15.
    EXPECT_EQ(offline.write(4, 1, 1), STATUS_BAD_VALUE);  // no start offline
    EXPECT_EQ(offline.write(15, 5000, 4), 0);
    EXPECT_EQ(offline.model.stored().maxBurnCount, 5000u);
}

TEST(PdBox, ChannelPlans) {
    std::vector<ChannelPlan> plans;
    std::string error;
    EXPECT_TRUE(parseChannelPlans("ok,ok,absent,fail@40,ok,ok,ok,ok", plans, error));
    EXPECT_EQ(plans.size(), 8u);
    EXPECT_EQ(plans[3].kind, ChannelPlan::Kind::Fail);
    EXPECT_EQ(plans[3].at, 40);
    // Rejected in order: an unknown word, fail without @, fail@0 and fail@100 out of range, an @
    // on ok, an empty entry and 15 entries where 14 is the limit.
    for (const char* bad : {"okay", "fail", "fail@0", "fail@100", "ok@3", "ok,,ok", "ok,ok,ok,ok,ok,ok,ok,ok,ok,ok,ok,ok,ok,ok,ok"})
        EXPECT_FALSE(parseChannelPlans(bad, plans, error)) << bad;
}

}  // namespace
}  // namespace kv::sim
