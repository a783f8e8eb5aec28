// What the KV3040 RF boards understand: their item identifiers with the data
// each carries, the device types, and how a byte is shown on the pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::rf {

constexpr uint16_t ITEM_DEVICE_TYPE = 1;
constexpr uint16_t ITEM_WORK_MODE = 3;
constexpr uint16_t ITEM_MANCHESTER = 22;
constexpr uint16_t ITEM_RATE = 27;
constexpr uint16_t ITEM_EDGE_CODING = 28;
constexpr uint16_t ITEM_CODE_LENGTH = 29;
constexpr uint16_t ITEM_CODE_VALUE = 30;
constexpr uint16_t ITEM_DATA = 31;
constexpr uint16_t ITEM_BUZZER = 32;
constexpr uint16_t ITEM_CYCLE_PERIOD = 33;
constexpr uint16_t ITEM_ON_TIME = 34;
constexpr uint16_t ITEM_OFF_TIME = 35;
constexpr uint16_t ITEM_DOUBLE_WAKEUP = 37;
constexpr uint16_t ITEM_CH1_ENABLE = 272;
constexpr uint16_t ITEM_CH2_ENABLE = 273;
constexpr uint16_t ITEM_CH3_ENABLE = 274;
constexpr uint16_t ITEM_CH1_RSSI = 288;
constexpr uint16_t ITEM_CH2_RSSI = 289;
constexpr uint16_t ITEM_CH3_RSSI = 290;

constexpr uint8_t DEVICE_TRANSMITTER = 3;
constexpr uint8_t DEVICE_RECEIVER = 4;
constexpr uint8_t DEVICE_UNKNOWN = 0xFF;

// The two boards; each has a settings page of its own.
enum class RfBoard { Transmitter, Receiver };

// Which boards carry an item.
enum BoardMask : uint8_t { ON_TRANSMITTER = 1, ON_RECEIVER = 2, ON_BOTH = 3 };

struct RfItem {
    uint16_t identifier;
    std::string_view name;   // "ITEM_RATE"
    uint8_t transmitterWidth;  // data bytes on the transmitter, 0: not there
    uint8_t receiverWidth;     // data bytes on the receiver, 0: not there
};

// Every item of the boards, in identifier order.
std::span<const RfItem> RfItems();
// The row of an identifier, or nullptr.
const RfItem* FindRfItem(uint16_t identifier);

// The board of a device type: 3 transmitter, 4 receiver, anything else none.
std::optional<RfBoard> BoardOfDeviceType(uint8_t deviceType);
// "transmitter" / "receiver".
std::string_view BoardName(RfBoard board);

// A byte as two upper-case hex digits, high nibble first ("0A").
std::string ByteToHex(uint8_t value);
// As the pages show a byte: "0x" and ByteToHex ("0x0A").
std::string ByteText(uint8_t value);

// The hex edits' text as the standard string-to-unsigned conversion in base
// 16 reads it (leading blanks, optional sign, optional "0x", up to the first
// non-hex character; empty or unreadable 0; beyond 32 bits the largest
// 32-bit value), kept to its low 8 bits: "0x1FF" gives 0xFF, "96" 0x96.
// Only for texts that bypassed the edits' checks; the page refuses those.
uint8_t HexTextByte(std::string_view text);
// The cycle-period text as the standard string-to-integer conversion reads it
// (leading blanks, optional sign, digits up to the first other character;
// empty or unreadable 0; outside the signed 32-bit range the nearest limit).
int32_t DecimalTextValue(std::string_view text);

// What an edit takes, as its validator and the command line judge a text:
// Complete reads whole as a value, Partial can still become one by typing
// more (empty, "0x", "-"), Invalid cannot.
enum class TextCheck { Invalid, Partial, Complete };
// A hex edit: an optional "0x" or "0X" and one or two hex digits.
TextCheck CheckHexByteText(std::string_view text);
std::optional<uint8_t> ReadHexByte(std::string_view text);
// The cycle period: an optional sign and decimal digits within the signed
// 32-bit range.
TextCheck CheckPeriodText(std::string_view text);
std::optional<int32_t> ReadPeriod(std::string_view text);

// The cycle period as the page shows a reply: the data bytes as one
// big-endian number kept to its low 32 bits, as the signed decimal that
// writes back the same four bytes (00 01 11 70 shows 70000, FF FF FF FF -1).
std::string PeriodText(const uint8_t* data, size_t count);

// Raw item data as profiles carry it: upper-case hex digits, two per byte
// ("00011170"); read back case-blind, 1 to MAX_RAW_BYTES bytes.
constexpr size_t MAX_RAW_BYTES = 64;
std::string RawHexText(const uint8_t* data, size_t count);
std::optional<std::vector<uint8_t>> ReadRawHex(std::string_view text);

}  // namespace kv::rf
