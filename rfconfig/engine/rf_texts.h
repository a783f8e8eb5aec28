// The RF tool's message texts and captions, exactly as the user sees them.
#pragma once

#include <string>
#include <string_view>

namespace kv::rf {

constexpr std::string_view CAPTION_MAIN = "提示";   // the main dialog's message boxes
constexpr std::string_view CAPTION_PAGE = "错误";   // the settings pages' message boxes

constexpr std::string_view TEXT_SELECT_PORT = "请选择串口号!";
constexpr std::string_view TEXT_ATTACH_BOARD = "请连接KV3040发射器或者接收器";
constexpr std::string_view TEXT_PORT_REMOVED = "串口已被移除，请插入串口再试一次!";
constexpr std::string_view TEXT_NO_REPLY = "接受数据失败，请确保已连接设备！";

// The connect button's texts.
constexpr std::string_view TEXT_CONNECT = "连接";
constexpr std::string_view TEXT_CONNECTING = "正在连接";
constexpr std::string_view TEXT_DISCONNECT = "断开";

constexpr std::string_view TEXT_MAIN_CAPTION = "KV3062";
constexpr std::string_view TEXT_DEVICE_GROUP = "设备配置";
constexpr std::string_view TEXT_PORT_LABEL = "串口号：";
constexpr std::string_view TEXT_HINT = "请连接KV3062接收器";

}  // namespace kv::rf
