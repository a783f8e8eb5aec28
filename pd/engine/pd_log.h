// The production log: one text file (CR LF line ends, in the locale's
// character set) to which every run appends one record.
#pragma once

#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/serial/item_frame.h"
#include "pd/engine/pd_result.h"

namespace kv::pd {

// What a run hands over to the log.
struct RunRecord {
    const kv::serial::S_ProtocolFrameDef* channelResults = nullptr;  // the last status reply (online), or none
    std::string firmwareFile;
    int workMode = 1;             // 1 online, 2 offline
    uint32_t maxBurnCount = 0;    // offline only; 0 online
};

// The record's text (UTF-8) for a given local time. Online, one line for every
// accepted status item whose state has finished (100 and above), in reply order.
std::string FormatRunRecord(const RunRecord& record, const std::tm& localTime);
// How many channel lines the record holds.
int ChannelLineCount(const RunRecord& record);

// UTF-8 text in the named character set (iconv); nothing when the set is
// unknown or a character has no place in it.
std::optional<std::string> Utf8ToCodeset(const std::string& utf8, const std::string& codeset);
// The bytes the log writes for a UTF-8 text under a codeset: the text itself
// for UTF-8 and for plain ASCII (the "C" locale, which has no room for the
// record's Chinese words), else the text in that set; when the set cannot
// hold every character of the text, the text itself, so that nothing of it
// is lost.
std::string LogBytes(const std::string& utf8, const std::string& codeset);
// The character set of the process's locale (LC_CTYPE), as nl_langinfo names it.
std::string LocaleCodeset();

// The default file's name for a local time: "Log/Log(KV_PD)_<%Y%m%d%H%M%S >.txt".
std::string DefaultLogName(const std::tm& localTime);

class ProductionLog {
public:
    using Clock = std::function<std::tm()>;  // local time

    ProductionLog();

    // With a non-empty path that file becomes the log; with an empty one the
    // default file in "Log" under the working folder (created when missing).
    // Either way an existing file of that name is replaced by a new empty one
    // and `path` is given back as the file's full path, which the log keeps.
    PdResult ChooseLogFile(std::string& path);

    // Makes `path` the log without emptying it, creating it when missing
    // (the log field already holds a file, or a production script appends).
    PdResult UseLogFile(const std::string& path);

    // Appends one record to the current file, in the log's character set.
    // Fails (LogFile, "写入日志文件失败[<path>]!") when the file cannot be
    // opened or the record not written whole.
    PdResult AppendRunRecord(const RunRecord& record);

    std::string path() const;
    void setClock(Clock clock);
    // The character set records are written in; empty (the default): the
    // locale's at the time of each record.
    void setCodeset(std::string codeset);

private:
    std::tm localNow() const;

    mutable std::mutex mutex_;
    std::string path_;
    std::string codeset_;
    Clock clock_;
};

}  // namespace kv::pd
