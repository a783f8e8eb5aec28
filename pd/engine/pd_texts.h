// The production downloader's texts, exactly as the operator sees them.
#pragma once

namespace kv::pd::text {

// Caption of every message box.
constexpr const char* kCaption = "提示";

// Start checks.
constexpr const char* kOpenPort = "请打开串口!";
constexpr const char* kFillMaxBurn = "请填写最大烧写次数!";
constexpr const char* kFillRollingAddress = "请填写滚动码地址!";
constexpr const char* kFillRollingContent = "请填写滚动码内容!";
// The rolling code's field holds text that is not a 32-bit hexadecimal number.
constexpr const char* kRollingAddressNotHex = "请填写正确的滚动码地址!";
constexpr const char* kRollingContentNotHex = "请填写正确的滚动码内容!";
constexpr const char* kChooseFirmware = "请选择下载文件!";
constexpr const char* kConfigMissing = "配置文件读取失败，请选择配置文件!";

// File choosers.
constexpr const char* kWrongFirmwareFile = "请选择正确的下载文件!";
constexpr const char* kWrongConfigFile = "请选择正确的配置文件!";
constexpr const char* kConfirmOverwrite = "确认是否覆盖文件";
constexpr const char* kFirmwareFilter = "(*.hex; *.bin)|*.hex;*.bin|All File|*.*|";
constexpr const char* kConfigFilter = "*.config|*.config|All File|*.*|";
constexpr const char* kLogFilter = "(*.txt)|*.txt||";

// The run.
constexpr const char* kConnectDownloader = "请连接对应下载器!";
constexpr const char* kConfigFailed = "读取配置文件失败!";
constexpr const char* kWorkModeFailed = "工作模式设置错误!";
constexpr const char* kTransferFailed = "文件传输错误!";
constexpr const char* kMaxBurnFailed = "最大烧录次数设置错误!";
constexpr const char* kDownloadDone = "文件下载完成!";
constexpr const char* kStartFailed = "启动下载失败!";
constexpr const char* kQueryFailed = "查询下载状态错误!";
// The port went away (a hang-up, or the window closed it on removal).
constexpr const char* kPortRemoved = "串口已被移除，请插入串口再试一次!";
// "<path> 第<n>行" follows: a HEX record that cannot be read.
constexpr const char* kBadHexRecord = "下载文件格式错误：";
// The log file: "创建日志文件失败[" path "]!".
constexpr const char* kLogCreateFailedHead = "创建日志文件失败[";
constexpr const char* kLogCreateFailedTail = "]!";
// A record that could not be written at the end of a run: "写入日志文件失败[" path "]!".
constexpr const char* kLogWriteFailedHead = "写入日志文件失败[";
constexpr const char* kLogWriteFailedTail = "]!";
// The window, after a run whose record has no channel results (the status
// could not be read).

// Start button captions.
constexpr const char* kStartOnline = "启动下载";
constexpr const char* kStartOffline = "下载文件";

// Label in front of the check-value field.
constexpr const char* kCheckValueLabel = "CRC校验值：0x";

}  // namespace kv::pd::text
