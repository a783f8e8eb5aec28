#include "common/cli/console_win32.h"

#include <windows.h>

#include <atomic>

namespace kv::cli {
namespace {

std::atomic<HANDLE> g_stopEvent{nullptr};
std::atomic<HANDLE> g_finishedEvent{nullptr};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD type) {
    const HANDLE stop = g_stopEvent.load();
    if (stop == nullptr) return FALSE;
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            ::SetEvent(stop);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: {
            // The process ends when this returns: give the command the time
            // the system allows to close its ports and write its records.
            ::SetEvent(stop);
            const HANDLE finished = g_finishedEvent.load();
            if (finished != nullptr) ::WaitForSingleObject(finished, 4000);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

}  // namespace

ConsoleStop::ConsoleStop() {
    event_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_finishedEvent.store(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    g_stopEvent.store(static_cast<HANDLE>(event_));
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

ConsoleStop::~ConsoleStop() {
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    g_stopEvent.store(nullptr);
    if (const HANDLE finished = g_finishedEvent.exchange(nullptr); finished != nullptr) {
        ::SetEvent(finished);  // a console close waiting in the handler may go on
        ::CloseHandle(finished);
    }
    if (event_ != nullptr) ::CloseHandle(static_cast<HANDLE>(event_));
}

void ConsoleStop::drain() {
    if (event_ != nullptr) ::ResetEvent(static_cast<HANDLE>(event_));
}

DoneEvent::DoneEvent() { event_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }

DoneEvent::~DoneEvent() {
    if (event_ != nullptr) ::CloseHandle(static_cast<HANDLE>(event_));
}

void DoneEvent::set() {
    if (event_ != nullptr) ::SetEvent(static_cast<HANDLE>(event_));
}

Woken WaitEither(void* first, void* second, int timeoutMs) {
    const HANDLE events[2] = {static_cast<HANDLE>(first), static_cast<HANDLE>(second)};
    const DWORD w = ::WaitForMultipleObjects(2, events, FALSE, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    if (w == WAIT_OBJECT_0) return Woken::First;
    if (w == WAIT_OBJECT_0 + 1) return Woken::Second;
    if (w == WAIT_TIMEOUT) return Woken::TimedOut;
    return Woken::Failed;
}

}  // namespace kv::cli
