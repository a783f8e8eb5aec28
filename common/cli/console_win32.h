// Windows stand-ins for what the command lines wait on under POSIX: Ctrl-C,
// Ctrl-Break and closing the console window as an event (the signal handler
// and its descriptor), and a one-shot "done" event (the eventfd).
#pragma once

#ifdef _WIN32

#include "common/base/non_copyable.h"

namespace kv::cli {

// While one lives, Ctrl-C, Ctrl-Break and closing the console set its event
// instead of ending the process; a console close still ends the process once
// the command has finished or a few seconds have passed.
class ConsoleStop : NonCopyable {
public:
    ConsoleStop();
    ~ConsoleStop();
    // The event to wait on (HANDLE).
    void* event() const { return event_; }
    // Takes a stop that was seen, as reading the POSIX signal descriptor does.
    void drain();

private:
    void* event_ = nullptr;
};

// A manual-reset event another thread sets once.
class DoneEvent : NonCopyable {
public:
    DoneEvent();
    ~DoneEvent();
    void set();
    void* event() const { return event_; }

private:
    void* event_ = nullptr;
};

enum class Woken { First, Second, TimedOut, Failed };

// Waits for either event; timeoutMs < 0 waits without limit. The first
// wins when both are set.
Woken WaitEither(void* first, void* second, int timeoutMs);

}  // namespace kv::cli

#endif  // _WIN32
