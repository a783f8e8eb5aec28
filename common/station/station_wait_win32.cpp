/*
 * Does the same on Windows with event handles. Wakeup is a manual-reset event, so once raised it
 * stays set for every wait until clear resets it. waitAny waits on the non-null handles, then
 * probes each one with a zero timeout to mark every handle that is set, not just the first. The
 * console behind an output descriptor is measured from its visible window and switched to
 * escape-sequence processing for the table.
 */
#include <io.h>
#include <windows.h>

#include <vector>

#include "common/station/station_runner.h"
#include "common/station/station_wait.h"

namespace kv::station {

// TRUE makes the event manual-reset and FALSE starts it unset; a failed create leaves nullptr,
// which valid() reports.
Wakeup::Wakeup() : waitable_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

Wakeup::~Wakeup() {
    if (waitable_ != nullptr) ::CloseHandle(waitable_);
}

bool Wakeup::valid() const { return waitable_ != nullptr; }

void Wakeup::raise() { ::SetEvent(waitable_); }

void Wakeup::clear() { ::ResetEvent(waitable_); }

void waitAny(const Waitable* items, Ready* ready, size_t count, int timeoutMs) {
    std::vector<HANDLE> handles;
    std::vector<size_t> index;
    for (size_t i = 0; i < count; ++i) {
        ready[i] = Ready::No;
        // Null items are left out of the wait and stay Ready::No; index maps each waited handle
        // back to its slot in ready.
        if (items[i] != nullptr) {
            handles.push_back(items[i]);
            index.push_back(i);
        }
    }
    // WaitForMultipleObjects needs at least one handle, so with none this only sleeps out the
    // timeout; a negative timeout returns at once rather than sleeping forever.
    if (handles.empty()) {
        if (timeoutMs >= 0) ::Sleep(static_cast<DWORD>(timeoutMs));
        return;
    }
    const DWORD w = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                             timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    // On a failed wait the probe loop below still runs and can mark handles Broken.
    if (w == WAIT_TIMEOUT) return;
    // The wait names the first one set; the others may be set as well.
    for (size_t k = 0; k < handles.size(); ++k) {
        const DWORD one = ::WaitForSingleObject(handles[k], 0);
        if (one == WAIT_OBJECT_0) ready[index[k]] = Ready::Yes;
        else if (one == WAIT_FAILED) ready[index[k]] = Ready::Broken;
    }
}

namespace {

HANDLE consoleOf(int fd) {
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    DWORD mode = 0;
    // Gives nullptr for a descriptor that is not a console, such as a pipe or file, so columns()
    // returns 0 and prepareTable() false.
    return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) ? h : nullptr;
}

}  // namespace

int FdOutput::columns() const {
    const HANDLE h = consoleOf(outFd_);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (h == nullptr || !::GetConsoleScreenBufferInfo(h, &info)) return 0;
    // srWindow is inclusive at both ends: Left 0 and Right 79 give 80 columns.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

// The table moves the cursor with escape sequences, which a console follows
// once asked to (Windows 10 and later).
bool FdOutput::prepareTable() {
    const HANDLE h = consoleOf(outFd_);
    DWORD mode = 0;
    if (h == nullptr || !::GetConsoleMode(h, &mode)) return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
    return ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace kv::station
