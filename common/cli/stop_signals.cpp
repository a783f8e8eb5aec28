/*
 * Turns the stop signals into a one-time event. A watcher thread waits for a signal (or a Windows
 * console stop) or for its own quit request. On the first stop it sets the waitable handle and
 * runs the registered callbacks under the mutex. The destructor wakes the watcher through the quit
 * handle and joins it before anything else is torn down.
 */
#include "common/cli/stop_signals.h"

#ifndef _WIN32
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#endif

namespace kv::cli {

#ifdef _WIN32

// watcher_ is declared last, so the events it waits on exist before the thread starts.
StopSignals::StopSignals() : watcher_([this] { watch(); }) {}

StopSignals::~StopSignals() {
    quit_.set();
    watcher_.join();
}

void StopSignals::watch() {
    if (WaitEither(quit_.event(), console_.event(), -1) == Woken::Second) stop();
}

#else

namespace {

void Signal(int fd) {
    const uint64_t one = 1;
    // An eventfd takes an 8-byte count; the result is ignored because the descriptor only needs to
    // become readable.
    const ssize_t n = ::write(fd, &one, sizeof one);
    (void)n;
}

}  // namespace

StopSignals::StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGHUP);
    // The signals are blocked before the signalfd is created and the thread starts, so the watcher
    // inherits the mask and no signal reaches a default handler; previous_ keeps the old mask for
    // the destructor.
    pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    signalFd_ = signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
    quitFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    stoppedFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    watcher_ = std::thread([this] { watch(); });
}

StopSignals::~StopSignals() {
    Signal(quitFd_);
    watcher_.join();
    // Take what is pending, so that lifting the mask does not deliver it.
    signalfd_siginfo info{};
    // This drains the signals after the watcher is gone; the descriptor is nonblocking, so the
    // loop ends at the first empty read.
    while (signalFd_ >= 0 && ::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    for (int fd : {signalFd_, quitFd_, stoppedFd_})
        if (fd >= 0) ::close(fd);
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void StopSignals::watch() {
    for (;;) {
        pollfd fds[2] = {{quitFd_, POLLIN, 0}, {signalFd_, POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        // The quit request is checked first, so the destructor's wake-up wins even when a signal
        // is pending.
        if (n < 0 || (fds[0].revents & POLLIN)) return;
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            bool got = false;
            while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) got = true;
            if (got) stop();
        }
    }
}

#endif

void StopSignals::stop() {
    std::lock_guard lock(mutex_);
    // exchange lets only the first stop through; later ones, from signals or callers, return here.
    if (stopped_.exchange(true)) return;
#ifdef _WIN32
    stoppedEvent_.set();
#else
    Signal(stoppedFd_);
#endif
    // Callbacks run with mutex_ held, which is what makes remove() wait for a running callback; a
    // callback that called onStop or remove would lock the same std::mutex again.
    for (auto& [token, cancel] : callbacks_) cancel();
}

StopSignals::Token StopSignals::onStop(std::function<void()> cancel) {
    std::lock_guard lock(mutex_);
    // A late registration runs at once under the lock and is still stored; stop() proceeds only
    // once, so the callback cannot run a second time.
    if (stopped_.load()) cancel();
    const Token token = next_++;
    callbacks_.emplace(token, std::move(cancel));
    return token;
}

void StopSignals::remove(Token token) {
    std::lock_guard lock(mutex_);
    callbacks_.erase(token);
}

}  // namespace kv::cli
