// The transaction over a fake link: what it sends, what it takes as the
// answer, and what it leaves alone. Replies are built with the reply builder,
// so these cases also pin the builder and the item accessors.
#include <gtest/gtest.h>

#include <vector>

#include "item_frame.h"
#include "testing/fake_item_link.h"
#include "transaction.h"

namespace kv::serial {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::FakeItemLink;

Bytes Reply(uint8_t command, uint32_t id, uint8_t status, Bytes data) {
    S_ProtocolFrameDef f = MakeReply(command);
    EXPECT_TRUE(AppendReplyItem(f, id, status, data.data(), data.size()));
    return EncodeFrame(f);
}

S_ProtocolFrameDef ParsedOf(const Bytes& wire) {
    S_ProtocolFrameDef f;
    ParseFrame(wire.data(), wire.size(), f);
    return f;
}

S_ProtocolFrameDef DeviceTypeQuery() {
    S_ProtocolFrameDef q = MakeRequest(CMD_READ);
    AppendQueryItem(q, 1);
    return q;
}

TEST(ReplyBuilder, EncodesWhatParseFrameReadsBack) {
    EXPECT_EQ(Reply(CMD_READ, 1, STATUS_ACCEPTED, {0x01}),
              (Bytes{0xBB, 0x01, 0x00, 0x06, 0x00, 0x06, 0x00, 0x01, 0x00, 0x01, 0x55}));

    S_ProtocolFrameDef f = MakeReply(CMD_WRITE);
    ASSERT_TRUE(AppendValueItem(f, 24, 0x0000C350, 4));
    ASSERT_TRUE(AppendValueItem(f, 3, 2, 1));
    AppendReplyItem(f, 7, 0x01, nullptr, 0);
    EXPECT_FALSE(AppendValueItem(f, 9, 1, 5));
    const Bytes wire = EncodeFrame(f);
    S_ProtocolFrameDef back;
    ASSERT_TRUE(ParseFrame(wire.data(), wire.size(), back));
    ASSERT_EQ(back.items.size(), 3u);
    EXPECT_EQ(ItemValue(*FindItem(back, 24), 4), 0xC350u);
    EXPECT_EQ(ItemValue(*FindItem(back, 3), 1), 2u);
    EXPECT_EQ(FindItem(back, 7)->status, 0x01);
    EXPECT_EQ(ItemValue(*FindItem(back, 7), 1), std::nullopt);  // carries nothing
    EXPECT_EQ(FindItem(back, 8), nullptr);
    EXPECT_EQ(FindItem(back, 0x10003), FindItem(back, 3));  // only the low 16 bits name an item

    // Replies may be longer than a request may; inconsistent frames give nothing.
    S_ProtocolFrameDef big = MakeReply(CMD_READ);
    const Bytes block(1020, 0x5A);
    AppendReplyItem(big, 1, 0, block.data(), block.size());
    EXPECT_EQ(EncodeFrame(big).size(), 1030u);
    big.payloadLength += 1;
    EXPECT_TRUE(EncodeFrame(big).empty());
}

TEST(ItemAccess, AnItemWhoseDataRanPastTheFrameHoldsNothing) {
    // Item 1 declares 3 data bytes, the frame ends after one of them.
    const Bytes wire = {0xBB, 0x01, 0x00, 0x08, 0x00, 0x08, 0x00, 0x01, 0x00, 0x42, 0x55};
    S_ProtocolFrameDef f;
    EXPECT_FALSE(ParseFrame(wire.data(), wire.size(), f));
    ASSERT_EQ(f.items.size(), 1u);
    EXPECT_EQ(f.items[0].length, 8);
    EXPECT_EQ(ItemDataSize(f.items[0]), 0u);
    EXPECT_EQ(ItemValue(f.items[0], 1), std::nullopt);
}

TEST(TransactionOverALink, EmptiesTheInputBeforeEachAttemptSoALateReplyIsNotTaken) {
    // A late "accepted" for an earlier request waits in the input; the device
    // then answers this request with a refusal.
    FakeItemLink link([](const Bytes&) { return Reply(CMD_READ, 1, 0x01, {}); });
    link.input = Reply(CMD_READ, 1, STATUS_ACCEPTED, {0x03});
    S_ProtocolFrameDef reply;
    ASSERT_TRUE(RunTransaction(link, DeviceTypeQuery(), reply));
    ASSERT_EQ(reply.items.size(), 1u);
    EXPECT_EQ(reply.items[0].status, 0x01);
    EXPECT_EQ(link.discards, 1);
    EXPECT_EQ(link.sent.size(), 1u);
}

TEST(TransactionOverALink, AReplyWithAnotherCommandByteIsNoAnswer) {
    int n = 0;
    FakeItemLink link([&](const Bytes&) {
        ++n;
        return n == 1 ? Reply(CMD_WRITE, 1, 0, {0x09}) : Reply(CMD_READ, 1, 0, {0x04});
    });
    S_ProtocolFrameDef reply;
    ASSERT_TRUE(RunTransaction(link, DeviceTypeQuery(), reply));
    EXPECT_EQ(link.sent.size(), 2u);  // the request went out again
    EXPECT_EQ(ItemValue(*FindItem(reply, 1), 1), 4u);

    FakeItemLink wrongOnly([](const Bytes&) { return Reply(CMD_FILE_DATA, 1, 0, {}); });
    EXPECT_FALSE(RunTransaction(wrongOnly, DeviceTypeQuery(), reply));
    EXPECT_EQ(wrongOnly.sent.size(), 3u);
    EXPECT_TRUE(reply.items.empty());
}

TEST(TransactionOverALink, ALateAnswerAfterTheWriteIsSkippedForTheOneThatFollows) {
    // Block 2's request meets the late "accepted" of block 1 (same command
    // byte, arriving after the input was emptied); block 2's own refusal follows.
    const auto block2 = [] {
        S_ProtocolFrameDef r = MakeRequest(CMD_FILE_DATA);
        const uint8_t data[3] = {1, 2, 3};
        AppendItem(r, 2, data, 3);
        return r;
    }();
    FakeItemLink link(nullptr);
    link = FakeItemLink([&](const Bytes&) {
        link.laterReads.push_back(Reply(CMD_FILE_DATA, 2, 0x01, {}));
        return Reply(CMD_FILE_DATA, 1, STATUS_ACCEPTED, {});
    });
    S_ProtocolFrameDef reply;
    ASSERT_TRUE(RunTransaction(link, block2, reply));
    EXPECT_EQ(link.sent.size(), 1u);  // read on, not sent again
    ASSERT_EQ(reply.items.size(), 1u);
    EXPECT_EQ(reply.items[0].identifier, 2u);
    EXPECT_EQ(reply.items[0].status, 0x01);

    // Nothing but late answers: every attempt reads at most three frames, then fails.
    FakeItemLink stale([](const Bytes&) { return Reply(CMD_FILE_DATA, 1, STATUS_ACCEPTED, {}); });
    EXPECT_FALSE(RunTransaction(stale, block2, reply));
    EXPECT_EQ(stale.sent.size(), 3u);
    EXPECT_TRUE(reply.items.empty());

    // A reply without items, or to a request without items, is taken.
    EXPECT_TRUE(AnswersRequest(block2, MakeReply(CMD_FILE_DATA)));
    EXPECT_TRUE(AnswersRequest(MakeRequest(CMD_READ), ParsedOf(Reply(CMD_READ, 9, 0, {}))));
}

TEST(TransactionOverALink, ObserverSeesRequestsAndRepliesInOrder) {
    FakeItemLink link([](const Bytes&) -> std::optional<Bytes> { return std::nullopt; });
    int silentFor = 1;
    FakeItemLink flaky([&](const Bytes&) -> std::optional<Bytes> {
        if (silentFor-- > 0) return std::nullopt;
        return Reply(CMD_READ, 1, 0, {0x03});
    });
    std::vector<std::pair<FrameDirection, Bytes>> seen;
    ObservedLink observed(flaky, [&](FrameDirection d, const uint8_t* b, size_t n) { seen.emplace_back(d, Bytes(b, b + n)); });
    S_ProtocolFrameDef reply;
    ASSERT_TRUE(RunTransaction(observed, DeviceTypeQuery(), reply));
    const Bytes query = {0xBB, 0x01, 0x00, 0x05, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x55};
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(FrameDirection::Sent, query));
    EXPECT_EQ(seen[1], std::make_pair(FrameDirection::Sent, query));
    EXPECT_EQ(seen[2], std::make_pair(FrameDirection::Received, Reply(CMD_READ, 1, 0, {0x03})));

    // Closed: three failed writes under the downloader's policy, nothing under the RF tool's.
    link.open = false;
    EXPECT_FALSE(RunTransaction(link, DeviceTypeQuery(), reply, ClosedPortPolicy::TryAnyway));
    EXPECT_EQ(link.discards, 3);
    EXPECT_FALSE(RunTransaction(link, DeviceTypeQuery(), reply, ClosedPortPolicy::FailAtOnce));
    EXPECT_EQ(link.discards, 3);
}

}  // namespace
}  // namespace kv::serial
