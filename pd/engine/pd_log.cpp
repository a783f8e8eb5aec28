#include "pd_log.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "pd_items.h"
#include "pd_texts.h"
#include "utf8_path.h"

namespace kv::pd {

namespace {

constexpr const char* kLogFolder = "Log";

std::string FormatTime(const char* format, const std::tm& t) {
    char text[64];
    const size_t n = std::strftime(text, sizeof text, format, &t);
    return std::string(text, n);
}

std::string FullPath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(kv::PathFromUtf8(path), ec);
    return ec ? path : kv::Utf8OfPath(full.lexically_normal());
}

PdResult CreateFailed(const std::string& path) {
    return PdResult::Failed(PdFailure::LogFile,
                            std::string(text::kLogCreateFailedHead) + path + text::kLogCreateFailedTail);
}

}  // namespace

std::string DefaultLogName(const std::tm& localTime) {
    return std::string(kLogFolder) + "/Log(KV_PD)_" + FormatTime("%Y%m%d%H%M%S ", localTime) + ".txt";
}

std::string FormatRunRecord(const RunRecord& record, const std::tm& localTime) {
    std::string out;
    out += std::string(77, '*') + " \r\n";
    out += "时间：" + FormatTime("%Y-%m-%d %H:%M:%S ", localTime) + " \r\n";
    out += std::string("模式：") + (record.workMode == WORK_MODE_ONLINE ? "在线" : "离线") + " \r\n";
    out += "文件：" + record.firmwareFile + " \r\n";
    if (record.workMode == WORK_MODE_ONLINE) {
        if (record.channelResults != nullptr) {
            for (const kv::serial::S_ProtocolDataDef& item : record.channelResults->items) {
                // Only what the box reported: an accepted item with its state
                // byte. A refused item is no result.
                const std::optional<uint8_t> state = ChannelStateOfItem(item);
                if (!state) continue;
                const ChannelStateRow& row = ChannelStateOf(*state);
                if (row.logText == nullptr) continue;
                char line[96];
                std::snprintf(line, sizeof line, "通道%02d的下载结果:%s \r\n",
                              static_cast<int>(item.identifier & 0xFF) + 1, row.logText);
                out += line;
            }
        }
    } else {
        // The count is unsigned: a count above 2^31 must not read negative.
        out += "最大烧录次数：" + std::to_string(record.maxBurnCount) + " \r\n";
    }
    out += "\r\n\r\n\r\n";
    return out;
}

ProductionLog::ProductionLog()
    : clock_([] {
          const std::time_t now = std::time(nullptr);
          std::tm t{};
          localtime_r(&now, &t);
          return t;
      }) {}

ProductionLog& ProductionLog::Instance() {
    static ProductionLog log;
    return log;
}

std::tm ProductionLog::localNow() const { return clock_(); }

void ProductionLog::setClock(Clock clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

std::string ProductionLog::path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

PdResult ProductionLog::ChooseLogFile(std::string& path) {
    std::lock_guard lock(mutex_);
    std::string file = path;
    if (file.empty()) {
        file = DefaultLogName(localNow());
        std::error_code ec;
        if (!std::filesystem::is_directory(kLogFolder, ec)) std::filesystem::create_directories(kLogFolder, ec);
    }
    // The full path is kept, so that a later change of the working folder
    // does not move where the records go.
    file = FullPath(file);
    path_ = file;
    std::error_code ec;
    std::filesystem::remove(file, ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return CreateFailed(file);
    path = file;
    return PdResult::Success();
}

PdResult ProductionLog::UseLogFile(const std::string& path) {
    std::lock_guard lock(mutex_);
    const std::string file = FullPath(path);
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (!out) return CreateFailed(file);
    path_ = file;
    return PdResult::Success();
}

PdResult ProductionLog::AppendRunRecord(const RunRecord& record) {
    std::lock_guard lock(mutex_);
    const std::string text = FormatRunRecord(record, localNow());
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    if (!out) return CreateFailed(path_);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) return CreateFailed(path_);
    return PdResult::Success();
}

}  // namespace kv::pd
