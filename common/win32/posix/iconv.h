// The part of iconv the command lines use (UTF-8 into another character set),
// over the Windows code page conversions, for the Windows build: mingw-w64
// has no iconv. Sets are named as iconv names them ("GBK", "BIG5",
// "ISO-8859-1") or by code page ("CP936", as nl_langinfo gives here).
#pragma once

#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

typedef void* iconv_t;

namespace kv::win32_posix {

inline UINT CodePageOf(const char* name) {
    std::string n;
    for (const char* c = name; *c != '\0'; ++c)
        if (*c != '-' && *c != '_') n += static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
    struct Named {
        const char* name;
        UINT page;
    };
    static const Named kNamed[] = {
        {"UTF8", CP_UTF8},     {"GBK", 936},         {"GB2312", 936},       {"EUCCN", 936},
        {"GB18030", 54936},    {"BIG5", 950},        {"SHIFTJIS", 932},     {"SJIS", 932},
        {"EUCKR", 949},        {"ISO88591", 28591},  {"LATIN1", 28591},     {"ASCII", 20127},
        {"USASCII", 20127},    {"ANSIX3.41968", 20127},
    };
    for (const Named& k : kNamed)
        if (n == k.name) return k.page;
    if (n.size() > 2 && n.compare(0, 2, "CP") == 0) {
        char* end = nullptr;
        const unsigned long page = std::strtoul(n.c_str() + 2, &end, 10);
        if (*end == '\0' && page > 0 && page < 65536 && ::IsValidCodePage(static_cast<UINT>(page)))
            return static_cast<UINT>(page);
    }
    return 0;
}

}  // namespace kv::win32_posix

// Only from UTF-8; the handle carries the target code page.
inline iconv_t iconv_open(const char* tocode, const char* fromcode) {
    const UINT to = kv::win32_posix::CodePageOf(tocode);
    if (to == 0 || kv::win32_posix::CodePageOf(fromcode) != CP_UTF8) {
        errno = EINVAL;
        return reinterpret_cast<iconv_t>(-1);
    }
    return reinterpret_cast<iconv_t>(static_cast<uintptr_t>(to));
}

inline int iconv_close(iconv_t) { return 0; }

// Converts the whole input at once (no set here keeps a shift state); a
// character the target set has no place for is EILSEQ, as iconv says it.
inline size_t iconv(iconv_t cd, char** inbuf, size_t* inleft, char** outbuf, size_t* outleft) {
    if (inbuf == nullptr || *inbuf == nullptr || *inleft == 0) return 0;
    const UINT to = static_cast<UINT>(reinterpret_cast<uintptr_t>(cd));
    const int in = static_cast<int>(*inleft);
    const int wide = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, *inbuf, in, nullptr, 0);
    if (wide <= 0) {
        errno = EILSEQ;
        return static_cast<size_t>(-1);
    }
    std::wstring w(static_cast<size_t>(wide), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, *inbuf, in, w.data(), wide);
    // Code pages that map all of Unicode take no "default character" check.
    const bool whole = to == CP_UTF8 || to == 54936;
    const DWORD flags = whole ? (to == CP_UTF8 ? WC_ERR_INVALID_CHARS : 0) : WC_NO_BEST_FIT_CHARS;
    BOOL lost = FALSE;
    const int n = ::WideCharToMultiByte(to, flags, w.data(), wide, nullptr, 0, nullptr, whole ? nullptr : &lost);
    if (n <= 0 || lost) {
        errno = EILSEQ;
        return static_cast<size_t>(-1);
    }
    if (static_cast<size_t>(n) > *outleft) {
        errno = E2BIG;
        return static_cast<size_t>(-1);
    }
    ::WideCharToMultiByte(to, flags, w.data(), wide, *outbuf, n, nullptr, nullptr);
    *inbuf += *inleft;
    *inleft = 0;
    *outbuf += n;
    *outleft -= static_cast<size_t>(n);
    return 0;
}
