/*
 * Turns the dialog's typed texts into numbers and checks the settings before a run. TextToNumber
 * reads a number the lenient way the header describes: it stops at the first non-digit, clamps on
 * overflow and negates modulo 2^32. IsHexNumberText is the strict check that CheckStart uses, so a
 * rolling-code field is accepted only when all of it parses. The file checks go through
 * std::filesystem with paths converted from UTF-8.
 */
#include "pd/engine/pd_settings.h"

#include <cstdio>
#include <filesystem>

#include "common/base/utf8_path.h"
#include "pd/engine/pd_items.h"
#include "pd/engine/pd_texts.h"

namespace kv::pd {

namespace {

// Gives -1 for a non-digit or for a digit not below base; 'a' in base 10 maps to 10 and so gives
// -1.
int DigitValue(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v >= 0 && v < base ? v : -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Example: "  -1" in base 10 skips the blanks, reads 1 and returns 0xFFFFFFFF. "0x" alone in base
// 16 reads the "0", stops at "x" and returns 0.
uint32_t TextToNumber(const std::string& text, int base) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // "0x" counts as a prefix only when a hex digit follows; otherwise the
    // "0" is the number and the "x" ends it.
    if (base == 16 && i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        DigitValue(text[i + 2], 16) >= 0)
        i += 2;
    // A 64-bit accumulator holds any 32-bit value times 16 plus 15, so the step that overflows can
    // still be seen.
    uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const int d = DigitValue(text[i], base);
        if (d < 0) break;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        if (value > 0xFFFFFFFFull) {
            overflow = true;
            value = 0xFFFFFFFFull;  // keeps reading digits without growing
        }
    }
    // On overflow the sign is ignored: "-4294967296" also gives 0xFFFFFFFF.
    if (overflow) return 0xFFFFFFFFu;
    const uint32_t v = static_cast<uint32_t>(value);
    return negative ? static_cast<uint32_t>(0u - v) : v;
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    // An empty path or a directory gives false; the error_code keeps is_regular_file from
    // throwing.
    return !path.empty() && std::filesystem::is_regular_file(kv::PathFromUtf8(path), ec);
}

}  // namespace

// Unlike TextToNumber, this allows no blanks or sign. "0x" alone, "" and nine significant hex
// digits all give false.
bool IsHexNumberText(const std::string& text) {
    size_t i = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
    if (i == text.size()) return false;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int d = DigitValue(text[i], 16);
        if (d < 0) return false;
        value = value * 16 + static_cast<uint64_t>(d);
        if (value > 0xFFFFFFFFull) return false;
    }
    return true;
}

uint32_t HexTextToNumber(const std::string& text) { return TextToNumber(text, 16); }
uint32_t DecimalTextToNumber(const std::string& text) { return TextToNumber(text, 10); }

uint8_t DownloadSettings::workMode() const { return offline ? WORK_MODE_OFFLINE : WORK_MODE_ONLINE; }
uint32_t DownloadSettings::rollingAddress() const { return HexTextToNumber(rollingAddressText); }
uint32_t DownloadSettings::rollingContent() const { return HexTextToNumber(rollingContentText); }
uint32_t DownloadSettings::maxBurnCount() const { return DecimalTextToNumber(maxBurnCountText); }

std::string CheckValueText(uint16_t checkValue) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X", static_cast<unsigned>(checkValue & 0xFF),
                  static_cast<unsigned>(checkValue >> 8));
    return text;
}

std::string FileExtension(const std::string& path) {
    // The search is case-sensitive and ignores folders, so "FW.HEX" gives "HEX" and fails
    // CheckFirmwareChoice.
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

PdResult CheckFirmwareChoice(const std::string& path) {
    const std::string ext = FileExtension(path);
    if (ext == "hex" || ext == "bin") return PdResult::done();
    return PdResult::failed(PdFailure::StartCheck, text::kWrongFirmwareFile);
}

PdResult CheckConfigChoice(const std::string& path) {
    if (FileExtension(path) == "config") return PdResult::done();
    return PdResult::failed(PdFailure::StartCheck, text::kWrongConfigFile);
}

std::string DefaultConfigFile(const std::string& workingFolder) {
    const std::filesystem::path file = std::filesystem::path(workingFolder) / DEFAULT_CONFIG_FILE;
    return FileExists(file.string()) ? file.string() : std::string();
}

// The checks run in the order the operator should fix them, and only the first failure's message
// is returned.
PdResult CheckStart(const DownloadSettings& s, bool portOpen) {
    const auto refuse = [](const char* message) { return PdResult::failed(PdFailure::StartCheck, message); };
    if (!portOpen) return refuse(text::kOpenPort);
    if (s.offline && s.maxBurnCountText.empty()) return refuse(text::kFillMaxBurn);
    if (s.rollingCode && s.rollingAddressText.empty()) return refuse(text::kFillRollingAddress);
    if (s.rollingCode && s.rollingContentText.empty()) return refuse(text::kFillRollingContent);
    if (s.rollingCode && !IsHexNumberText(s.rollingAddressText)) return refuse(text::kRollingAddressNotHex);
    if (s.rollingCode && !IsHexNumberText(s.rollingContentText)) return refuse(text::kRollingContentNotHex);
    if (!FileExists(s.firmwareFile)) return refuse(text::kChooseFirmware);
    if (!FileExists(s.configFile)) return refuse(text::kConfigMissing);
    return PdResult::done();
}

}  // namespace kv::pd
