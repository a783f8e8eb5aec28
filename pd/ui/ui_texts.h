// Texts of the production console's window (byte-exact, UTF-8). The run's and
// the start checks' messages come from the engine.
#pragma once

namespace kv::pd::uitext {

inline constexpr const char* kAppName = "KV_PD";
inline constexpr const char* kCaption = "KV_PD_V1.04";
inline constexpr const char* kMessageCaption = "提示";

inline constexpr const char* kOpen = "打开";
inline constexpr const char* kClose = "关闭";
inline constexpr const char* kStartOnline = "启动下载";
inline constexpr const char* kStartOffline = "下载文件";
inline constexpr const char* kNotDownloaded = "未下载";

// Port messages of the window.
inline constexpr const char* kSelectPort = "请选择串口号!";
inline constexpr const char* kOpenFailedBefore = "打开串口失败[";
inline constexpr const char* kOpenFailedAfter = "]!";
inline constexpr const char* kPortRemoved = "串口已被移除，请插入串口再试一次!";

// Log file chooser: the overwrite question.
inline constexpr const char* kConfirmOverwrite = "确认是否覆盖文件";

// Closing the window while a run is active.
inline constexpr const char* kConfirmAbandonRun = "下载正在进行，确认要中止下载并退出吗？";

// File chooser filters: the tool's descriptions, the patterns in Qt's form.
inline constexpr const char* kFilterFirmware = "(*.hex; *.bin) (*.hex *.bin)";
inline constexpr const char* kFilterConfig = "*.config (*.config)";
inline constexpr const char* kFilterLog = "(*.txt) (*.txt)";
inline constexpr const char* kFilterAll = "All File (*)";
inline constexpr const char* kLogDefaultSuffix = "txt";

// The configuration file looked for in the working folder at start.
inline constexpr const char* kDefaultConfigName = "configFile.config";

}  // namespace kv::pd::uitext
