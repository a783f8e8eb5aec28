/*
 * Holds the table of every item the two boards know, and the text conversions the pages use.
 * Lenient readers (HexTextByte, DecimalTextValue) read text the way the standard conversions do.
 * Strict checkers judge an edit's text Complete, Partial or Invalid, and the strict readers are
 * built on them. Writers turn reply data into hex or decimal text. A strict reader returns nothing
 * unless its checker says Complete, so callers can try it first and fall back to a lenient reader.
 * Nothing here keeps state; FindRfItem scans the constant table.
 */
#include "rfconfig/engine/rf_items.h"
#include "common/base/hex_text.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <limits>

namespace kv::rf {

namespace {

// Each row gives the data width on the transmitter, then on the receiver; 0 marks an item that
// board lacks. So ITEM_BUZZER and ITEM_CYCLE_PERIOD are transmitter-only, and the work mode,
// timing, channel and RSSI items receiver-only. ITEM_CODE_VALUE carries 4 bytes on the transmitter
// and 2 on the receiver.
constexpr std::array<RfItem, 19> ITEMS{{
    {ITEM_DEVICE_TYPE, "ITEM_DEVICE_TYPE", 1, 1},
    {ITEM_WORK_MODE, "ITEM_WORK_MODE", 0, 1},
    {ITEM_MANCHESTER, "ITEM_MANCHESTER", 1, 1},
    {ITEM_RATE, "ITEM_RATE", 1, 1},
    {ITEM_EDGE_CODING, "ITEM_EDGE_CODING", 1, 1},
    {ITEM_CODE_LENGTH, "ITEM_CODE_LENGTH", 1, 1},
    {ITEM_CODE_VALUE, "ITEM_CODE_VALUE", 4, 2},
    {ITEM_DATA, "ITEM_DATA", 8, 8},
    {ITEM_BUZZER, "ITEM_BUZZER", 1, 0},
    {ITEM_CYCLE_PERIOD, "ITEM_CYCLE_PERIOD", 4, 0},
    {ITEM_ON_TIME, "ITEM_ON_TIME", 0, 1},
    {ITEM_OFF_TIME, "ITEM_OFF_TIME", 0, 1},
    {ITEM_DOUBLE_WAKEUP, "ITEM_DOUBLE_WAKEUP", 1, 1},
    {ITEM_CH1_ENABLE, "ITEM_CH1_ENABLE", 0, 1},
    {ITEM_CH2_ENABLE, "ITEM_CH2_ENABLE", 0, 1},
    {ITEM_CH3_ENABLE, "ITEM_CH3_ENABLE", 0, 1},
    {ITEM_CH1_RSSI, "ITEM_CH1_RSSI", 0, 1},
    {ITEM_CH2_RSSI, "ITEM_CH2_RSSI", 0, 1},
    {ITEM_CH3_RSSI, "ITEM_CH3_RSSI", 0, 1},
}};

// The six blank characters of the C locale, tested without consulting the current locale.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

constexpr int hexDigit(char c) { return kv::HexDigitValue(c); }

}  // namespace

std::span<const RfItem> RfItems() { return ITEMS; }

// Linear scan; an identifier not in the table gives nullptr.
const RfItem* FindRfItem(uint16_t identifier) {
    for (const RfItem& item : ITEMS)
        if (item.identifier == identifier) return &item;
    return nullptr;
}

std::optional<RfBoard> BoardOfDeviceType(uint8_t deviceType) {
    if (deviceType == DEVICE_TRANSMITTER) return RfBoard::Transmitter;
    if (deviceType == DEVICE_RECEIVER) return RfBoard::Receiver;
    return std::nullopt;
}

std::string_view BoardName(RfBoard board) { return board == RfBoard::Transmitter ? "transmitter" : "receiver"; }

std::string ByteToHex(uint8_t value) { return kv::HexByte(value); }

std::string ByteText(uint8_t value) { return "0x" + ByteToHex(value); }

// Leading blanks and a sign are skipped before an optional prefix, so " -1" reads 1, negates to
// 0xFFFFFFFF and gives 0xFF.
uint8_t HexTextByte(std::string_view text) {
    size_t p = 0;
    while (p < text.size() && isBlank(text[p])) ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
        negative = text[p] == '-';
        ++p;
    }
    // "0x" counts as a prefix only when a hex digit follows; otherwise the 0 is the number.
    if (p + 2 < text.size() && text[p] == '0' && (text[p + 1] == 'x' || text[p + 1] == 'X') &&
        hexDigit(text[p + 2]) >= 0)
        p += 2;
    uint64_t value = 0;
    bool any = false;
    bool overflow = false;
    for (; p < text.size() && hexDigit(text[p]) >= 0; ++p) {
        any = true;
        value = value * 16 + static_cast<uint64_t>(hexDigit(text[p]));
        if (value > std::numeric_limits<uint32_t>::max()) overflow = true;
        // Once past 32 bits the value stays pinned at the maximum, so further digits cannot wrap
        // it: "1FFFFFFFF" ends as 0xFFFFFFFF and gives 0xFF.
        if (overflow) value = std::numeric_limits<uint32_t>::max();
    }
    // No digit at all, as in "", "-" or "zz", gives 0.
    if (!any) return 0;
    uint32_t result = overflow ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(value);
    // Negation is modular; an overflowed value is not negated, so "-1FFFFFFFF" also gives 0xFF.
    if (negative && !overflow) result = static_cast<uint32_t>(0u - result);
    return static_cast<uint8_t>(result & 0xFF);
}

int32_t DecimalTextValue(std::string_view text) {
    size_t p = 0;
    while (p < text.size() && isBlank(text[p])) ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
        negative = text[p] == '-';
        ++p;
    }
    int64_t value = 0;
    // Clamping at 2^31 rather than 2^31-1 lets the negative side reach the signed minimum:
    // "-2147483649" returns -2147483648, while "2147483648" returns 2147483647.
    constexpr int64_t LIMIT = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
        value = value * 10 + (text[p] - '0');
        if (value > LIMIT) value = LIMIT;
    }
    if (negative) return static_cast<int32_t>(-value);
    return value > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                       : static_cast<int32_t>(value);
}

// No blanks or sign are accepted. "" and "0x" are Partial, "0A" and "0xA" are Complete, and
// "0x123" and "G" are Invalid.
TextCheck CheckHexByteText(std::string_view text) {
    size_t p = 0;
    if (!text.empty() && text[0] == '0' && text.size() >= 2 && (text[1] == 'x' || text[1] == 'X')) p = 2;
    const size_t digits = text.size() - p;
    for (size_t i = p; i < text.size(); ++i)
        if (hexDigit(text[i]) < 0) return TextCheck::Invalid;
    if (digits > 2) {
        // "012" is no prefix of a valid text: 0x must follow the first zero.
        return TextCheck::Invalid;
    }
    return digits == 0 ? TextCheck::Partial : TextCheck::Complete;
}

std::optional<uint8_t> ReadHexByte(std::string_view text) {
    if (CheckHexByteText(text) != TextCheck::Complete) return std::nullopt;
    // Only Complete texts get here. An x at position 1 can only follow a leading 0, since x is no
    // hex digit, so "0x7" skips two characters and reads 7.
    const size_t p = text.size() > 2 && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
    unsigned value = 0;
    for (size_t i = p; i < text.size(); ++i) value = value * 16 + unsigned(hexDigit(text[i]));
    return static_cast<uint8_t>(value);
}

// Unlike DecimalTextValue, no blanks are allowed, and digits beyond the range make the text
// Invalid rather than clamped. The limit is 2147483648 after a minus sign and 2147483647
// otherwise; a lone sign or an empty text is Partial.
TextCheck CheckPeriodText(std::string_view text) {
    size_t p = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        p = 1;
    }
    if (p == text.size()) return TextCheck::Partial;
    int64_t value = 0;
    const int64_t limit = negative ? int64_t(1) << 31 : (int64_t(1) << 31) - 1;
    for (; p < text.size(); ++p) {
        if (text[p] < '0' || text[p] > '9') return TextCheck::Invalid;
        value = value * 10 + (text[p] - '0');
        if (value > limit) return TextCheck::Invalid;
    }
    return TextCheck::Complete;
}

// A Complete text has no blanks and lies in range, so DecimalTextValue reads it without clamping.
std::optional<int32_t> ReadPeriod(std::string_view text) {
    if (CheckPeriodText(text) != TextCheck::Complete) return std::nullopt;
    return DecimalTextValue(text);
}

// Shifting the 32-bit accumulator drops the leading bytes of longer data, so 01 00 00 03 E8 shows
// 1000.
std::string PeriodText(const uint8_t* data, size_t count) {
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) value = (value << 8) | data[i];
    return std::to_string(static_cast<int32_t>(value));
}

std::string RawHexText(const uint8_t* data, size_t count) { return kv::HexBytes(data, count); }

// An empty text, an odd length, more than 128 characters or any non-hex character gives nothing;
// "0a" and "0A" both read as 0x0A.
std::optional<std::vector<uint8_t>> ReadRawHex(std::string_view text) {
    if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > MAX_RAW_BYTES) return std::nullopt;
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return bytes;
}

}  // namespace kv::rf
