/*
 * Wraps an append-only file in whole-line writes and turns each failure into a sentence that names
 * the file. A run opens the RecordFile, builds its record from RecordStart plus its own fields,
 * and ends with WriteRecord, which appends and then closes. RecordTime and FileNameOf format the
 * time and path fields.
 */
#include "common/cli/record_file.h"

#include <cstdio>

namespace kv::cli {

namespace {

std::string Why(const std::string& what, const std::string& path, const std::string& reason) {
    return what + " " + path + ": " + reason;
}

}  // namespace

std::optional<std::string> RecordFile::open(const std::string& path) {
    // Kept even when the open fails, so later messages from append and close still name the file.
    path_ = path;
    if (std::optional<std::string> reason = file_.open(path)) return Why("cannot open the record file", path, *reason);
    return std::nullopt;
}

std::optional<std::string> RecordFile::append(const std::string& line) {
    if (!file_.isOpen()) return "the record file " + path_ + " is not open";
    const std::string text = line + "\n";
    size_t n = 0;
    if (std::optional<std::string> reason = file_.write(text, n)) return Why("cannot write the record to", path_, *reason);
    // A write that returns fewer bytes than the line is reported with both counts, because a cut
    // line leaves a broken record in the file.
    if (n != text.size())
        return "the record was cut short in " + path_ + " (" + std::to_string(n) + " of " +
               std::to_string(text.size()) + " bytes written)";
    return std::nullopt;
}

std::optional<std::string> RecordFile::close() {
    const std::optional<AppendFile::CloseFailure> failure = file_.close();
    if (!failure) return std::nullopt;
    return Why(std::string("cannot ") + failure->what + " the record file", path_, failure->reason);
}

std::optional<std::string> WriteRecord(RecordFile& file, const Json& record) {
    std::optional<std::string> failure = file.append(JsonText(record));
    // Close runs even when the append failed, so the file is not left open; the append's reason
    // takes precedence over the close's.
    std::optional<std::string> closed = file.close();
    return failure ? failure : closed;
}

std::string RecordTime(std::time_t when) {
    long offset = 0;
    const std::tm t = LocalTime(when, offset);
    char text[48];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &t);
    // The offset is in seconds: 28800 gives 480 minutes and "+08:00", and -12600 gives 210 minutes
    // and "-03:30".
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[40];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return std::string(text) + zone;
}

Json RecordStart(const RecordHead& head) {
    Json j = Json::object();
    j["schema"] = 1;
    j["tool"] = head.tool;
    j["time"] = RecordTime(head.endedAt != 0 ? head.endedAt : std::time(nullptr));
    j["host"] = HostName();
    j["port"] = head.port;
    j["ok"] = head.ok;
    j["result"] = head.result;
    j["message"] = JsonTextOrNull(head.message);
    j["duration_s"] = JsonNumber(head.durationS);
    return j;
}

std::string FileNameOf(const std::string& path) {
#ifdef _WIN32
    const size_t slash = path.find_last_of("/\\:");  // C:\fw\app.hex, C:app.hex
#else
    const size_t slash = path.find_last_of('/');
#endif
    // A path with no separator comes back whole, and one that ends in a separator gives an empty
    // name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace kv::cli
