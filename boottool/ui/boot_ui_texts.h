// Texts of the boot tool's window (byte-exact, UTF-8). The engine's texts live
// in boottool/engine/boot_texts.h.
#pragma once

namespace kv::boot::uitext {

inline constexpr const char* kAppName = "KV_BootTool";
inline constexpr const char* kCaption = "KV_BootTool_V4.4";
inline constexpr const char* kWebAddress = "www.kv-mcu.example";

inline constexpr const char* kAboutCaption = "关于 KV_BootTool";
inline constexpr const char* kAboutTitle = "Boot Download Tool";
inline constexpr const char* kAboutOk = "确定";
inline constexpr const char* kAboutMenuItem = "关于 ZEPH_BootTool(&A)...";

inline constexpr const char* kDtrTip = "USB to TTL module must have DTR flow control";

inline constexpr const char* kTabStatus = "Status Area";
inline constexpr const char* kTabDebug = "Debug Area";

// Page 1.
inline constexpr const char* kNotRun = "Not Run.";

// Page 2.
inline constexpr const char* kClearData = "Clear Data";
inline constexpr const char* kTxLength = "Tx Length: ";
inline constexpr const char* kRxLength = "Rx Length: ";
inline constexpr const char* kZero = "0";
inline constexpr const char* kSendCmd = "Send CMD";
inline constexpr const char* kTextMode = "Text Mode";
inline constexpr const char* kBrowse = "...";

// The eight rates of the template, offered until a model is chosen.
inline constexpr const char* kTemplateRates[] = {"2400",  "4800",  "9600",   "19200",
                                                 "38400", "57600", "115200", "256000"};
inline constexpr const char* kDefaultRate = "115200";

// Open-file filters: the description texts of the tool with their patterns
// ("description|patterns|...||"), lower-case names matched too.
inline constexpr const char* kFilterCodeFiles =
    "Supported Files(*.hex,*.bin)|*.HEX;*.BIN;*.hex;*.bin|All Files(*.*)|*.*||";
inline constexpr const char* kFilterScriptFiles = "Supported Files(*.txt)|*.TXT;*.txt|All Files(*.*)|*.*||";
inline constexpr const char* kFilterDataFiles = "Supported Files(*.hex)|*.HEX;*.hex|All Files(*.*)|*.*||";

}  // namespace kv::boot::uitext
