/*
 * Gives AppendFile its POSIX body over a raw descriptor kept in handle_, and supplies local time
 * with its UTC offset and the machine's name. open replaces any descriptor already held. write
 * hands the whole text to one write() on an O_APPEND descriptor, so it lands at the end as one
 * piece. close syncs the file and then closes it, reporting the first failure.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/cli/append_file.h"
#include "common/cli/record_file.h"

namespace kv::cli {

AppendFile::~AppendFile() {
    if (handle_ != kClosed) ::close(static_cast<int>(handle_));
}

std::optional<std::string> AppendFile::open(const std::string& path) {
    if (handle_ != kClosed) ::close(static_cast<int>(handle_));
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    // On failure handle_ stays kClosed, so isOpen() is false and the destructor has nothing to
    // close.
    handle_ = fd >= 0 ? fd : kClosed;
    if (fd < 0) return std::strerror(errno);
    return std::nullopt;
}

std::optional<std::string> AppendFile::write(const std::string& text, size_t& written) {
    written = 0;
    for (;;) {
        const ssize_t n = ::write(static_cast<int>(handle_), text.data(), text.size());
        // A write interrupted by a signal is retried. A short count is returned as is, with
        // written below text.size().
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::strerror(errno);
        written = static_cast<size_t>(n);
        return std::nullopt;
    }
}

std::optional<AppendFile::CloseFailure> AppendFile::close() {
    if (handle_ == kClosed) return std::nullopt;
    const int fd = static_cast<int>(handle_);
    // The handle is cleared before the calls that can fail, so neither the destructor nor a second
    // close touches the descriptor again.
    handle_ = kClosed;
    std::optional<CloseFailure> failure;
    if (::fsync(fd) != 0) failure = CloseFailure{"flush", std::strerror(errno)};
    if (::close(fd) != 0 && !failure) failure = CloseFailure{"close", std::strerror(errno)};
    return failure;
}

std::tm LocalTime(std::time_t when, long& offsetSeconds) {
    std::tm t{};
    localtime_r(&when, &t);
    offsetSeconds = t.tm_gmtoff;
    return t;
}

std::string HostName() {
    char name[256] = {};
    // The buffer starts zero-filled and one byte is held back, so the name stays terminated even
    // when gethostname truncates it.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace kv::cli
