/*
 * Waits on several descriptors at once, wakes a waiter from another thread with an eventfd, and
 * measures and readies a descriptor's terminal for the station table. Wakeup wraps a nonblocking
 * eventfd: raise adds one to its counter, which makes it readable, and clear reads until the read
 * would block. waitAny polls every item for input and reports each one as ready, not ready or
 * broken.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "common/station/station_runner.h"
#include "common/station/station_wait.h"

namespace kv::station {

Wakeup::Wakeup() : waitable_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wakeup::~Wakeup() {
    if (waitable_ >= 0) ::close(waitable_);
}

bool Wakeup::valid() const { return waitable_ >= 0; }

void Wakeup::raise() {
    const uint64_t one = 1;
    (void)!::write(waitable_, &one, sizeof one);
}

void Wakeup::clear() {
    uint64_t value = 0;
    while (::read(waitable_, &value, sizeof value) > 0) {
    }
}

void waitAny(const Waitable* items, Ready* ready, size_t count, int timeoutMs) {
    // Up to four items fit in this stack array; only longer lists allocate.
    pollfd fds[4];
    std::vector<pollfd> more;
    pollfd* p = fds;
    if (count > 4) {
        more.resize(count);
        p = more.data();
    }
    for (size_t i = 0; i < count; ++i) p[i] = {items[i], POLLIN, 0};
    (void)::poll(p, count, timeoutMs);  // EINTR: the caller looks again on its next round
    for (size_t i = 0; i < count; ++i)
        ready[i] = p[i].revents == 0 ? Ready::No : (p[i].revents & POLLIN) ? Ready::Yes : Ready::Broken;
}

int FdOutput::columns() const {
    winsize ws{};
    return ::ioctl(outFd_, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

bool FdOutput::prepareTable() { return true; }

}  // namespace kv::station
