// Linked into every Windows program of the suite: the console shows UTF-8 (the
// tools' messages include Chinese) while the program runs, and gets its own
// code pages back when it ends.
#include <windows.h>

#include <cstdlib>

namespace {

UINT g_outputCp = 0;
UINT g_inputCp = 0;

void RestoreCodePages() {
    if (g_outputCp != 0) ::SetConsoleOutputCP(g_outputCp);
    if (g_inputCp != 0) ::SetConsoleCP(g_inputCp);
}

struct Utf8Console {
    Utf8Console() {
        g_outputCp = ::GetConsoleOutputCP();  // 0 without a console
        g_inputCp = ::GetConsoleCP();
        if (g_outputCp == 0) return;
        ::SetConsoleOutputCP(CP_UTF8);
        ::SetConsoleCP(CP_UTF8);
        std::atexit(RestoreCodePages);
    }
};

const Utf8Console g_utf8Console;

}  // namespace
