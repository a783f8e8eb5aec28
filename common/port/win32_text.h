// UTF-8 <-> UTF-16 for the Windows pieces of the port layer, and the system's
// wording of an error code.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <string>

namespace kv::port::win32 {

// Converts in two passes. The first call, with a null buffer, returns the UTF-16 length; the
// second fills a string of that size. A failed measure (n of 0) gives an empty string rather than
// an error.
inline std::wstring Widen(const std::string& text) {
    if (text.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Uses the same two-pass scheme toward UTF-8. Here length counts wchar_t units, not bytes.
inline std::string Narrow(const wchar_t* text, size_t length) {
    if (length == 0) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
    return out;
}

inline std::string Narrow(const std::wstring& text) { return Narrow(text.data(), text.size()); }

// "The system cannot find the file specified." for ERROR_FILE_NOT_FOUND.
inline std::string SystemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its pointer through the cast,
    // which is why buffer is released with LocalFree below. n is the text's length in characters.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer != nullptr) text = Narrow(buffer, n);
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    // Trailing CR, LF and spaces were trimmed just above. When nothing is left, or the code has no
    // message, the number itself is named, as in "system error 1234".
    if (text.empty()) text = "system error " + std::to_string(code);
    return text;
}

}  // namespace kv::port::win32

#endif  // _WIN32
