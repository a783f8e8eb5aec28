// What the production records need of the operating system: a file that
// several processes append whole lines to at once, the local time with its
// offset from UTC, and this machine's name. POSIX and Windows each have their
// own (append_file_posix.cpp, append_file_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "common/base/non_copyable.h"

namespace kv::cli {

class AppendFile : NonCopyable {
public:
    AppendFile() = default;
    ~AppendFile();

    // Opens `path` for appending, creating it when missing (never emptying
    // it). Nothing, or the system's reason.
    std::optional<std::string> open(const std::string& path);
    bool isOpen() const { return handle_ != kClosed; }

    // Writes `text` at the end of the file in one system call, so that the
    // writes of other appenders land before or after it, never inside it.
    // `written` is how much went out; nothing, or the system's reason.
    std::optional<std::string> write(const std::string& text, size_t& written);

    // Flushes the file to disk and closes it. Nothing, or the system's
    // reason and what failed ("flush" or "close").
    struct CloseFailure {
        const char* what;
        std::string reason;
    };
    std::optional<CloseFailure> close();

private:
    static constexpr intptr_t kClosed = -1;
    intptr_t handle_ = kClosed;  // a descriptor (POSIX) or a HANDLE (Windows)
};

// `when` in local time and the local offset from UTC in seconds (east positive).
std::tm LocalTime(std::time_t when, long& offsetSeconds);

}  // namespace kv::cli
