// nl_langinfo(CODESET) for the Windows build: the system's ANSI code page
// ("CP936" on a Chinese Windows), the set that Notepad and the other programs
// of the PC read a local text file in. Not the process's own code page: the
// programs' manifest makes that UTF-8.
#pragma once

#include <windows.h>

#include <cstdio>

#define CODESET 14

inline const char* nl_langinfo(int item) {
    static thread_local char name[16];
    if (item != CODESET) return "";
    DWORD page = 0;
    if (::GetLocaleInfoEx(LOCALE_NAME_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                          reinterpret_cast<LPWSTR>(&page), sizeof page / sizeof(wchar_t)) == 0 ||
        page == 0)
        page = ::GetACP();
    std::snprintf(name, sizeof name, "CP%lu", static_cast<unsigned long>(page));
    return name;
}
