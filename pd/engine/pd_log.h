// The production log: one text file (CR LF line ends, UTF-8) to which every
// run appends one record.
#pragma once

#include <ctime>
#include <functional>
#include <mutex>
#include <string>

#include "item_frame.h"
#include "pd_result.h"

namespace kv::pd {

// What a run hands over to the log.
struct RunRecord {
    const kv::serial::S_ProtocolFrameDef* channelResults = nullptr;  // the last status reply (online), or none
    std::string firmwareFile;
    int workMode = 1;             // 1 online, 2 offline
    uint32_t maxBurnCount = 0;    // offline only; 0 online
};

// The record's text for a given local time. Online, one line for every
// accepted status item whose state has finished (100 and above), in reply order.
std::string FormatRunRecord(const RunRecord& record, const std::tm& localTime);

// The default file's name for a local time: "Log/Log(KV_PD)_<%Y%m%d%H%M%S >.txt".
std::string DefaultLogName(const std::tm& localTime);

class ProductionLog {
public:
    using Clock = std::function<std::tm()>;  // local time

    ProductionLog();
    static ProductionLog& Instance();

    // With a non-empty path that file becomes the log; with an empty one the
    // default file in "Log" under the working folder (created when missing).
    // Either way an existing file of that name is replaced by a new empty one
    // and `path` is given back as the file's full path, which the log keeps.
    PdResult ChooseLogFile(std::string& path);

    // Makes `path` the log without emptying it, creating it when missing
    // (the log field already holds a file, or a production script appends).
    PdResult UseLogFile(const std::string& path);

    // Appends one record to the current file.
    PdResult AppendRunRecord(const RunRecord& record);

    std::string path() const;
    void setClock(Clock clock);

private:
    std::tm localNow() const;

    mutable std::mutex mutex_;
    std::string path_;
    Clock clock_;
};

}  // namespace kv::pd
