// Item frames on plain byte buffers: building requests, scanning a read for
// the reply frame, parsing it, and the port list's bookkeeping.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/serial/item_frame.h"
#include "common/serial/serial_port.h"

namespace kv::serial {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds into a stack buffer of REQUEST_BUFFER_SIZE and keeps only the n bytes BuildFrame reports,
// so a refused frame (n = 0) comes back as an empty vector and compares unequal to any expected
// wire.
Bytes Built(const S_ProtocolFrameDef& f) {
    uint8_t buf[REQUEST_BUFFER_SIZE];
    const size_t n = BuildFrame(f, buf, sizeof buf);
    return Bytes(buf, buf + n);
}

// A write request holding one item; the EXPECT flags a refused append inside whichever test uses
// this, and the frame is returned either way.
S_ProtocolFrameDef WriteOne(uint32_t id, Bytes value) {
    S_ProtocolFrameDef f = MakeRequest(CMD_WRITE);
    EXPECT_TRUE(AppendItem(f, id, value.data(), value.size()));
    return f;
}

TEST(BuildFrame, WritesRequestsByteExactly) {
    S_ProtocolFrameDef query = MakeRequest(CMD_READ);
    AppendQueryItem(query, 1);

    S_ProtocolFrameDef two = MakeRequest(CMD_WRITE);
    const uint8_t a[] = {0x11, 0x22, 0x33, 0x44};
    const uint8_t b[] = {0x55, 0x66, 0x77, 0x88};
    AppendItem(two, 24, a, 4);
    // Each four-byte item is 5 + 4 = 9 bytes long (0x09), so the payload is 18 (0x12) and the
    // whole frame 4 + 18 + 1 = 23 bytes.
    AppendItem(two, 25, b, 4);

    // Only the low 16 bits of an identifier reach the wire.
    S_ProtocolFrameDef wide = MakeRequest(CMD_READ);
    AppendQueryItem(wide, 0x12340007);

    struct Case {
        const char* what;
        S_ProtocolFrameDef frame;
        Bytes wire;
    };
    // Each expected wire reads as 0xBB, the command, a big-endian two-byte payload length, the
    // items, then 0x55; an item is a two-byte length counting its own five header bytes, a
    // two-byte identifier, a 0xFF byte and the data, so the data-less device-type query is length
    // 5, payload 5, ten bytes in all.
    const Case cases[] = {
        {"device-type query", query, {0xBB, 0x01, 0x00, 0x05, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x55}},
        {"one one-byte item", WriteOne(3, {0x02}),
         {0xBB, 0x02, 0x00, 0x06, 0x00, 0x06, 0x00, 0x03, 0xFF, 0x02, 0x55}},
        {"two four-byte items", two,
         {0xBB, 0x02, 0x00, 0x12, 0x00, 0x09, 0x00, 0x18, 0xFF, 0x11, 0x22, 0x33, 0x44,
          0x00, 0x09, 0x00, 0x19, 0xFF, 0x55, 0x66, 0x77, 0x88, 0x55}},
        {"identifier above 16 bits", wide, {0xBB, 0x01, 0x00, 0x05, 0x00, 0x05, 0x00, 0x07, 0xFF, 0x55}},
        {"no items", MakeRequest(CMD_READ), {0xBB, 0x01, 0x00, 0x00, 0x55}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Built(c.frame), c.wire);
    }
    // AppendItem keeps payloadLength up to date as items are added, matching the 0x12 written on
    // the wire.
    EXPECT_EQ(two.payloadLength, 18);
}

// One 1000-byte item is 1005 (0x03ED) bytes, which is also the payload; the frame is 4 + 1005 + 1
// = 1010 bytes, and BuildFrame writes one zero after it without counting it in the returned size.
TEST(BuildFrame, FirmwareBlockOf1000Bytes) {
    Bytes block(1000);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7);
    S_ProtocolFrameDef f = MakeRequest(CMD_FILE_DATA);
    AppendItem(f, 1, block.data(), block.size());
    uint8_t buf[REQUEST_BUFFER_SIZE];
    // The 0xEE fill makes the zero at buf[1010] proof that BuildFrame wrote it, not leftover stack
    // content.
    std::memset(buf, 0xEE, sizeof buf);
    ASSERT_EQ(BuildFrame(f, buf, sizeof buf), 1010u);
    const Bytes head = {0xBB, 0x03, 0x03, 0xED, 0x03, 0xED, 0x00, 0x01, 0xFF};
    EXPECT_EQ(Bytes(buf, buf + 9), head);
    EXPECT_EQ(Bytes(buf + 9, buf + 1009), block);
    EXPECT_EQ(buf[1009], 0x55);
    EXPECT_EQ(buf[1010], 0x00);  // the zero after the end byte
}

// 1023 bytes is the ceiling for a request frame: a 1024-byte one is refused even with spare
// buffer, and a 1023-byte one needs a 1024-byte buffer for the trailing zero, so
// REQUEST_BUFFER_SIZE is at least 1024.
TEST(BuildFrame, RefusesWhatWouldNotFitOrDoesNotAddUp) {
    uint8_t buf[REQUEST_BUFFER_SIZE + 64];
    // 5 + 1013 data bytes = 1018 payload: a 1023-byte frame, the largest there is.
    Bytes data(1013, 0xA5);
    S_ProtocolFrameDef largest = MakeRequest(CMD_FILE_DATA);
    ASSERT_TRUE(AppendItem(largest, 1, data.data(), data.size()));
    EXPECT_EQ(BuildFrame(largest, buf, REQUEST_BUFFER_SIZE), 1023u);
    EXPECT_EQ(buf[1022], 0x55);

    // 1014 data bytes make a 1024-byte frame; AppendItem still accepts it, so the refusal below
    // comes from BuildFrame.
    data.push_back(0xA5);
    S_ProtocolFrameDef tooLong = MakeRequest(CMD_FILE_DATA);
    ASSERT_TRUE(AppendItem(tooLong, 1, data.data(), data.size()));
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(BuildFrame(tooLong, buf, sizeof buf), 0u);
    EXPECT_EQ(buf[0], 0xEE);  // nothing written

    EXPECT_EQ(BuildFrame(largest, buf, 1023), 0u);  // no room for the trailing zero

    // BuildFrame refuses a frame whose payloadLength (5) disagrees with the sum of its item
    // lengths (6) instead of writing a header that lies about its items.
    S_ProtocolFrameDef mismatch = WriteOne(3, {0x02});
    mismatch.payloadLength = 5;
    EXPECT_EQ(BuildFrame(mismatch, buf, REQUEST_BUFFER_SIZE), 0u);

    // Here item length and payload agree with each other at 2000 but not with the item's single
    // data byte, and the frame would pass 1023 bytes; BuildFrame returns 0.
    S_ProtocolFrameDef badItem = WriteOne(3, {0x02});
    badItem.items[0].length = 2000;
    badItem.payloadLength = 2000;
    EXPECT_EQ(BuildFrame(badItem, buf, REQUEST_BUFFER_SIZE), 0u);

    S_ProtocolFrameDef f = MakeRequest(CMD_WRITE);
    // One byte over ITEM_DATA_SIZE is refused by AppendItem itself, and the frame is left exactly
    // as it was: no item, payload still 0.
    Bytes huge(ITEM_DATA_SIZE + 1);
    EXPECT_FALSE(AppendItem(f, 1, huge.data(), huge.size()));
    EXPECT_TRUE(f.items.empty());
    EXPECT_EQ(f.payloadLength, 0);
}

// One scan case: the raw read, whether a frame should be found, and the frame expected when it is.
struct ScanCase {
    const char* what;
    Bytes read;
    bool found;
    Bytes frame;
};

// Builds a well-formed frame of any payload size filled with one byte; e.g. Frame(0x01, 2) is BB
// 01 00 02 00 00 55, always payload + 5 bytes long.
Bytes Frame(uint8_t command, size_t payload, uint8_t fill = 0x00) {
    Bytes f = {0xBB, command, uint8_t(payload >> 8), uint8_t(payload)};
    f.insert(f.end(), payload, fill);
    f.push_back(0x55);
    return f;
}

// Concatenates parts in order, to build reads holding noise or several frames.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Rules pinned here: a frame needs at least six bytes, the last complete frame in a read wins, a
// declared length running past the end of the read stops the scan there, a wrong end byte only
// skips that one 0xBB, and a frame longer than FRAME_BUFFER_SIZE is skipped without hiding later
// ones.
TEST(ScanReplyFrame, FollowsTheScanRules) {
    const Bytes six = {0xBB, 0x02, 0x00, 0x01, 0x07, 0x55};
    const Bytes reply = {0xBB, 0x01, 0x00, 0x06, 0x00, 0x06, 0x00, 0x01, 0x00, 0x01, 0x55};
    // A payload of FRAME_BUFFER_SIZE - 5 plus four header bytes and the end byte fills the frame
    // buffer exactly; the next frame is one byte over.
    const Bytes largest = Frame(0x01, FRAME_BUFFER_SIZE - 5);
    const Bytes oversize = Frame(0x01, FRAME_BUFFER_SIZE - 4);
    const ScanCase cases[] = {
        {"six-byte frame", six, true, six},
        {"five bytes alone", {0xBB, 0x02, 0x00, 0x00, 0x55}, false, {}},
        {"two frames: the second", Join({reply, six}), true, six},
        {"noise before and after", Join({{0x00, 0x55, 0x12}, reply, {0x00, 0x00}}), true, reply},
        {"a length past the end stops the scan before a complete frame",
         Join({{0xBB, 0x01, 0x00, 0x10}, six}), false, {}},
        {"a length past the end after a frame keeps that frame",
         Join({six, {0xBB, 0x01, 0x00, 0x10, 0x00}}), true, six},
        {"a 0xBB whose length bytes are not in", Join({six, {0x00, 0xBB, 0x01}}), true, six},
        {"wrong end byte: the scan goes on after its 0xBB",
         Join({{0xBB, 0x01, 0x00, 0x01, 0x00, 0x54}, six}), true, six},
        {"a frame of exactly the frame buffer", largest, true, largest},
        {"a longer frame is refused", oversize, false, {}},
        {"a refused frame does not hide a later one", Join({oversize, six}), true, six},
        {"nothing", {}, false, {}},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Exact-size copies, so that a read past the end shows under the sanitizer.
        const std::unique_ptr<uint8_t[]> in(new uint8_t[c.read.size() + 1]);
        // memcpy from a null source is undefined even for zero bytes, and an empty vector's data()
        // may be null.
        if (!c.read.empty()) std::memcpy(in.get(), c.read.data(), c.read.size());
        const std::unique_ptr<uint8_t[]> frame(new uint8_t[FRAME_BUFFER_SIZE]);
        size_t length = 0;
        // ASSERT rather than EXPECT: with a wrong found flag the length is meaningless, so the
        // loop stops there.
        ASSERT_EQ(ScanReplyFrame(in.get(), c.read.size(), frame.get(), length), c.found);
        if (c.found) {
            EXPECT_EQ(Bytes(frame.get(), frame.get() + length), c.frame);
        }
    }
}

// Expected need values come straight from the table, e.g. an empty read asks for 6, the size of
// the smallest frame the scan accepts, and seven bytes of an eleven-byte frame ask for the
// remaining 4.
TEST(ReplyReadProgress, AsksForTheFewestBytesThatCouldCompleteAFrame) {
    struct Case {
        const char* what;
        Bytes read;
        bool complete;
        size_t need;
    };
    const Case cases[] = {
        {"nothing yet", {}, false, 6},
        {"a header", {0xBB, 0x01, 0x00, 0x06}, false, 2},
        {"five-byte frame: one more byte could still matter", {0xBB, 0x01, 0x00, 0x00, 0x55}, false, 1},
        {"a frame in progress", {0xBB, 0x01, 0x00, 0x06, 0x00, 0x06, 0x00}, false, 4},
        {"a whole frame", {0xBB, 0x02, 0x00, 0x01, 0x07, 0x55}, true, 1},
        {"a whole frame and noise", {0xBB, 0x02, 0x00, 0x01, 0x07, 0x55, 0x00}, true, 1},
        {"a whole frame and the start of another",
         {0xBB, 0x02, 0x00, 0x01, 0x07, 0x55, 0xBB, 0x01}, false, 3},
        {"noise only", {0x00, 0x01, 0x02, 0x03, 0x04, 0x05}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReplyProgress p = ReplyReadProgress(c.read.data(), c.read.size());
        EXPECT_EQ(p.complete, c.complete);
        // need is only pinned while the read is incomplete; a complete read is checked on its flag
        // alone.
        if (!c.complete) {
            EXPECT_EQ(p.need, c.need);
        }
    }
}

// What one parsed item should hold: its declared length (header bytes included), identifier,
// status byte, and the leading data bytes to compare.
struct ItemWant {
    int32_t length;
    uint32_t identifier;
    uint8_t status;
    Bytes data;
};

// In the two-item case the payload 0x0B is 5 + 6: a data-less item 7 with status 1, then item 1
// carrying 01. ParseFrame returns false once an item is cut short or malformed, yet items read
// before it stay in the frame.
TEST(ParseFrame, ReadsItemsAndStopsAtTheFirstBadOne) {
    struct Case {
        const char* what;
        Bytes frame;
        bool whole;
        std::vector<ItemWant> items;
        uint8_t endByte;
    };
    const Case cases[] = {
        {"one item", {0xBB, 0x01, 0x00, 0x06, 0x00, 0x06, 0x00, 0x01, 0x00, 0x01, 0x55}, true,
         {{6, 1, 0, {0x01}}}, 0x55},
        {"two items, one refused",
         {0xBB, 0x01, 0x00, 0x0B, 0x00, 0x05, 0x00, 0x07, 0x01, 0x00, 0x06, 0x00, 0x01, 0x00, 0x01, 0x55},
         true, {{5, 7, 1, {}}, {6, 1, 0, {0x01}}}, 0x55},
        {"no items", {0xBB, 0x02, 0x00, 0x00, 0x55}, true, {}, 0x55},
        {"declared data past the end: kept without data",
         {0xBB, 0x01, 0x00, 0x06, 0x00, 0x09, 0x00, 0x02, 0x00, 0x01, 0x55}, false,
         {{9, 2, 0, {}}}, 0x55},
        {"data running into the end byte is taken as data",
         {0xBB, 0x01, 0x00, 0x06, 0x00, 0x06, 0x00, 0x02, 0x00, 0x55}, true,
         {{6, 2, 0, {0x55}}}, 0x55},
        {"an item length below 5 ends the parse",
         {0xBB, 0x01, 0x00, 0x0A, 0x00, 0x05, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x55},
         false, {{5, 3, 0, {}}}, 0x55},
        {"a zero item length", {0xBB, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x55}, false, {},
         0x55},
        {"a header cut off by the end", {0xBB, 0x01, 0x00, 0x03, 0x00, 0x05, 0x55}, false, {}, 0x55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<uint8_t[]> in(new uint8_t[c.frame.size()]);
        std::memcpy(in.get(), c.frame.data(), c.frame.size());
        S_ProtocolFrameDef f;
        AppendQueryItem(f, 99);  // stale content is replaced
        EXPECT_EQ(ParseFrame(in.get(), c.frame.size(), f), c.whole);
        EXPECT_EQ(f.startByte, 0xBB);
        EXPECT_EQ(f.command, c.frame[1]);
        // payloadLength is taken from bytes 2 and 3 as declared, big-endian, even when the items
        // that follow disagree with it.
        EXPECT_EQ(f.payloadLength, c.frame[2] * 256 + c.frame[3]);
        EXPECT_EQ(f.endByte, c.endByte);
        ASSERT_EQ(f.items.size(), c.items.size());
        for (size_t i = 0; i < c.items.size(); ++i) {
            EXPECT_EQ(f.items[i].length, c.items[i].length);
            EXPECT_EQ(f.items[i].identifier, c.items[i].identifier);
            EXPECT_EQ(f.items[i].status, c.items[i].status);
            const Bytes& d = c.items[i].data;
            // Only as many leading data bytes as the case lists are compared, so items expected to
            // carry nothing check no data at all.
            EXPECT_EQ(Bytes(f.items[i].data.begin(), f.items[i].data.begin() + long(d.size())), d);
        }
    }
}

// Whatever bytes come in, the scan and the parser stay inside their buffers
// and end; the sanitizer build watches the memory.
TEST(ItemFrameRobustness, RandomBytesNeverEscapeTheBuffers) {
    // Fixed seed, so a failing round repeats identically on every run.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 3000; ++round) {
        const size_t n = rng() % 80;
        Bytes in(n);
        for (uint8_t& b : in) {
            // 0xBB, 0x55 and 0x00 each turn up one time in eight and other bytes stay below 12, so
            // plausible headers and short lengths form often enough for frames and items to be
            // found.
            const uint32_t r = rng() % 8;
            b = r == 0 ? 0xBB : r == 1 ? 0x55 : r == 2 ? 0x00 : uint8_t(rng() % 12);
        }
        const std::unique_ptr<uint8_t[]> exact(new uint8_t[n + 1]);
        if (n) std::memcpy(exact.get(), in.data(), n);
        const std::unique_ptr<uint8_t[]> frame(new uint8_t[FRAME_BUFFER_SIZE]);
        size_t length = 0;
        if (ScanReplyFrame(exact.get(), n, frame.get(), length)) {
            // A found frame is at least five bytes and can never be longer than the read it was
            // copied from.
            ASSERT_GE(length, 5u);
            ASSERT_LE(length, n);
        }
        S_ProtocolFrameDef f;
        ParseFrame(exact.get(), n, f);
        // Each item spans at least its five header bytes, which bounds the item count by about n /
        // 5; the check allows one more.
        ASSERT_LE(f.items.size(), n / 5 + 1);
        (void)ReplyReadProgress(exact.get(), n);
    }
}

// ListSerialPortsFrom appends what the lister returns after existing entries and returns how many
// it added; a class directory that cannot be read gives 0xFF and appends nothing, so the list
// stays at three.
TEST(ListSerialPorts, AppendsAndReportsAnUnreadableList) {
    std::vector<std::string> list = {"kept"};
    const auto two = [] { return std::vector<std::string>{"/dev/ttyUSB0", "/dev/pts/7"}; };
    EXPECT_EQ(ListSerialPortsFrom("/", two, list), 2);
    EXPECT_EQ(list, (std::vector<std::string>{"kept", "/dev/ttyUSB0", "/dev/pts/7"}));
    EXPECT_EQ(ListSerialPortsFrom("/", [] { return std::vector<std::string>{}; }, list), 0);
    EXPECT_EQ(ListSerialPortsFrom("/nonexistent-tty-class", two, list), 0xFF);
    EXPECT_EQ(list.size(), 3u);
}

}  // namespace
}  // namespace kv::serial
