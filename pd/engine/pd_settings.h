// The values a run takes from the dialog, the rules for turning the typed texts
// into numbers, the file-name rules of the choosers and the start checks.
#pragma once

#include <cstdint>
#include <string>

#include "pd/engine/pd_result.h"

namespace kv::pd {

// The configuration file offered by default, in the working folder.
constexpr const char* DEFAULT_CONFIG_FILE = "configFile.config";

struct DownloadSettings {
    bool offline = false;              // 1063
    bool encryption = false;           // 1064
    bool targetPower = false;          // 1065
    bool rollingCode = false;          // 1060
    std::string rollingAddressText;    // 1061, hexadecimal
    std::string rollingContentText;    // 1062, hexadecimal
    std::string maxBurnCountText;      // 1056, decimal
    std::string firmwareFile;          // 1004
    std::string configFile;            // 1009
    std::string logFile;               // 1005; empty: the run creates the default file

    uint8_t workMode() const;          // WORK_MODE_OFFLINE when offline, else WORK_MODE_ONLINE
    uint32_t rollingAddress() const;
    uint32_t rollingContent() const;
    uint32_t maxBurnCount() const;
};

// Text to number, as the platform's unsigned long conversion reads it within
// 32 bits: leading blanks skipped, an optional sign, in hexadecimal an optional
// "0x"/"0X", digits up to the first other character; no digits give 0; a value
// beyond 32 bits gives 0xFFFFFFFF; a minus sign negates modulo 2^32.
uint32_t HexTextToNumber(const std::string& text);
uint32_t DecimalTextToNumber(const std::string& text);

// The check-value field's text: low byte, then high byte, two upper-case hex
// digits each (0x3991 reads "9139").
std::string CheckValueText(uint16_t checkValue);

// The text after the last "." of a path (empty without one).
std::string FileExtension(const std::string& path);
// Chooser checks: the extension exactly "hex" or "bin" (firmware), exactly
// "config" (configuration). Fail with "请选择正确的下载文件!" /
// "请选择正确的配置文件!".
PdResult CheckFirmwareChoice(const std::string& path);
PdResult CheckConfigChoice(const std::string& path);

// The default configuration file's full path when it exists in the folder,
// else empty.
std::string DefaultConfigFile(const std::string& workingFolder);

// Whether the text reads whole as a 32-bit hexadecimal number: an optional
// "0x"/"0X", then at least one hex digit and nothing else, the value within
// 32 bits.
bool IsHexNumberText(const std::string& text);

// The start checks in order; the first that fails gives its message
// (StartCheck). The number texts must not be empty, and with the rolling code
// on its address and content must read whole as hexadecimal numbers (else
// "请填写正确的滚动码地址!" / "请填写正确的滚动码内容!"): text that does not
// would be sent as some other code into every device.
PdResult CheckStart(const DownloadSettings& settings, bool portOpen);

}  // namespace kv::pd
