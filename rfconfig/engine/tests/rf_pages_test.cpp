// The pages as data: request bytes, the rate table, reply rules, text rules,
// visibility and enabling rules.
#include <gtest/gtest.h>

#include "rfconfig/engine/rf_pages.h"
#include "rfconfig/engine/tests/rf_test_util.h"

namespace kv::rf {
namespace {

using testing::Bytes;
using testing::hexBytes;
using testing::replyFrame;
using testing::wire;

// ---- The six page requests ----

TEST(RfRequests, ReceiverQueryIsTheSixteenItemsInPageOrder) {
    // The frame is traced from the bytes: BB, command 01, then 00 50 (80 bytes of items), then 55.
    // Each item here is five bytes, and its first two bytes, 00 05, give the item's own length.
    // That makes 16 × 5 = 80 bytes of items, and the whole frame is 4 + 80 + 1 = 85 bytes.
    const Bytes expected = hexBytes(
        "BB 01 00 50 "
        "00 05 00 03 FF 00 05 00 22 FF 00 05 00 23 FF 00 05 00 1B FF 00 05 00 16 FF 00 05 00 1C FF "
        "00 05 00 25 FF 00 05 00 1D FF 00 05 00 1E FF 00 05 00 1F FF 00 05 01 10 FF 00 05 01 11 FF "
        "00 05 01 12 FF 00 05 01 20 FF 00 05 01 21 FF 00 05 01 22 FF 55");
    // The query asks for items 001F and 0120 to 0122. The receiver's typical and apply requests
    // below leave these out.
    EXPECT_EQ(wire(QueryRequest(RfBoard::Receiver)), expected);
    EXPECT_EQ(expected.size(), 85u);
}

TEST(RfRequests, TransmitterQueryIsNineItemsRateFirst) {
    // Here 0x2D = 45 bytes, which is nine five-byte items, so the frame is 4 + 45 + 1 = 50 bytes.
    // Item 001B, the rate, leads the list.
    const Bytes expected = hexBytes(
        "BB 01 00 2D 00 05 00 1B FF 00 05 00 16 FF 00 05 00 1C FF 00 05 00 25 FF 00 05 00 1D FF "
        "00 05 00 1E FF 00 05 00 1F FF 00 05 00 20 FF 00 05 00 21 FF 55");
    EXPECT_EQ(wire(QueryRequest(RfBoard::Transmitter)), expected);
    EXPECT_EQ(expected.size(), 50u);
}

TEST(RfRequests, ReceiverTypicalValues) {
    // Writes use command 02, and each item carries its data after the FF. This makes twelve items:
    // eleven with one data byte (length 6) and the code value with two (length 7). That is 11 × 6
    // + 7 = 73 = 0x49 bytes.
    const Bytes expected = hexBytes(
        "BB 02 00 49 00 06 00 03 FF 02 00 06 00 22 FF 02 00 06 00 23 FF 03 00 06 00 1B FF 1F "
        "00 06 00 16 FF 01 00 06 00 1C FF 01 00 06 00 25 FF 00 00 06 00 1D FF 00 00 07 00 1E FF 96 69 "
        "00 06 01 10 FF 01 00 06 01 11 FF 01 00 06 01 12 FF 01 55");
    EXPECT_EQ(wire(TypicalRequest(RfBoard::Receiver)), expected);
}

TEST(RfRequests, TransmitterTypicalValues) {
    // The total is 0x43 = 67 bytes. Five one-byte items take 30 bytes, the four-byte code value 9,
    // the eight data bytes 13, the buzzer 6 and the four-byte period 9. The period 00 00 03 E8 is
    // 1000 read big-endian.
    const Bytes expected = hexBytes(
        "BB 02 00 43 00 06 00 1B FF 1F 00 06 00 16 FF 01 00 06 00 1C FF 01 00 06 00 25 FF 00 "
        "00 06 00 1D FF 00 00 09 00 1E FF 96 69 96 69 00 0D 00 1F FF 31 32 33 34 35 36 37 38 "
        "00 06 00 20 FF 01 00 09 00 21 FF 00 00 03 E8 55");
    EXPECT_EQ(wire(TypicalRequest(RfBoard::Transmitter)), expected);
    EXPECT_EQ(expected.size(), 72u);
}

TEST(RfRequests, ReceiverWriteTakesTheControlsAndSendsFFForUnselectedLists) {
    // On fresh settings, unselected lists send FF, unchecked checks send 00 and the empty code
    // edits send 00 00.
    ReceiverSettings s;
    // Before any query: every list unselected, checks clear, edits empty.
    EXPECT_EQ(wire(ApplyRequest(s)),
              hexBytes("BB 02 00 49 00 06 00 03 FF FF 00 06 00 22 FF FF 00 06 00 23 FF FF 00 06 00 1B FF FF "
                       "00 06 00 16 FF 00 00 06 00 1C FF FF 00 06 00 25 FF 00 00 06 00 1D FF FF "
                       "00 07 00 1E FF 00 00 00 06 01 10 FF 00 00 06 01 11 FF 00 00 06 01 12 FF 00 55"));
    // Each selection lands on one item of the expected bytes. Work mode 1 goes to 0003 as 01, and
    // on time 3 goes to 0022 as 03. Rate entry 6 goes to 001B as its written value 3.
    ASSERT_TRUE(s.setIndex(CTL_RX_WORK_MODE, 1));
    ASSERT_TRUE(s.setIndex(CTL_RX_ON_TIME, 3));
    ASSERT_TRUE(s.setIndex(CTL_RX_OFF_TIME, 0));
    ASSERT_TRUE(s.setIndex(CTL_RX_RATE, 6));  // "7K"
    ASSERT_TRUE(s.setIndex(CTL_RX_MANCHESTER, 1));
    ASSERT_TRUE(s.setIndex(CTL_RX_EDGE_CODING, 0));
    ASSERT_TRUE(s.setIndex(CTL_RX_DOUBLE_WAKEUP, 1));
    ASSERT_TRUE(s.setIndex(CTL_RX_CODE_LENGTH, 1));
    // Bare "96" still reads as hex 0x96, the same as the prefixed "0x69" beside it.
    ASSERT_TRUE(s.setText(CTL_RX_CODE_VALUE, "96"));
    ASSERT_TRUE(s.setText(CTL_RX_CODE_VALUE + 1, "0x69"));
    ASSERT_TRUE(s.setIndex(CTL_RX_CH2_ENABLE, 1));
    ASSERT_TRUE(s.setText(CTL_RX_DATA, "0x12"));  // read-only: never written
    // The data text set above does not appear: item 001F is absent from the sent bytes.
    const Bytes sent = wire(ApplyRequest(s));
    EXPECT_EQ(sent, hexBytes("BB 02 00 49 00 06 00 03 FF 01 00 06 00 22 FF 03 00 06 00 23 FF 00 00 06 00 1B FF 03 "
                             "00 06 00 16 FF 01 00 06 00 1C FF 00 00 06 00 25 FF 01 00 06 00 1D FF 01 "
                             "00 07 00 1E FF 96 69 00 06 01 10 FF 00 00 06 01 11 FF 01 00 06 01 12 FF 00 55"));
    // 78 = 4 + 73 + 1, the same length as the receiver's typical request.
    EXPECT_EQ(sent.size(), 78u);
}

TEST(RfRequests, TransmitterWriteSendsHiddenCodeEditsAndThePeriodAsSigned32) {
    TransmitterSettings s;
    ASSERT_TRUE(s.setIndex(CTL_TX_RATE, 0));
    ASSERT_TRUE(s.setIndex(CTL_TX_CODE_LENGTH, 0));  // "16bit": edits 1011 and 1012 hidden, still sent
    // Prefixed, bare and single-digit texts each read as one byte, giving 96 69 FF 00 in item
    // 001E.
    const char* code[] = {"0x96", "69", "0xFF", "0"};
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(s.setText(CTL_TX_CODE_VALUE + k, code[k]));
    // The eight data edits get "0x31" through "0x38".
    for (int k = 0; k < 8; ++k) ASSERT_TRUE(s.setText(CTL_TX_DATA + k, "0x3" + std::to_string(k + 1)));
    ASSERT_TRUE(s.setIndex(CTL_TX_BUZZER, 1));
    // The period is sent as a signed 32-bit value, so "-1" goes out as FF FF FF FF.
    ASSERT_TRUE(s.setText(CTL_TX_CYCLE_PERIOD, "-1"));
    // Edge coding was never selected, so item 001C sends FF. Unchecked Manchester (0016) and
    // double wakeup (0025) send 00.
    EXPECT_EQ(wire(ApplyRequest(s)),
              hexBytes("BB 02 00 43 00 06 00 1B FF 1F 00 06 00 16 FF 00 00 06 00 1C FF FF 00 06 00 25 FF 00 "
                       "00 06 00 1D FF 00 00 09 00 1E FF 96 69 FF 00 00 0D 00 1F FF 31 32 33 34 35 36 37 38 "
                       "00 06 00 20 FF 01 00 09 00 21 FF FF FF FF FF 55"));
}

// ---- Rate table ----

TEST(RfRateTable, WrittenValuesPerEntry) {
    // Entries 6 and 7 both write 3.
    const uint8_t written[] = {31, 15, 9, 7, 5, 4, 3, 3};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(RateValueOfIndex(i), written[i]) << "entry " << i;
    // An index outside the table, such as -1 for an unselected list, writes FF.
    EXPECT_EQ(RateValueOfIndex(-1), 0xFF);
}

TEST(RfRateTable, ReplyValuesSelectTheirEntry) {
    // Every reply byte is checked. A byte selects the entry with the smallest written value not
    // below it, taking the later of two equal entries. For example, 12 → 15 → entry 1, and 3 →
    // entry 7 rather than 6. Bytes 0 to 2 and 32 upward select nothing, which is -1.
    for (int v = 0; v < 256; ++v) {
        int expected = -1;
        if (v >= 16 && v <= 31) {
            expected = 0;
        } else if (v >= 10 && v <= 15) {
            expected = 1;
        } else if (v == 8 || v == 9) {
            expected = 2;
        } else if (v == 6 || v == 7) {
            expected = 3;
        } else if (v == 5) {
            expected = 4;
        } else if (v == 4) {
            expected = 5;
        } else if (v == 3) {
            expected = 7;  // "8K"; "7K" is never read back
        }
        EXPECT_EQ(RateIndexOfValue(static_cast<uint8_t>(v)), expected) << "value " << v;
    }
}

// ---- Text rules ----

struct HexCase {
    // The text typed into a code or data edit, and the byte it is expected to read as.
    const char* text;
    uint8_t value;
};
// gtest prints a case as its quoted text in failure output, instead of as raw struct bytes.
void PrintTo(const HexCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
class RfHexText : public ::testing::TestWithParam<HexCase> {};
// The cases fix these rules. Reading stops at the first non-hex character ("12g4" → 0x12), and
// only the low eight bits are kept ("0x123" → 0x23). Text with no digits gives 0, while the
// overlong "123456789" and the negative "-1" both give 0xFF.
TEST_P(RfHexText, ReadsLikeTheStandardConversionKeptToEightBits) {
    EXPECT_EQ(HexTextByte(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}
// The case's text spelled as a test name: "  -1" gives Text_SpaceSpaceMinus1.
std::string TextCaseName(const char* text) {
    // gtest needs a non-empty name made of letters, digits and underscores. So empty text gets its
    // own name, and spaces and signs are spelled out. Texts that differ only in characters mapped
    // to "_" would collide.
    if (*text == '\0') return "Empty";
    std::string name = "Text_";
    for (const char* c = text; *c; ++c) {
        const bool alnum = (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z');
        name += alnum ? std::string(1, *c) : *c == ' ' ? "Space" : *c == '-' ? "Minus" : *c == '+' ? "Plus" : "_";
    }
    return name;
}
// The lambda names each instance from its text, for example "0X0a" becomes Text_0X0a.
INSTANTIATE_TEST_SUITE_P(Texts, RfHexText,
                         ::testing::Values(HexCase{"96", 0x96}, HexCase{"0x69", 0x69}, HexCase{"0X0a", 0x0A},
                                           HexCase{"  7f", 0x7F}, HexCase{"0x1FF", 0xFF}, HexCase{"0x123", 0x23},
                                           HexCase{"", 0}, HexCase{"zz", 0}, HexCase{"0x", 0},
                                           HexCase{"12g4", 0x12}, HexCase{"123456789", 0xFF},
                                           HexCase{"-1", 0xFF}, HexCase{"0xzz", 0}),
                         [](const auto& p) { return TextCaseName(p.param.text); });

struct DecimalCase {
    const char* text;
    int32_t value;
};
void PrintTo(const DecimalCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
class RfDecimalText : public ::testing::TestWithParam<DecimalCase> {};
// The cases show these rules: leading spaces and a sign are taken, trailing junk is ignored ("+7x"
// → 7), and values beyond 32 bits clamp to INT32_MAX or INT32_MIN.
TEST_P(RfDecimalText, ReadsLikeTheStandardConversionClampedTo32Bits) {
    EXPECT_EQ(DecimalTextValue(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}
INSTANTIATE_TEST_SUITE_P(Texts, RfDecimalText,
                         ::testing::Values(DecimalCase{"1000", 1000}, DecimalCase{"250", 250}, DecimalCase{"", 0},
                                           DecimalCase{"abc", 0}, DecimalCase{" -1", -1}, DecimalCase{"+7x", 7},
                                           DecimalCase{"99999999999", 2147483647},
                                           DecimalCase{"-99999999999", -2147483647 - 1},
                                           DecimalCase{"2147483648", 2147483647}),
                         [](const auto& p) { return TextCaseName(p.param.text); });

TEST(RfTexts, BytesShowAsTwoUpperCaseDigits) {
    // ByteToHex gives exactly two uppercase digits, and ByteText adds the 0x prefix to the same
    // digits.
    EXPECT_EQ(ByteToHex(0x0A), "0A");
    EXPECT_EQ(ByteToHex(0xFF), "FF");
    EXPECT_EQ(ByteText(0x0A), "0x0A");
    EXPECT_EQ(ByteText(0), "0x00");
}

TEST(RfTexts, CyclePeriodShowsTheSignedValueThatWritesTheSameBytes) {
    struct Case {
        std::vector<uint8_t> data;
        const char* shown;
    };
    // Four bytes read as a big-endian signed 32-bit value. 00 01 11 70 is 0x11170 = 70000, and 80
    // 00 00 00 is INT32_MIN. Shorter data reads unsigned, so FF FF shows 65535, not -1.
    for (const Case& c : {Case{{0x00, 0x00, 0x03, 0xE8}, "1000"}, Case{{0x00, 0x01, 0x11, 0x70}, "70000"},
                          Case{{0xFF, 0xFF, 0xFF, 0xFF}, "-1"}, Case{{0x80, 0x00, 0x00, 0x00}, "-2147483648"},
                          Case{{0x7F, 0xFF, 0xFF, 0xFF}, "2147483647"}, Case{{0x05}, "5"}, Case{{0xFF, 0xFF}, "65535"}}) {
        EXPECT_EQ(PeriodText(c.data.data(), c.data.size()), c.shown);
        // Only four-byte cases are written back, because the period row encodes four bytes.
        if (c.data.size() != 4) continue;
        TransmitterSettings s;
        ASSERT_TRUE(s.setText(CTL_TX_CYCLE_PERIOD, c.shown));
        // Typing the shown text back into the edit must encode to the very bytes it came from.
        EXPECT_EQ(EncodeRow(*RowOfKey(s.table(), "cycle_period"), s), c.data) << c.shown;
    }
}

TEST(RfTexts, StrictReadersTakeWhatTheEditsTake) {
    struct Case {
        const char* text;
        TextCheck hex;
        TextCheck period;
    };
    // Partial marks a prefix that typing can still complete, such as "", "0x" for hex or "-" for
    // the period.
    constexpr auto I = TextCheck::Invalid, P = TextCheck::Partial, C = TextCheck::Complete;
    // Hex takes one or two digits with an optional 0x or 0X prefix. The period takes signed
    // decimal within int32. Both reject spaces and exponents.
    for (const Case& c : {Case{"", P, P}, Case{"0x", P, I}, Case{"0X", P, I}, Case{"-", I, P}, Case{"+", I, P},
                          Case{"0", C, C}, Case{"0x0a", C, I}, Case{"FF", C, I}, Case{"96", C, C},
                          Case{"0x1FF", I, I}, Case{"123", I, C}, Case{"ZZ", I, I}, Case{" 5", I, I},
                          Case{"5 ", I, I}, Case{"-1", I, C}, Case{"2147483647", I, C}, Case{"2147483648", I, I},
                          Case{"-2147483648", I, C}, Case{"-2147483649", I, I}, Case{"1e3", I, I}}) {
        EXPECT_EQ(CheckHexByteText(c.text), c.hex) << '"' << c.text << '"';
        EXPECT_EQ(CheckPeriodText(c.text), c.period) << '"' << c.text << '"';
        // A strict reader returns a value exactly when its check says Complete.
        EXPECT_EQ(ReadHexByte(c.text).has_value(), c.hex == C) << c.text;
        EXPECT_EQ(ReadPeriod(c.text).has_value(), c.period == C) << c.text;
    }
    EXPECT_EQ(ReadHexByte("0x0a"), 0x0A);
    EXPECT_EQ(ReadHexByte("96"), 0x96);
    EXPECT_EQ(ReadPeriod("-2147483648"), INT32_MIN);
    // ReadRawHex takes a non-empty, even count of bare hex digits with no prefix. RawHexText
    // writes them back without separators.
    EXPECT_EQ(ReadRawHex("00011170"), (std::vector<uint8_t>{0x00, 0x01, 0x11, 0x70}));
    EXPECT_EQ(ReadRawHex("0a"), std::vector<uint8_t>{0x0A});
    for (const char* bad : {"", "0", "0x0A", "GG", "0A0"}) EXPECT_FALSE(ReadRawHex(bad).has_value()) << bad;
    const uint8_t bytes[] = {0x00, 0x01, 0x11, 0x70};
    EXPECT_EQ(RawHexText(bytes, 4), "00011170");
}

TEST(RfTexts, UnreadableEditsAreNamedAndRefusedItemsListed) {
    TransmitterSettings tx;
    // A fresh transmitter page has an empty first code edit, so that edit is the first one named.
    EXPECT_EQ(UnreadableEditMessage(tx), "请输入对码值(hex)第1项！");
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(tx.setText(CTL_TX_CODE_VALUE + k, "0x1" + std::to_string(k)));
    for (int k = 0; k < 7; ++k) ASSERT_TRUE(tx.setText(CTL_TX_DATA + k, "1"));
    // Edits are checked in the order code values, data, then cycle period, and the message names
    // the first unreadable one.
    EXPECT_EQ(UnreadableEditMessage(tx), "请输入数据(hex)第8项！");
    // "0x" is only partial, so the same edit is still named.
    ASSERT_TRUE(tx.setText(CTL_TX_DATA + 7, "0x"));
    EXPECT_EQ(UnreadableEditMessage(tx), "请输入数据(hex)第8项！");
    ASSERT_TRUE(tx.setText(CTL_TX_DATA + 7, "0x8"));
    EXPECT_EQ(UnreadableEditMessage(tx), "请输入循环周期(ms)！");
    // A lone "-" is partial for the period, so the period stays unreadable.
    ASSERT_TRUE(tx.setText(CTL_TX_CYCLE_PERIOD, "-"));
    EXPECT_EQ(UnreadableEditMessage(tx), "请输入循环周期(ms)！");
    ASSERT_TRUE(tx.setText(CTL_TX_CYCLE_PERIOD, "-5"));
    EXPECT_EQ(UnreadableEditMessage(tx), "");  // lists without a selection still send 0xFF

    ReceiverSettings rx;  // read-only edits are never asked for
    ASSERT_TRUE(rx.setText(CTL_RX_CODE_VALUE, "1"));
    ASSERT_TRUE(rx.setText(CTL_RX_CODE_VALUE + 1, "2"));
    EXPECT_EQ(UnreadableEditMessage(rx), "");
    ASSERT_TRUE(rx.setIndex(CTL_RX_WORK_MODE, 1));  // the on-time label reads "扫描周期" now
    // The refused items follow a header line, joined by "、" and named by their current labels. An
    // item without a label on this page falls back to its constant name or "item" plus its number.
    // The repeated ITEM_ON_TIME appears once.
    EXPECT_EQ(RefusedMessage(rx, PageOperation::Query, {ITEM_ON_TIME, ITEM_CH1_RSSI, ITEM_DATA, ITEM_BUZZER, 999, ITEM_ON_TIME}),
              "查询失败，请重试！\n扫描周期、通道一RSSI、数据(hex)、ITEM_BUZZER、item 999");
    // With no items, only the operation's header line remains.
    EXPECT_EQ(RefusedMessage(rx, PageOperation::Typical, {}), "默认值设置失败，请重试！");
}

// ---- Replies onto the state ----

// Applies every item of a reply; returns whether one failed.
bool applyReply(const kv::serial::S_ProtocolFrameDef& reply, PageSettings& state) {
    // The flag starts false, so a reply with no items reports no failure.
    bool failed = false;
    for (const auto& item : reply.items) ApplyReplyItem(item, state, failed);
    return failed;
}

struct OutOfRangeCase {
    const char* name;
    RfBoard board;
    uint16_t item;
    uint8_t value;
    int control;
};
void PrintTo(const OutOfRangeCase& c, std::ostream* os) { *os << c.name; }
class RfReplyOutOfRange : public ::testing::TestWithParam<OutOfRangeCase> {};
TEST_P(RfReplyOutOfRange, LeavesTheListAsItWas) {
    const OutOfRangeCase& c = GetParam();
    PageSettings state(c.board);
    // Entry 1 is selected first, so a reply that cleared or replaced the list would show as a
    // change.
    ASSERT_TRUE(state.setIndex(c.control, 1));
    const PageSettings before = state;
    // An out-of-range byte is ignored rather than counted as a failure.
    EXPECT_FALSE(applyReply(replyFrame(kv::serial::CMD_READ, {{c.item, {c.value}}}), state));
    EXPECT_EQ(state, before);
}
INSTANTIATE_TEST_SUITE_P(
    Lists, RfReplyOutOfRange,
    ::testing::Values(OutOfRangeCase{"WorkMode3", RfBoard::Receiver, ITEM_WORK_MODE, 3, CTL_RX_WORK_MODE},
                      OutOfRangeCase{"OnTime4", RfBoard::Receiver, ITEM_ON_TIME, 4, CTL_RX_ON_TIME},
                      OutOfRangeCase{"OffTime255", RfBoard::Receiver, ITEM_OFF_TIME, 255, CTL_RX_OFF_TIME},
                      OutOfRangeCase{"RxRate0", RfBoard::Receiver, ITEM_RATE, 0, CTL_RX_RATE},
                      OutOfRangeCase{"RxRate2", RfBoard::Receiver, ITEM_RATE, 2, CTL_RX_RATE},
                      OutOfRangeCase{"RxRate40", RfBoard::Receiver, ITEM_RATE, 40, CTL_RX_RATE},
                      OutOfRangeCase{"TxRate32", RfBoard::Transmitter, ITEM_RATE, 32, CTL_TX_RATE},
                      OutOfRangeCase{"TxRate1", RfBoard::Transmitter, ITEM_RATE, 1, CTL_TX_RATE}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RfReplies, RateThreeSelectsEightK) {
    ReceiverSettings s;
    // Byte 3 is written by both 7K and 8K, and the later entry wins.
    applyReply(replyFrame(kv::serial::CMD_READ, {{ITEM_RATE, {3}}}), s);
    EXPECT_EQ(ShownText(s, CTL_RX_RATE), "8K");
}

TEST(RfReplies, ShortCodeAndDataItemsFillOnlyWhatTheyCarry) {
    ReceiverSettings rx;
    // setText takes any text. "keep" marks an edit that the reply must leave alone.
    ASSERT_TRUE(rx.setText(CTL_RX_CODE_VALUE + 1, "keep"));
    for (int k = 0; k < 8; ++k) ASSERT_TRUE(rx.setText(CTL_RX_DATA + k, "old"));
    // One code byte and three data bytes fill only the first one and the first three edits.
    applyReply(replyFrame(kv::serial::CMD_READ, {{ITEM_CODE_VALUE, {0x96}}, {ITEM_DATA, {0x01, 0x0A, 0xFF}}}), rx);
    EXPECT_EQ(rx.text(CTL_RX_CODE_VALUE), "0x96");
    EXPECT_EQ(rx.text(CTL_RX_CODE_VALUE + 1), "keep");
    EXPECT_EQ(rx.text(CTL_RX_DATA), "0x01");
    EXPECT_EQ(rx.text(CTL_RX_DATA + 1), "0x0A");
    EXPECT_EQ(rx.text(CTL_RX_DATA + 2), "0xFF");
    for (int k = 3; k < 8; ++k) EXPECT_EQ(rx.text(CTL_RX_DATA + k), "old");

    TransmitterSettings tx;
    applyReply(replyFrame(kv::serial::CMD_READ, {{ITEM_CODE_VALUE, {1, 2, 3}}}), tx);
    EXPECT_EQ(tx.text(CTL_TX_CODE_VALUE + 2), "0x03");
    // The fourth transmitter code edit had no byte in the reply, so it stays empty.
    EXPECT_EQ(tx.text(CTL_TX_CODE_VALUE + 3), "");
}

TEST(RfReplies, EdgeCodingReadsOppositeOnTheTwoPages) {
    ReceiverSettings rx;
    TransmitterSettings tx;
    // The same byte is shown as opposite texts on the receiver and transmitter pages.
    const auto zero = replyFrame(kv::serial::CMD_READ, {{ITEM_EDGE_CODING, {0}}});
    applyReply(zero, rx);
    applyReply(zero, tx);
    EXPECT_EQ(ShownText(rx, CTL_RX_EDGE_CODING), "上升沿为0，下降沿为1");
    EXPECT_EQ(ShownText(tx, CTL_TX_EDGE_CODING), "上升沿为1，下降沿为0");
    // A nonzero byte such as 7 flips both pages to the other text.
    const auto seven = replyFrame(kv::serial::CMD_READ, {{ITEM_EDGE_CODING, {7}}});
    applyReply(seven, rx);
    applyReply(seven, tx);
    EXPECT_EQ(ShownText(rx, CTL_RX_EDGE_CODING), "上升沿为1，下降沿为0");
    EXPECT_EQ(ShownText(tx, CTL_TX_EDGE_CODING), "上升沿为0，下降沿为1");
}

TEST(RfReplies, RefusedItemsFailAndChangeNothingWhileTheOthersShow) {
    ReceiverSettings s;
    // Status 2 on the rate item marks the reply failed and leaves the rate unselected. The other
    // items still apply, even in a write reply. The off-time item has no data.
    const bool failed = applyReply(
        replyFrame(kv::serial::CMD_WRITE,
                   {{ITEM_WORK_MODE, {2}}, {ITEM_RATE, {31}, 2}, {ITEM_CH1_ENABLE, {1}}, {ITEM_OFF_TIME, {}}}),
        s);
    EXPECT_TRUE(failed);
    EXPECT_EQ(s.index(CTL_RX_WORK_MODE), 2);
    EXPECT_EQ(s.index(CTL_RX_RATE), -1);
    EXPECT_EQ(s.index(CTL_RX_CH1_ENABLE), 1);
    EXPECT_EQ(s.index(CTL_RX_OFF_TIME), -1);  // no data: nothing
}

TEST(RfReplies, ItemsOfTheOtherBoardOrTheTypeChangeNothing) {
    ReceiverSettings rx;
    const ReceiverSettings fresh;
    // Items that have no control on this page are skipped without failing.
    EXPECT_FALSE(applyReply(replyFrame(kv::serial::CMD_READ,
                                       {{ITEM_DEVICE_TYPE, {4}}, {ITEM_BUZZER, {1}}, {ITEM_CYCLE_PERIOD, {0, 0, 3, 0xE8}}}),
                            rx));
    EXPECT_EQ(rx, fresh);
    TransmitterSettings tx;
    const TransmitterSettings freshTx;
    applyReply(replyFrame(kv::serial::CMD_READ, {{ITEM_WORK_MODE, {1}}, {ITEM_CH1_RSSI, {0x40}}}), tx);
    EXPECT_EQ(tx, freshTx);
}

TEST(RfReplies, TransmitterDoubleWakeupTouchesNothingElse) {
    TransmitterSettings s;
    std::vector<int> changed;
    bool failed = false;
    // ApplyReplyItem returns the controls it changed, which here is only the double wakeup check.
    for (const auto& item : replyFrame(kv::serial::CMD_READ, {{ITEM_DOUBLE_WAKEUP, {1}}}).items)
        changed = ApplyReplyItem(item, s, failed);
    EXPECT_EQ(changed, std::vector<int>{CTL_TX_DOUBLE_WAKEUP});
    EXPECT_EQ(s.index(CTL_TX_CODE_LENGTH), -1);
}

// ---- Visibility and enabling ----

TEST(RfRules, WorkModeShowsOnAndOffTime) {
    struct Row {
        int mode;
        bool onShown, offShown;
        const char* onLabel;
    };
    // Mode -1 stands for no selection; only mode 1 renames the on-time label.
    const Row rows[] = {{-1, true, true, "开启时间"},
                        {0, false, false, "开启时间"},
                        {1, true, false, "扫描周期"},
                        {2, true, true, "开启时间"}};
    for (const Row& r : rows) {
        ReceiverSettings s;
        if (r.mode >= 0) {
            ASSERT_TRUE(s.setIndex(CTL_RX_WORK_MODE, r.mode));
        }
        // Each label is shown or hidden together with its list.
        EXPECT_EQ(IsControlVisible(s, CTL_RX_ON_TIME_LABEL), r.onShown) << r.mode;
        EXPECT_EQ(IsControlVisible(s, CTL_RX_ON_TIME), r.onShown) << r.mode;
        EXPECT_EQ(IsControlVisible(s, CTL_RX_OFF_TIME_LABEL), r.offShown) << r.mode;
        EXPECT_EQ(IsControlVisible(s, CTL_RX_OFF_TIME), r.offShown) << r.mode;
        EXPECT_EQ(LabelText(s, CTL_RX_ON_TIME_LABEL), r.onLabel) << r.mode;
        EXPECT_EQ(LabelText(s, CTL_RX_OFF_TIME_LABEL), "关闭时间");
    }
}

TEST(RfRules, QueryReplyWithOnlyWorkModeOneShowsScanPeriod) {
    ReceiverSettings s;
    // A reply carrying only the work mode sets the label and visibility, and leaves every other
    // list unselected.
    applyReply(replyFrame(kv::serial::CMD_READ, {{ITEM_WORK_MODE, {1}}}), s);
    EXPECT_EQ(ShownText(s, CTL_RX_WORK_MODE), "轮询扫描模式");
    EXPECT_EQ(LabelText(s, CTL_RX_ON_TIME_LABEL), "扫描周期");
    EXPECT_TRUE(IsControlVisible(s, CTL_RX_ON_TIME));
    EXPECT_FALSE(IsControlVisible(s, CTL_RX_OFF_TIME));
    EXPECT_EQ(s.index(CTL_RX_RATE), -1);
}

TEST(RfRules, CodeLengthShowsTheLastTwoTransmitterEdits) {
    TransmitterSettings s;
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(IsControlVisible(s, CTL_TX_CODE_VALUE + k));
    // Code length 0 hides the last two of the four transmitter code edits.
    applyReply(replyFrame(kv::serial::CMD_READ, {{ITEM_CODE_LENGTH, {0}}}), s);
    EXPECT_TRUE(IsControlVisible(s, CTL_TX_CODE_VALUE));
    EXPECT_TRUE(IsControlVisible(s, CTL_TX_CODE_VALUE + 1));
    EXPECT_FALSE(IsControlVisible(s, CTL_TX_CODE_VALUE + 2));
    EXPECT_FALSE(IsControlVisible(s, CTL_TX_CODE_VALUE + 3));
    applyReply(replyFrame(kv::serial::CMD_READ, {{ITEM_CODE_LENGTH, {1}}}), s);
    // Byte 1 selects "32bit", and all four edits show again.
    EXPECT_EQ(ShownText(s, CTL_TX_CODE_LENGTH), "32bit");
    EXPECT_TRUE(IsControlVisible(s, CTL_TX_CODE_VALUE + 3));
    // The receiver has no such rule.
    ReceiverSettings rx;
    applyReply(replyFrame(kv::serial::CMD_READ, {{ITEM_CODE_LENGTH, {0}}}), rx);
    EXPECT_TRUE(IsControlVisible(rx, CTL_RX_CODE_VALUE + 1));
}

TEST(RfRules, ManchesterEnablesEdgeCodingOnBothPagesOnceSet) {
    for (RfBoard board : {RfBoard::Receiver, RfBoard::Transmitter}) {
        PageSettings s(board);
        const int check = board == RfBoard::Receiver ? CTL_RX_MANCHESTER : CTL_TX_MANCHESTER;
        const int list = board == RfBoard::Receiver ? CTL_RX_EDGE_CODING : CTL_TX_EDGE_CODING;
        EXPECT_TRUE(IsControlEnabled(s, list));  // at start everything is enabled
        // A reply of 0 unchecks Manchester and disables edge coding until the check is set.
        applyReply(replyFrame(kv::serial::CMD_READ, {{ITEM_MANCHESTER, {0}}}), s);
        EXPECT_FALSE(IsControlEnabled(s, list));
        ASSERT_TRUE(s.setIndex(check, 1));
        EXPECT_TRUE(IsControlEnabled(s, list));
    }
}

TEST(RfPageSettings, RefusesValuesNoControlCanHold) {
    ReceiverSettings s;
    // Each refusal covers one case: an index out of range, a check beyond 1, an index on an edit,
    // text on a list, or another page's control.
    EXPECT_FALSE(s.setIndex(CTL_RX_WORK_MODE, 3));
    EXPECT_FALSE(s.setIndex(CTL_RX_WORK_MODE, -2));
    EXPECT_FALSE(s.setIndex(CTL_RX_MANCHESTER, 2));
    EXPECT_FALSE(s.setIndex(CTL_RX_CODE_VALUE, 0));
    EXPECT_FALSE(s.setText(CTL_RX_RATE, "1K"));
    EXPECT_FALSE(s.setIndex(CTL_TX_RATE, 0));  // the other page's control
    // Refused calls leave the settings equal to fresh ones.
    EXPECT_EQ(s, ReceiverSettings());
}

TEST(RfWriteBack, ListsTheSettingsAnsweredWithOtherBytes) {
    const auto request = TypicalRequest(RfBoard::Transmitter);
    const auto reply = replyFrame(kv::serial::CMD_WRITE, {{ITEM_RATE, {31}},
                                                          {ITEM_CYCLE_PERIOD, {0, 0, 0x03, 0xE7}},
                                                          {ITEM_BUZZER, {1}, 2},
                                                          {ITEM_CODE_VALUE, {0x96, 0x69}}});
    // Mismatches follow the reply's order. The request carries code value first, yet cycle_period
    // (sent 03E8, answered 03E7) comes first. The rate answered 31 matches the sent 1F, and the
    // buzzer answered the 01 it was sent, so neither is listed.
    const auto mismatches = CompareWriteBack(RfBoard::Transmitter, request, reply);
    ASSERT_EQ(mismatches.size(), 2u);
    EXPECT_EQ(mismatches[0].key, "cycle_period");
    EXPECT_EQ(mismatches[0].answered, (Bytes{0, 0, 0x03, 0xE7}));
    EXPECT_EQ(mismatches[1].key, "code_value");
    // Only two of the four sent code bytes came back, which counts as a mismatch.
    EXPECT_EQ(mismatches[1].sent, (Bytes{0x96, 0x69, 0x96, 0x69}));
}

}  // namespace
}  // namespace kv::rf
