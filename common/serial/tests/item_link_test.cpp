// The transaction over a fake link: what it sends, what it takes as the
// answer, and what it leaves alone. Replies are built with the reply builder,
// so these cases also pin the builder and the item accessors.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "common/serial/item_frame.h"
#include "common/serial/testing/fake_item_link.h"
#include "common/serial/transaction.h"

namespace kv::serial {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::FakeItemLink;

Bytes Reply(uint8_t command, uint32_t id, uint8_t status, Bytes data) {
    S_ProtocolFrameDef f = MakeReply(command);
    EXPECT_TRUE(AppendReplyItem(f, id, status, data.data(), data.size()));
    return EncodeFrame(f);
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

Bytes WireOf(const S_ProtocolFrameDef& request) {
    uint8_t buffer[REQUEST_BUFFER_SIZE];
    const size_t n = BuildFrame(request, buffer, sizeof buffer);
    return Bytes(buffer, buffer + n);
}

S_ProtocolFrameDef Block2() {
    S_ProtocolFrameDef r = MakeRequest(CMD_FILE_DATA);
    const uint8_t data[3] = {1, 2, 3};
    AppendItem(r, 2, data, 3);
    return r;
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(TransactionOverALink, TakesTheFirstFrameThatIsNotTheRequestsEcho) {
    // What the device (and the line) does after the n-th write: the bytes
    // that are waiting when the read starts, and what later reads bring.
    struct Answer {
        std::optional<Bytes> now;
        std::vector<Bytes> later;
    };
    const Bytes block2 = WireOf(Block2());
    const Bytes query = WireOf(DeviceTypeQuery());
    const Bytes accepted2 = Reply(CMD_FILE_DATA, 2, STATUS_ACCEPTED, {});
    struct Case {
        const char* name;
        S_ProtocolFrameDef request;
        std::function<Answer(int n)> device;
        bool hangUp;
        bool ok;
        Bytes reply;         // the frame taken (ok)
        size_t sent;         // requests written
        size_t reads;        // reads made
    };
    const std::vector<Case> cases = {
        {"another command byte is the reply", DeviceTypeQuery(),
         [](int) { return Answer{Reply(CMD_WRITE, 1, 0, {0x09}), {}}; }, false, true, Reply(CMD_WRITE, 1, 0, {0x09}), 1, 1},
        {"a block answered with command 0x02", Block2(),
         [](int) { return Answer{Reply(CMD_WRITE, 2, 0, {}), {}}; }, false, true, Reply(CMD_WRITE, 2, 0, {}), 1, 1},
        {"other identifiers are the reply", Block2(),
         [](int) { return Answer{Reply(CMD_FILE_DATA, 0, 0, {}), {}}; }, false, true, Reply(CMD_FILE_DATA, 0, 0, {}), 1, 1},
        {"a refusal of another item is the reply (no second send)", Block2(),
         [](int) { return Answer{Reply(CMD_FILE_DATA, 1, 0x01, {}), {}}; }, false, true, Reply(CMD_FILE_DATA, 1, 0x01, {}), 1, 1},
        {"echo and reply in one read", Block2(),
         [&](int) { return Answer{Concat(block2, accepted2), {}}; }, false, true, accepted2, 1, 1},
        {"echo, then the reply in a later read of the same attempt", Block2(),
         [&](int) { return Answer{block2, {accepted2}}; }, false, true, accepted2, 1, 2},
        {"echo only: each attempt reads on and runs out", DeviceTypeQuery(),
         [&](int) { return Answer{query, {}}; }, false, false, {}, 3, 6},
        {"a reply split across reads is no frame: sent again", DeviceTypeQuery(),
         [](int n) {
             const Bytes whole = Reply(CMD_READ, 1, 0, {0x04});
             if (n > 1) return Answer{whole, {}};
             return Answer{Bytes(whole.begin(), whole.begin() + 5), {Bytes(whole.begin() + 5, whole.end())}};
         },
         false, true, Reply(CMD_READ, 1, 0, {0x04}), 2, 3},  // the last read: for a late first answer
        {"hang-up: fails at once", DeviceTypeQuery(),
         [](int) { return Answer{Reply(CMD_READ, 1, 0, {0x04}), {}}; }, true, false, {}, 1, 1},
        {"after a retry the first send's late answer is read off", Block2(),
         [&](int n) {
             if (n == 1) return Answer{std::nullopt, {}};
             return Answer{accepted2, {accepted2}};  // the second send's answer follows the first's
         },
         false, true, accepted2, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int writes = 0;
        FakeItemLink link(nullptr);
        link = FakeItemLink([&](const Bytes&) -> std::optional<Bytes> {
            const Answer a = c.device(++writes);
            link.laterReads.assign(a.later.begin(), a.later.end());
            return a.now;
        });
        link.hangUp = c.hangUp;
        S_ProtocolFrameDef reply;
        EXPECT_EQ(RunTransaction(link, c.request, reply), c.ok);
        EXPECT_EQ(link.sent.size(), c.sent);
        EXPECT_EQ(link.readLimits.size(), c.reads);
        EXPECT_TRUE(link.laterReads.empty());  // nothing left to land in the next request's read
        if (c.ok) {
            EXPECT_EQ(EncodeFrame(reply), c.reply);
        } else {
            EXPECT_TRUE(reply.items.empty());
        }
    }
}

TEST(TransactionOverALink, AnEchoLeavesTheRestOfTheAttemptsTimeForTheReply) {
    // The echo took 50 ms to come in: the read for the reply gets what is left
    // of the attempt's 3000 ms, not 3000 more.
    const S_ProtocolFrameDef request = DeviceTypeQuery();
    FakeItemLink link([&](const Bytes& written) -> std::optional<Bytes> { return written; });
    link.frameMs = 50;
    S_ProtocolFrameDef reply;
    EXPECT_FALSE(RunTransaction(link, request, reply));
    ASSERT_EQ(link.readLimits.size(), 6u);
    for (size_t i = 0; i < 6; i += 2) {
        EXPECT_EQ(link.readLimits[i], REPLY_LIMIT_MS);
        EXPECT_LE(link.readLimits[i + 1], REPLY_LIMIT_MS - 50);
        EXPECT_GT(link.readLimits[i + 1], 0);
    }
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
