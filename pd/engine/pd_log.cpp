/*
 * Formats each run's record as UTF-8, converts it to the chosen character set or the locale's with
 * iconv, and appends it to the file that ChooseLogFile or UseLogFile made current. ProductionLog
 * guards the path, the codeset and the clock with one mutex. path_ starts empty, so one of the two
 * file calls is expected before AppendRunRecord. Each record opens, writes, flushes and closes the
 * file on its own.
 */
#include "pd/engine/pd_log.h"

#include <iconv.h>
#include <langinfo.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "common/base/utf8_path.h"
#include "pd/engine/pd_items.h"
#include "pd/engine/pd_texts.h"

namespace kv::pd {

namespace {

constexpr const char* kLogFolder = "Log";

std::string FormatTime(const char* format, const std::tm& t) {
    char text[64];
    // strftime returns 0 when the result does not fit in 64 bytes, and the text is then empty. The
    // trailing space in the callers' formats is kept, so default names end in " .txt".
    const size_t n = std::strftime(text, sizeof text, format, &t);
    return std::string(text, n);
}

std::string FullPath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(kv::PathFromUtf8(path), ec);
    // When the absolute path cannot be formed, the given path is used as it is.
    return ec ? path : kv::Utf8OfPath(full.lexically_normal());
}

PdResult CreateFailed(const std::string& path) {
    return PdResult::failed(PdFailure::LogFile,
                            std::string(text::kLogCreateFailedHead) + path + text::kLogCreateFailedTail);
}

// The log line of a status item, or nothing: only what the box reported (an
// accepted item with its state byte) and only finished states.
std::optional<std::string> ChannelLine(const kv::serial::S_ProtocolDataDef& item) {
    // Only accepted items with a state byte whose row has log text produce a line, that is states
    // 100 and above.
    const std::optional<uint8_t> state = ChannelStateOfItem(item);
    if (!state) return std::nullopt;
    const ChannelStateRow& row = ChannelStateOf(*state);
    if (row.logText == nullptr) return std::nullopt;
    char line[96];
    // The channel number is the low byte of the identifier plus one, so 0x0100 is 通道01 and 0x010D
    // is 通道14.
    std::snprintf(line, sizeof line, "通道%02d的下载结果:%s \r\n", static_cast<int>(item.identifier & 0xFF) + 1,
                  row.logText);
    return std::string(line);
}

PdResult WriteFailed(const std::string& path) {
    return PdResult::failed(PdFailure::LogFile,
                            std::string(text::kLogWriteFailedHead) + path + text::kLogWriteFailedTail);
}

bool IsUtf8OrAscii(const std::string& codeset) {
    std::string name;
    // Drops '-' and '_' and uppercases ASCII letters, so "utf-8" gives "UTF8" and "ANSI_X3.4-1968"
    // gives "ANSIX3.41968".
    for (char c : codeset)
        if (c != '-' && c != '_') name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // An empty name also counts, and its text is written unchanged.
    return name.empty() || name == "UTF8" || name == "ANSIX3.41968" || name == "ASCII" || name == "USASCII";
}

}  // namespace

std::optional<std::string> Utf8ToCodeset(const std::string& utf8, const std::string& codeset) {
    const iconv_t cd = iconv_open(codeset.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // Four output bytes per input byte plus 16. When even that is too small, iconv fails and the
    // result is nothing.
    std::string out(utf8.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* to = out.data();
    size_t toLeft = out.size();
    // Flushing the shift state too, for stateful sets.
    const bool ok = iconv(cd, &in, &inLeft, &to, &toLeft) != static_cast<size_t>(-1) &&
                    iconv(cd, nullptr, nullptr, &to, &toLeft) != static_cast<size_t>(-1) && inLeft == 0;
    iconv_close(cd);
    if (!ok) return std::nullopt;
    out.resize(out.size() - toLeft);
    return out;
}

std::string LogBytes(const std::string& utf8, const std::string& codeset) {
    if (IsUtf8OrAscii(codeset)) return utf8;
    std::optional<std::string> converted = Utf8ToCodeset(utf8, codeset);
    // A failed conversion falls back to the UTF-8 text rather than dropping the record.
    return converted ? *converted : utf8;
}

std::string LocaleCodeset() {
    const char* name = nl_langinfo(CODESET);
    return name != nullptr ? name : "";
}

int ChannelLineCount(const RunRecord& record) {
    // Uses the same filter as FormatRunRecord, so the count matches the channel lines actually
    // written.
    if (record.workMode != WORK_MODE_ONLINE || record.channelResults == nullptr) return 0;
    int lines = 0;
    for (const kv::serial::S_ProtocolDataDef& item : record.channelResults->items)
        if (ChannelLine(item)) ++lines;
    return lines;
}

std::string DefaultLogName(const std::tm& localTime) {
    return std::string(kLogFolder) + "/Log(KV_PD)_" + FormatTime("%Y%m%d%H%M%S ", localTime) + ".txt";
}

std::string FormatRunRecord(const RunRecord& record, const std::tm& localTime) {
    std::string out;
    out += std::string(77, '*') + " \r\n";
    out += "时间：" + FormatTime("%Y-%m-%d %H:%M:%S ", localTime) + " \r\n";
    // Any work mode other than 1 is written as offline and gets the burn-count line.
    out += std::string("模式：") + (record.workMode == WORK_MODE_ONLINE ? "在线" : "离线") + " \r\n";
    out += "文件：" + record.firmwareFile + " \r\n";
    if (record.workMode == WORK_MODE_ONLINE) {
        if (record.channelResults != nullptr) {
            for (const kv::serial::S_ProtocolDataDef& item : record.channelResults->items)
                if (std::optional<std::string> line = ChannelLine(item)) out += *line;
        }
    } else {
        // The count is unsigned: a count above 2^31 must not read negative.
        out += "最大烧录次数：" + std::to_string(record.maxBurnCount) + " \r\n";
    }
    // Three empty lines separate one record from the next.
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

// It does not lock itself: its callers already hold mutex_, and locking that non-recursive mutex
// again would deadlock.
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
        // The folder is created only for the default name, and relative to the working folder.
        if (!std::filesystem::is_directory(kLogFolder, ec)) std::filesystem::create_directories(kLogFolder, ec);
    }
    // The full path is kept, so that a later change of the working folder
    // does not move where the records go.
    file = FullPath(file);
    // path_ is set before the file is created, so even after a failed creation appends go to this
    // file.
    path_ = file;
    std::error_code ec;
    // Removing the file first and opening it with trunc leaves an empty file. The caller's `path`
    // changes only on success.
    std::filesystem::remove(file, ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return CreateFailed(file);
    path = file;
    return PdResult::done();
}

PdResult ProductionLog::UseLogFile(const std::string& path) {
    std::lock_guard lock(mutex_);
    const std::string file = FullPath(path);
    // Append mode creates a missing file and keeps an existing one's contents. path_ changes only
    // when the file opens.
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (!out) return CreateFailed(file);
    path_ = file;
    return PdResult::done();
}

void ProductionLog::setCodeset(std::string codeset) {
    std::lock_guard lock(mutex_);
    codeset_ = std::move(codeset);
}

PdResult ProductionLog::AppendRunRecord(const RunRecord& record) {
    std::lock_guard lock(mutex_);
    const std::string text =
        LogBytes(FormatRunRecord(record, localNow()), codeset_.empty() ? LocaleCodeset() : codeset_);
    std::FILE* file = std::fopen(path_.c_str(), "ab");
    if (file == nullptr) return WriteFailed(path_);
    // The record goes out whole or the failure is told: a full disc shows at
    // the write, the flush or the close.
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool flushed = std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    return written && flushed && closed ? PdResult::done() : WriteFailed(path_);
}

}  // namespace kv::pd
