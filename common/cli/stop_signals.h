// A stop of the command from outside: Ctrl-C, SIGTERM and SIGHUP (the
// terminal closed); on Windows Ctrl-C, Ctrl-Break and closing the console.
// While one StopSignals lives they no longer end the process: at the first of
// them every registered callback runs once, on the StopSignals' own thread
// (a callback closes its engine's port, so that whatever waits on it ends at
// once), and waitable() becomes ready and stays so. Several engines of one
// process each register their callback; one stop cancels them all.
//
// One per process. On POSIX the signals are blocked in the thread that
// creates it and in every thread started after it (they inherit the mask), so
// create it before any worker starts.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "common/base/non_copyable.h"

#ifdef _WIN32
#include "common/cli/console_win32.h"
#else
#include <signal.h>
#endif

namespace kv::cli {

class StopSignals : NonCopyable {
public:
    StopSignals();
    ~StopSignals();

    using Token = int;
    // Registers a cancel callback; it runs at once (on the caller's thread)
    // when the stop has come already. Callbacks must not register or remove.
    Token onStop(std::function<void()> cancel);
    // Removes a callback; once this returns it is not running and never runs.
    void remove(Token token);

    bool stopped() const { return stopped_.load(); }

#ifdef _WIN32
    // An event that is set at the stop (HANDLE).
    void* waitable() const { return stoppedEvent_.event(); }
#else
    // A descriptor that becomes readable at the stop, for poll().
    int waitable() const { return stoppedFd_; }
#endif

    // Acts as if a stop had come (tests, and a station's own stop).
    void stop();

private:
    void watch();

    std::atomic<bool> stopped_{false};
    std::mutex mutex_;  // callbacks_, held while they run
    std::map<Token, std::function<void()>> callbacks_;
    Token next_ = 1;
#ifdef _WIN32
    ConsoleStop console_;
    DoneEvent stoppedEvent_;
    DoneEvent quit_;
#else
    sigset_t set_{};
    sigset_t previous_{};
    int signalFd_ = -1;
    int quitFd_ = -1;
    int stoppedFd_ = -1;
#endif
    std::thread watcher_;
};

// A callback registered for as long as this lives (an engine's lifetime).
class OnStop : NonCopyable {
public:
    OnStop(StopSignals& stop, std::function<void()> cancel) : stop_(stop), token_(stop.onStop(std::move(cancel))) {}
    ~OnStop() { stop_.remove(token_); }

private:
    StopSignals& stop_;
    StopSignals::Token token_;
};

}  // namespace kv::cli
