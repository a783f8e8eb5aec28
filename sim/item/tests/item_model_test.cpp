// The item-frame device alone: request bytes in, reply frames out.
#include <gtest/gtest.h>

#include "sim/item/item_model.h"

namespace kv::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// With split 0 all bytes go in one receive call; otherwise they go in chunks of split bytes with a
// shorter last chunk, so 10 bytes with split 3 go as 3, 3, 3 and 1.
std::vector<Bytes> feed(ItemModel& m, const Bytes& in, size_t split = 0) {
    std::vector<Output> out;
    if (split == 0) {
        m.receive(in.data(), in.size(), out);
    } else {
        for (size_t i = 0; i < in.size(); i += split)
            m.receive(in.data() + i, std::min(split, in.size() - i), out);
    }
    std::vector<Bytes> replies;
    for (const Output& o : out) {
        // Every output of this model must be a reply, so the harness's fault counting would see
        // each one as an exchange.
        EXPECT_TRUE(o.isReply);
        replies.push_back(o.bytes);
    }
    return replies;
}

struct Exchange {
    const char* what;
    Bytes request;
    Bytes reply;
};

TEST(ItemModel, AnswersEachCommand) {
    const Exchange table[] = {
        {"read of a known item",
         {0xBB, 0x01, 0x00, 0x05, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x55},
         {0xBB, 0x01, 0x00, 0x06, 0x00, 0x06, 0x00, 0x01, 0x00, 0x01, 0x55}},
        {"read of a known and an unknown item",
         {0xBB, 0x01, 0x00, 0x0A, 0x00, 0x05, 0x00, 0x07, 0xFF, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x55},
         {0xBB, 0x01, 0x00, 0x0B, 0x00, 0x05, 0x00, 0x07, 0x01, 0x00, 0x06, 0x00, 0x01, 0x00, 0x01, 0x55}},
        {"write",
         {0xBB, 0x02, 0x00, 0x06, 0x00, 0x06, 0x00, 0x03, 0xFF, 0x02, 0x55},
         {0xBB, 0x02, 0x00, 0x05, 0x00, 0x05, 0x00, 0x03, 0x00, 0x55}},
        {"read back what was written",
         {0xBB, 0x01, 0x00, 0x05, 0x00, 0x05, 0x00, 0x03, 0xFF, 0x55},
         {0xBB, 0x01, 0x00, 0x06, 0x00, 0x06, 0x00, 0x03, 0x00, 0x02, 0x55}},
        {"firmware block",
         {0xBB, 0x03, 0x00, 0x07, 0x00, 0x07, 0x00, 0x01, 0xFF, 0xAA, 0xBB, 0x55},
         {0xBB, 0x03, 0x00, 0x05, 0x00, 0x05, 0x00, 0x01, 0x00, 0x55}},
        {"unknown command refuses its items",
         {0xBB, 0x09, 0x00, 0x05, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x55},
         {0xBB, 0x09, 0x00, 0x05, 0x00, 0x05, 0x00, 0x01, 0x01, 0x55}},
        {"empty request",
         {0xBB, 0x01, 0x00, 0x00, 0x55},
         {0xBB, 0x01, 0x00, 0x00, 0x55}},
        {"an item shorter than its header ends the list",
         {0xBB, 0x01, 0x00, 0x0A, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x00, 0x02, 0x00, 0x01, 0xFF, 0x55},
         {0xBB, 0x01, 0x00, 0x06, 0x00, 0x06, 0x00, 0x01, 0x00, 0x01, 0x55}},
    };
    ItemModel m;  // one device through the whole table: the write is read back
    for (const Exchange& e : table) {
        SCOPED_TRACE(e.what);
        const auto replies = feed(m, e.request);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0], e.reply);
    }
    // Every row counts as one request, including the empty request and the unknown command.
    EXPECT_EQ(m.requests(), int(std::size(table)));
}

TEST(ItemModel, FramesRequestsInAnySplitAndSkipsGarbage) {
    const Bytes query = {0xBB, 0x01, 0x00, 0x05, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x55};
    const Bytes reply = {0xBB, 0x01, 0x00, 0x06, 0x00, 0x06, 0x00, 0x01, 0x00, 0x01, 0x55};
    // Byte-by-byte, three-byte chunks and one whole buffer must give the same two replies.
    for (size_t split : {size_t(1), size_t(3), size_t(0)}) {
        SCOPED_TRACE(split);
        ItemModel m;
        Bytes in = {0x00, 0x12, 0x55};                            // noise
        in.insert(in.end(), {0xBB, 0x07, 0x00, 0x01, 0x33, 0x44});  // 0xBB without its tail
        in.insert(in.end(), {0xBB, 0xFF, 0xFF, 0xFF});            // length beyond any request
        in.insert(in.end(), query.begin(), query.end());
        in.insert(in.end(), query.begin(), query.end());
        const auto replies = feed(m, in, split);
        // Only the two real queries get a reply; the noise and broken frames in front of them
        // produce no output.
        ASSERT_EQ(replies.size(), 2u);
        EXPECT_EQ(replies[0], reply);
        EXPECT_EQ(replies[1], reply);
        // The last recorded frame is exactly the query, so none of the skipped bytes leaked into
        // it.
        EXPECT_EQ(m.requestFrames().back(), query);
        // The skipped noise shows up in the discarded-byte count.
        EXPECT_GT(m.discardedBytes(), 0u);
    }
}

// A frame cut short gives no reply until its remaining bytes arrive, and then it gives exactly
// one.
TEST(ItemModel, WaitsForTheRestOfAFrame) {
    ItemModel m;
    const Bytes part = {0xBB, 0x01, 0x00, 0x05, 0x00, 0x05, 0x00};
    EXPECT_TRUE(feed(m, part).empty());
    EXPECT_EQ(feed(m, {0x01, 0xFF, 0x55}).size(), 1u);
}

// The identifier may be decimal or 0x-prefixed hex up to 65535, and the value needs an even number
// of hex digits, which may be zero; "1=1" and "1=0G" fail on the value.
TEST(ItemArgument, ParsesIdentifierAndHexValue) {
    struct Case {
        const char* text;
        bool ok;
        uint16_t id;
        Bytes data;
    };
    const Case cases[] = {
        {"1=01", true, 1, {0x01}},
        {"0x18=0000c350", true, 0x18, {0x00, 0x00, 0xC3, 0x50}},
        {"65535=", true, 65535, {}},
        {"65536=01", false, 0, {}},
        {"-1=01", false, 0, {}},
        {"x=01", false, 0, {}},
        {"=01", false, 0, {}},
        {"1", false, 0, {}},
        {"1=1", false, 0, {}},
        {"1=0G", false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint16_t id = 0;
        Bytes data;
        std::string error;
        ASSERT_EQ(parseItemArgument(c.text, id, data, error), c.ok);
        if (c.ok) {
            EXPECT_EQ(id, c.id);
            EXPECT_EQ(data, c.data);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

}  // namespace
}  // namespace kv::sim
