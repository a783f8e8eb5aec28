// The sixteen supported chip models and the rules that differ between them:
// baud rates offered, EEPROM box, connect rate and rate switch, families that
// pass the type check, where the closing information record goes, EEPROM
// window, erase and write. Constant tables, read by everyone, written by nobody.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kv::boot {

inline constexpr const char* kSelectMcu = "Select MCU";

// How the link moves from the connect rate to the chosen rate.
enum class RateSwitch {
    A3,  // only for "115200": 0xA3 00, reopen at 115200
    AF,  // for anything but "115200": 0xAF 05 <rate LE32>, reopen at the rate
};

// Closing information record: infoAddress = F - addressValue (fromFlashEnd) or
// addressValue; entryBase = (E if addEntrance) + baseValue. F = 8192 << code,
// E = the code image's entrance.
struct InfoRecordRule {
    bool fromFlashEnd;
    uint32_t addressValue;
    bool addEntrance;
    uint32_t baseValue;
};

inline constexpr InfoRecordRule kInfoF508 = {true, 508, false, 0x10000000};
inline constexpr InfoRecordRule kInfoF28Base10000000 = {true, 28, true, 0x10000000};
inline constexpr InfoRecordRule kInfoFixed08000000 = {false, 0x040001EC, true, 0x08000000};
inline constexpr InfoRecordRule kInfoF28Base1000 = {true, 28, true, 0x1000};
inline constexpr InfoRecordRule kInfoF20Base1000 = {true, 20, true, 0x1000};
inline constexpr InfoRecordRule kInfoF20Base10000000 = {true, 20, true, 0x10000000};

// One EEPROM erase command; sent when the data image's entrance lies in
// [whenLow, whenHigh) (whenHigh 0: always).
struct EepromErase {
    uint8_t code;
    uint32_t address;
    uint32_t whenLow;
    uint32_t whenHigh;
};

enum class EepromWrite {
    Words,   // one 0xAA per 4 bytes: address (masked), 4 data bytes
    Blocks,  // 0xD7 blocks of up to 240 bytes, as for data images
};

struct EepromRule {
    uint32_t windowLow;   // entrance must be >= windowLow
    uint32_t windowHigh;  // and < windowHigh
    uint32_t sizeLimit;   // size must not exceed this
    const char* addressMessage;
    EepromErase erases[2];
    EepromWrite write;
    uint32_t addressClearMask;  // bits cleared from the target address (Words)
};

inline constexpr EepromRule kEepromKV611W = {
    0x8A00, 0x8E00, 1024,
    " EEPROM start address error，valid address ：0x8A00~0x8DFC  ！！！",
    {{0xA9, 0x00000C00, 0, 0}, {0xA9, 0x00000A00, 0x8A00, 0x8C00}},
    EepromWrite::Words, 0x0000F000};
inline constexpr EepromRule kEepromKV47x860 = {
    0x10000, 0x10400, 1024,
    " EEPROM start address error，valid address ：0x00010000~0x00010400  ！！！",
    {{0xD3, 0x10010000, 0, 0}, {0xD3, 0x10010200, 0, 0}},
    EepromWrite::Blocks, 0};

struct ChipProfile {
    const char* model;
    std::span<const char* const> bauds;
    int defaultBaudIndex;
    bool eepromBox;
    uint32_t connectRate;
    RateSwitch rateSwitch;
    const char* acceptedFamily;          // besides the model's own name; nullptr none
    const InfoRecordRule* infoRule;      // nullptr: values kept as they were
    const EepromRule* eepromRule;        // by model; nullptr none
};

inline constexpr const char* kStandardBauds[] = {"9600",   "38400",   "115200", "230400",
                                                 "460800", "1000000", "2000000"};
inline constexpr const char* kBauds38400[] = {"38400", "115200"};
inline constexpr const char* kBauds512000[] = {"115200", "512000"};

inline constexpr ChipProfile kChipProfiles[16] = {
    {"KV6110", kBauds38400, 1, false, 38400, RateSwitch::A3, nullptr, &kInfoF20Base1000, nullptr},
    {"KV611W", kBauds512000, 0, true, 115200, RateSwitch::AF, nullptr, &kInfoF28Base1000, &kEepromKV611W},
    {"KV475x", kStandardBauds, 2, false, 115200, RateSwitch::AF, nullptr, &kInfoF508, nullptr},
    {"KV475xA", kStandardBauds, 2, false, 115200, RateSwitch::AF, nullptr, &kInfoF20Base10000000, nullptr},
    {"KV475xD", kStandardBauds, 2, false, 115200, RateSwitch::AF, nullptr, &kInfoF28Base10000000, nullptr},
    {"KV475xF", kStandardBauds, 2, false, 115200, RateSwitch::AF, nullptr, &kInfoF20Base10000000, nullptr},
    {"KV478xF", kStandardBauds, 2, false, 115200, RateSwitch::AF, "KV478x", &kInfoFixed08000000, nullptr},
    {"KV47A86x", kStandardBauds, 2, true, 115200, RateSwitch::AF, "KV47x860", nullptr, nullptr},
    {"KV47M86x", kStandardBauds, 2, true, 115200, RateSwitch::AF, "KV47x860", nullptr, nullptr},
    {"KV47G86x", kStandardBauds, 2, true, 115200, RateSwitch::AF, "KV47x860", nullptr, nullptr},
    {"KV47G59x", kStandardBauds, 2, false, 115200, RateSwitch::AF, "KV47x59x", nullptr, nullptr},
    {"KVB4756", kStandardBauds, 2, false, 115200, RateSwitch::AF, nullptr, nullptr, nullptr},
    {"KVE4756", kStandardBauds, 2, false, 115200, RateSwitch::AF, nullptr, nullptr, nullptr},
    {"KV3060P47", kStandardBauds, 2, false, 115200, RateSwitch::AF, "KV475xA", &kInfoF20Base10000000, nullptr},
    {"KV3062P19", kBauds38400, 1, false, 38400, RateSwitch::A3, "KV6110", &kInfoF20Base1000, nullptr},
    {"KV3064P19", kBauds512000, 0, true, 115200, RateSwitch::AF, "KV611W", &kInfoF28Base1000, &kEepromKV611W},
};

// Rules by the family the chip reports, applied after the model's, in order.
struct FamilyRule {
    const char* family;
    const InfoRecordRule* infoRule;  // overrides the model's when not nullptr
    const EepromRule* eepromRule;    // applied after the model's when not nullptr
};

inline constexpr FamilyRule kFamilyRules[] = {
    {"KV47x860", &kInfoF20Base10000000, &kEepromKV47x860},
    {"KV47x59x", &kInfoFixed08000000, nullptr},
};

// Rules by the whole identification string.
struct IdentityRule {
    const char* bootId;
    const char* family;     // replaces the family taken from the string; nullptr keeps it
    int forcedFlashCode;    // -1: as reported
    bool keepsRate;         // no rate switch: the link stays at the connect rate
};

inline constexpr IdentityRule kIdentityRules[] = {
    {"KV6112_Boot_V1.0", "KV6110", -1, false},
    {"KV475x_Boot_V1.0", nullptr, 3, true},
    {"KV478x_Boot_V1.0", nullptr, -1, true},
};

inline constexpr uint8_t kMaxFlashSizeCode = 11;

// The profile of a model name, or nullptr ("Select MCU", unknown names).
const ChipProfile* FindProfile(const std::string& model);
// The rule of a family, or nullptr.
const FamilyRule* FindFamilyRule(const std::string& family);
// The rule of an identification string, or nullptr.
const IdentityRule* FindIdentityRule(const std::string& bootId);

// "Select MCU" followed by the sixteen model names in table order.
std::vector<std::string> FillModelList();
// Index in FillModelList() of a model name; 0 for unknown names.
int ModelIndex(const std::string& model);
// The model name at a list index; "Select MCU" for 0 and out-of-range indexes.
std::string ModelAtIndex(int index);

// What the window applies when the MCU Type selection changes.
struct ModelSelection {
    std::string model;               // the selected entry's text
    std::vector<std::string> bauds;  // the Baud Rate list
    int defaultBaudIndex = 0;        // the entry to select
    bool eepromBoxEnabled = false;   // EEPROM box (1090) enabled
};
ModelSelection ModelSelectionFor(int index);

// 38400 for KV6110 and KV3062P19, 115200 otherwise.
uint32_t ConnectRate(const std::string& model);

// True when a chip of this family may be driven as this model.
bool ChipTypeMatches(const std::string& family, const std::string& model);

struct InfoRecord {
    uint32_t infoAddress;
    uint32_t entryBase;
};
// The closing-record values for a model, family, flash size code and code
// entrance; `previous` is kept when no rule applies.
InfoRecord ComputeInfoRecordFor(const std::string& model, const std::string& family, uint8_t flashSizeCode,
                                uint32_t entrance, InfoRecord previous);
// True when the model's row or the family's rule places the closing record
// (false: ComputeInfoRecordFor keeps the previous values).
bool InfoRecordPlaced(const std::string& model, const std::string& family);

// The EEPROM rules that apply, in order (model's, then family's); at most two.
struct EepromRules {
    const EepromRule* rules[2] = {nullptr, nullptr};
    int count = 0;
};
EepromRules EepromRulesFor(const std::string& model, const std::string& family);

// Parses the decimal digits at the start of a baud text ("115200" -> 115200).
uint32_t BaudOfText(const std::string& baudText);

}  // namespace kv::boot
