// Production records: one JSON object per line, appended by every tool with
// --record FILE.jsonl. The file is opened before anything is sent to a device,
// each line goes out in one write() on a descriptor opened with O_APPEND (so
// stations appending to one file on a local disk never interleave their
// lines), and the file is flushed to disk before the command ends. Failures
// come back as texts for the command line to report, never thrown.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "common/base/non_copyable.h"
#include "common/cli/append_file.h"
#include "common/cli/json_text.h"

namespace kv::cli {

class RecordFile : NonCopyable {
public:
    RecordFile() = default;

    // Opens `path` for appending, creating it when missing. Nothing, or why not.
    std::optional<std::string> open(const std::string& path);
    bool isOpen() const { return file_.isOpen(); }
    const std::string& path() const { return path_; }

    // Appends `line` and its line end in one write. Nothing, or why not.
    std::optional<std::string> append(const std::string& line);

    // Flushes the file to disk and closes it. Nothing, or why not.
    std::optional<std::string> close();

private:
    AppendFile file_;
    std::string path_;
};

// Appends one record and closes the file: the end of a command's run.
std::optional<std::string> WriteRecord(RecordFile& file, const Json& record);

// A moment as ISO 8601 local time with its offset: 2026-12-14T09:15:02+08:00.
std::string RecordTime(std::time_t when);

// This machine's host name ("" when it has none).
std::string HostName();

// The fields every record starts with, in this order: schema, tool, time,
// host, port, ok, result, message (null when empty), duration_s. The tool's
// own fields follow.
struct RecordHead {
    std::string tool;  // "boot", "pd" or "rf"
    std::string port;
    bool ok = false;
    std::string result;   // the result kind's name, "ok" on success
    std::string message;  // empty: null
    double durationS = 0;
    std::time_t endedAt = 0;  // 0: now
};
Json RecordStart(const RecordHead& head);

// The file name part of a path.
std::string FileNameOf(const std::string& path);

}  // namespace kv::cli
