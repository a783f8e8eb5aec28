// Texts of the production console's window (byte-exact, UTF-8). The start
// checks', choosers' and run's texts are the engine's (pd_texts.h).
#pragma once

#include "pd/engine/pd_texts.h"

namespace kv::pd::uitext {

inline constexpr const char* kAppName = "KV_PD";
inline constexpr const char* kCaption = "KV_PD_V1.04";

inline constexpr const char* kOpen = "打开";
inline constexpr const char* kClose = "关闭";

// Port messages of the window.
inline constexpr const char* kSelectPort = "请选择串口号!";
inline constexpr const char* kPortRemoved = kv::pd::text::kPortRemoved;  // the run says the same

// Closing the window while a run is active.
inline constexpr const char* kConfirmAbandonRun = "下载正在进行，确认要中止下载并退出吗？";
// Escape while a run is active: the run ends, the window stays.
inline constexpr const char* kConfirmStopRun = "下载正在进行，确认要中止下载吗？";

// A channel whose download was cut off by the end of the run.
inline constexpr const char* kChannelStopped = "已中止";
// The log record of an online run holds no channel result (the status query failed).
inline constexpr const char* kRecordWithoutChannels = "日志已写入，但本次记录没有通道的下载结果!";

inline constexpr const char* kLogDefaultSuffix = "txt";

}  // namespace kv::pd::uitext
