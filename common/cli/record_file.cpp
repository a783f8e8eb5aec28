#include "record_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv::cli {

namespace {

std::string Why(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

}  // namespace

RecordFile::~RecordFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> RecordFile::open(const std::string& path) {
    if (fd_ >= 0) ::close(fd_);
    path_ = path;
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd_ < 0) return Why("cannot open the record file", path, errno);
    return std::nullopt;
}

std::optional<std::string> RecordFile::append(const std::string& line) {
    if (fd_ < 0) return "the record file " + path_ + " is not open";
    const std::string text = line + "\n";
    for (;;) {
        const ssize_t n = ::write(fd_, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Why("cannot write the record to", path_, errno);
        if (static_cast<size_t>(n) != text.size())
            return "the record was cut short in " + path_ + " (" + std::to_string(n) + " of " +
                   std::to_string(text.size()) + " bytes written)";
        return std::nullopt;
    }
}

std::optional<std::string> RecordFile::close() {
    if (fd_ < 0) return std::nullopt;
    std::optional<std::string> failure;
    if (::fsync(fd_) != 0) failure = Why("cannot flush the record file", path_, errno);
    if (::close(fd_) != 0 && !failure) failure = Why("cannot close the record file", path_, errno);
    fd_ = -1;
    return failure;
}

std::optional<std::string> WriteRecord(RecordFile& file, const Json& record) {
    std::optional<std::string> failure = file.append(JsonText(record));
    std::optional<std::string> closed = file.close();
    return failure ? failure : closed;
}

std::string RecordTime(std::time_t when) {
    std::tm t{};
    localtime_r(&when, &t);
    char text[48];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &t);
    const long offset = t.tm_gmtoff;
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[40];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return std::string(text) + zone;
}

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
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
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace kv::cli
