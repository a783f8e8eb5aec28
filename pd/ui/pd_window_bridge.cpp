/*
 * Judges chosen files by their extension, and creates the production log file anew, returning
 * results the window can show.
 */
#include "pd_window_bridge.h"

#include <filesystem>
#include <fstream>

namespace kv::pd::ui {

namespace {
std::string extensionOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    // The comparison is case-sensitive, and a path with no dot yields the whole path, so "APP.HEX"
    // and an extensionless name are refused.
    return dot == std::string::npos ? path : path.substr(dot + 1);
}
}  // namespace

FileCheck checkFirmwareFile(const std::string& path) {
    const std::string ext = extensionOf(path);
    if (ext == "hex" || ext == "bin") return {true, {}};
    return {false, "请选择正确的下载文件!"};
}

FileCheck checkConfigFile(const std::string& path) {
    if (extensionOf(path) == "config") return {true, {}};
    return {false, "请选择正确的配置文件!"};
}

LogChoice chooseLogFile(const std::string& path) {
    std::error_code ec;
    // An old file is removed with its error ignored, then truncation creates it empty; only a
    // failed open is reported.
    std::filesystem::remove(path, ec);
    std::ofstream created(path, std::ios::binary | std::ios::trunc);
    if (!created) return {false, path, "日志文件创建失败!"};
    return {true, std::filesystem::absolute(path).string(), {}};
}

}  // namespace kv::pd::ui
