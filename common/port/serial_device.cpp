// SerialDevice on POSIX: one open terminal device, every wait a ppoll() with a
// deadline. What both platforms share is in serial_device_common.cpp.
#include "common/port/serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "common/base/deadline.h"
#include "common/base/non_copyable.h"
#include "common/port/serial_device_os.h"
#include "common/port/tty_ioctl.h"

namespace kv::port {
namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

// What a failed open() of the device node means for the user.
struct OpenErrno {
    int err;
    Status status;
};
constexpr OpenErrno kOpenErrors[] = {
    {ENOENT, Status::NotFound}, {ENODEV, Status::NotFound},   {ENXIO, Status::NotFound},
    {ENOTDIR, Status::NotFound}, {EACCES, Status::PermissionDenied}, {EPERM, Status::PermissionDenied},
    {EBUSY, Status::Busy},      {EISDIR, Status::NotSerial},
};

Status statusOfOpenErrno(int err) {
    for (const auto& e : kOpenErrors) {
        if (e.err == err) return e.status;
    }
    return Status::Error;
}

timespec toTimespec(Clock::duration d) {
    if (d < Clock::duration::zero()) d = Clock::duration::zero();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

enum class Wait { Ready, Woken, TimedOut, Failed };

// Waits until fd shows `events` (or a hang-up/error), the wake descriptor is
// signalled, or `until` passes. revents receives what fd reported.
Wait waitOn(int fd, short events, int wakeFd, Clock::time_point until, short& revents, int& err) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const timespec ts = toTimespec(until - Clock::now());
        const int rc = ::ppoll(fds, 2, &ts, nullptr);
        if (rc < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return Wait::Failed;
        }
        if (fds[1].revents != 0) return Wait::Woken;
        revents = fds[0].revents;
        if (rc == 0) return Wait::TimedOut;
        return Wait::Ready;
    }
}

void drainEventFd(int fd) {
    uint64_t v = 0;
    while (::read(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) {
    }
}

using kv::DeadlineIn;

}  // namespace

namespace detail {

const int kTimeoutError = ETIMEDOUT;

std::string notFoundText(const std::string& port) { return port + " does not exist (is the device plugged in?)"; }

std::string permissionDeniedText(const std::string& port) {
    return "Permission denied opening " + port +
           ": add your user to the dialout group (sudo usermod -aG dialout $USER) and log in again";
}

std::string systemErrorText(int sysErrno) { return std::strerror(sysErrno); }

}  // namespace detail

// Marks one call as using the descriptor; close() waits until every user left.
struct SerialDevice::Guard : NonCopyable {
    SerialDevice& dev;
    int fd = -1;
    explicit Guard(SerialDevice& d) : dev(d) {
        std::lock_guard<std::mutex> lock(dev.mutex_);
        if (dev.closing_ || dev.fd_.load() < 0) return;
        fd = dev.fd_.load();
        dev.users_.fetch_add(1);
    }
    ~Guard() {
        if (fd < 0) return;
        std::lock_guard<std::mutex> lock(dev.mutex_);
        if (dev.users_.fetch_sub(1) == 1) dev.idle_.notify_all();
    }
};

SerialDevice::SerialDevice() { wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

SerialDevice::~SerialDevice() {
    close();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

IoResult SerialDevice::open(const std::string& name, const LineSettings& settings) {
    close();
    const std::string path = resolvePortPath(name);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        path_ = path;
    }
    if (wakeFd_ < 0) return fail(Status::Error, EMFILE);
    drainEventFd(wakeFd_);

    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        return fail(statusOfOpenErrno(err), err);
    }
    auto give_up = [&](Status s, int err) {
        ::close(fd);
        return fail(s, err);
    };
    if (!::isatty(fd)) return give_up(Status::NotSerial, ENOTTY);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        return give_up(err == EWOULDBLOCK ? Status::Busy : Status::Error, err);
    }
    // The kernel raised DTR (and RTS) at the open unless the port's rate is 0;
    // with DTR wired to a chip's reset every moment counts, so it goes low
    // before anything else is set up. Pseudo-terminals have no DTR.
    const int dtr = TIOCM_DTR;
    (void)::ioctl(fd, TIOCMBIC, &dtr);
    detail::RawLine line;
    line.baud = settings.baud;
    line.dataBits = settings.dataBits;
    line.parity = settings.parity;
    line.stopBits = settings.stopBits;
    if (const int err = detail::applyRawLine(fd, line); err != 0) {
        return give_up(err == EIO ? Status::Disconnected : Status::Error, err);
    }
    (void)::ioctl(fd, TIOCMBIC, &dtr);       // again: some drivers raise it when the line is set up
    (void)detail::requestLowLatency(fd);     // not every driver has the setting
    (void)detail::flushQueues(fd, 2);
    // Keeps programs that ignore advisory locks out too (root bypasses it).
    (void)::ioctl(fd, TIOCEXCL);

    std::lock_guard<std::mutex> lock(mutex_);
    baud_ = settings.baud;
    lastError_.clear();
    fd_.store(fd);
    return IoResult{};
}

void SerialDevice::close() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closing_) {
        idle_.wait(lock, [this] { return !closing_; });
        return;
    }
    const int fd = fd_.load();
    if (fd < 0) return;
    closing_ = true;
    const uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    idle_.wait(lock, [this] { return users_.load() == 0; });
    fd_.store(-1);
    baud_ = 0;
    lock.unlock();

    // The exclusive flag belongs to the terminal, not to this descriptor:
    // clear it, or a simulator that keeps the other side open would lock
    // the next open out.
    (void)::ioctl(fd, TIOCNXCL);
    ::close(fd);

    lock.lock();
    drainEventFd(wakeFd_);
    closing_ = false;
    idle_.notify_all();
}

bool SerialDevice::isOpen() const { return fd_.load() >= 0; }

IoResult SerialDevice::write(const uint8_t* data, size_t count, int timeoutMs) {
    Guard guard(*this);
    if (guard.fd < 0) return fail(Status::Closed, 0);
    const auto deadline = DeadlineIn(timeoutMs);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(guard.fd, data + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            const int err = errno;
            return fail(err == EIO ? Status::Disconnected : Status::Error, err, done);
        }
        short revents = 0;
        int err = 0;
        switch (waitOn(guard.fd, POLLOUT, wakeFd_, deadline, revents, err)) {
            case Wait::Woken:
                return fail(Status::Closed, 0, done);
            case Wait::Failed:
                return fail(Status::Error, err, done);
            case Wait::TimedOut:
                (void)detail::flushQueues(guard.fd, 1);
                return fail(Status::Timeout, ETIMEDOUT, done);
            case Wait::Ready:
                if (revents & (POLLHUP | POLLERR | POLLNVAL)) return fail(Status::Disconnected, EIO, done);
                break;
        }
    }
    return IoResult{Status::Ok, done, 0};
}

IoResult SerialDevice::readAtLeast(uint8_t* buffer, size_t minCount, size_t count, int timeoutMs, int quietMs) {
    Guard guard(*this);
    if (guard.fd < 0) return fail(Status::Closed, 0);
    return readFrames(guard, buffer, minCount, count, timeoutMs, quietMs);
}

// Wait first, then read: a reply is rarely in already when the call starts,
// and a ready descriptor makes the wait return at once anyway. Each read
// takes everything that is waiting, up to count.
SerialDevice::Chunk SerialDevice::readChunk(const Guard& guard, uint8_t* buffer, size_t count,
                                            Clock::time_point until) {
    short revents = 0;
    int err = 0;
    switch (waitOn(guard.fd, POLLIN, wakeFd_, until, revents, err)) {
        case Wait::Woken:
            return Chunk{Chunk::Kind::Failed, 0, Status::Closed, 0};
        case Wait::Failed:
            return Chunk{Chunk::Kind::Failed, 0, Status::Error, err};
        case Wait::TimedOut:
            return Chunk{Clock::now() < until ? Chunk::Kind::Again : Chunk::Kind::Nothing};
        case Wait::Ready:
            if ((revents & POLLIN) == 0 && (revents & (POLLHUP | POLLERR | POLLNVAL))) {
                return Chunk{Chunk::Kind::Failed, 0, Status::Disconnected, EIO};
            }
            break;  // read() tells data from an end of file
    }
    const ssize_t n = ::read(guard.fd, buffer, count);
    if (n > 0) return Chunk{Chunk::Kind::Bytes, static_cast<size_t>(n)};
    if (n == 0) return Chunk{Chunk::Kind::Failed, 0, Status::Disconnected, 0};
    if (errno == EINTR || errno == EAGAIN) return Chunk{Chunk::Kind::Again};
    const int readErr = errno;
    return Chunk{Chunk::Kind::Failed, 0, readErr == EIO ? Status::Disconnected : Status::Error, readErr};
}

IoResult SerialDevice::purge() { return purgeQueues(2); }

IoResult SerialDevice::purgeInput() { return purgeQueues(0); }

IoResult SerialDevice::purgeQueues(unsigned which) {
    Guard guard(*this);
    if (guard.fd < 0) return fail(Status::Closed, 0);
    if (const int err = detail::flushQueues(guard.fd, static_cast<int>(which)); err != 0) {
        return fail(err == EIO ? Status::Disconnected : Status::Error, err);
    }
    return IoResult{};
}

IoResult SerialDevice::setDtr(bool on) {
    Guard guard(*this);
    if (guard.fd < 0) return fail(Status::Closed, 0);
    const int bits = TIOCM_DTR;
    if (::ioctl(guard.fd, on ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
        const int err = errno;
        if (err == ENOTTY || err == EINVAL) return fail(Status::Unsupported, err);
        return fail(err == EIO ? Status::Disconnected : Status::Error, err);
    }
    return IoResult{};
}

IoResult SerialDevice::setBaud(uint32_t baud) {
    Guard guard(*this);
    if (guard.fd < 0) return fail(Status::Closed, 0);
    if (const int err = detail::setLineRate(guard.fd, baud); err != 0) {
        return fail(err == EIO ? Status::Disconnected : Status::Error, err);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    baud_ = baud;
    return IoResult{};
}

uint32_t SerialDevice::baud() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fd_.load() < 0 ? 0 : baud_;
}

}  // namespace kv::port
