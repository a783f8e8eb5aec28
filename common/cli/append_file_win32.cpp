// Records on Windows: FILE_APPEND_DATA without FILE_WRITE_DATA makes every
// WriteFile land at the end of the file as a whole, as O_APPEND does; the
// file is shared for reading and writing so that several stations append to
// it at once.
#include <windows.h>

#include <time.h>

#include "../port/win32_text.h"
#include "append_file.h"
#include "record_file.h"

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
    DWORD n = 0;
    if (!::WriteFile(AsHandle(handle_), text.data(), static_cast<DWORD>(text.size()), &n, nullptr))
        return SystemMessage(::GetLastError());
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
