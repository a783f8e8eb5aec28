// Records on Windows: FILE_APPEND_DATA without FILE_WRITE_DATA makes every
// WriteFile land at the end of the file as a whole, as O_APPEND does; the
// file is shared for reading and writing so that several stations append to
// it at once, each line under a lock that the appenders take in turn.
#include <windows.h>

#include <time.h>

#include "common/cli/append_file.h"
#include "common/cli/record_file.h"
#include "common/port/win32_text.h"

namespace kv::cli {

using kv::port::win32::Narrow;
using kv::port::win32::SystemMessage;
using kv::port::win32::Widen;

namespace {

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

AppendFile::~AppendFile() {
    if (handle_ != kClosed) ::CloseHandle(AsHandle(handle_));
}

std::optional<std::string> AppendFile::open(const std::string& path) {
    if (handle_ != kClosed) ::CloseHandle(AsHandle(handle_));
    handle_ = kClosed;
    const HANDLE h = ::CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return SystemMessage(::GetLastError());
    handle_ = reinterpret_cast<intptr_t>(h);
    return std::nullopt;
}

std::optional<std::string> AppendFile::write(const std::string& text, size_t& written) {
    written = 0;
    const HANDLE h = AsHandle(handle_);
    // Appenders of these tools also take turns on one byte far beyond any
    // end of file: file systems that do not keep appends whole (Wine's, some
    // network shares) still get whole lines. Where locks are not offered the
    // line goes out as it is.
    OVERLAPPED turn{};
    turn.Offset = 0xFFFFFFFEu;
    turn.OffsetHigh = 0x7FFFFFFFu;
    const bool locked = ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn) != 0;
    DWORD n = 0;
    const bool ok = ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) != 0;
    const DWORD err = ok ? 0 : ::GetLastError();
    if (locked) ::UnlockFileEx(h, 0, 1, 0, &turn);
    if (!ok) return SystemMessage(err);
    written = n;
    return std::nullopt;
}

std::optional<AppendFile::CloseFailure> AppendFile::close() {
    if (handle_ == kClosed) return std::nullopt;
    const HANDLE h = AsHandle(handle_);
    handle_ = kClosed;
    std::optional<CloseFailure> failure;
    if (!::FlushFileBuffers(h)) failure = CloseFailure{"flush", SystemMessage(::GetLastError())};
    if (!::CloseHandle(h) && !failure) failure = CloseFailure{"close", SystemMessage(::GetLastError())};
    return failure;
}

std::tm LocalTime(std::time_t when, long& offsetSeconds) {
    std::tm t{};
    localtime_s(&t, &when);
    // The local fields read as UTC, less the moment itself: the offset, daylight saving included.
    std::tm asUtc = t;
    offsetSeconds = static_cast<long>(_mkgmtime(&asUtc) - when);
    return t;
}

std::string HostName() {
    wchar_t name[256] = {};
    DWORD size = sizeof name / sizeof name[0];
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
    return Narrow(name, size);
}

}  // namespace kv::cli
