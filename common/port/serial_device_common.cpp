// SerialDevice, the half both platforms share: the status words, the failure
// sentences, and the frame rules of a read (count, quiet gap, deadline) over
// the platform's single wait-and-read.
#include <algorithm>
#include <chrono>

#include "common/base/deadline.h"
#include "common/port/serial_device.h"
#include "common/port/serial_device_os.h"

namespace kv::port {
namespace {

struct StatusText {
    Status status;
    const char* name;
};
// One entry per Status; statusName() scans it in order and answers "unknown" for any value not
// listed.
constexpr StatusText kStatusNames[] = {
    {Status::Ok, "ok"},
    {Status::Timeout, "time-out"},
    {Status::Disconnected, "disconnected"},
    {Status::Closed, "closed"},
    {Status::NotFound, "not found"},
    {Status::PermissionDenied, "permission denied"},
    {Status::Busy, "busy"},
    {Status::NotSerial, "not a serial port"},
    {Status::Unsupported, "unsupported"},
    {Status::Error, "error"},
};

}  // namespace

const char* statusName(Status s) {
    for (const auto& e : kStatusNames) {
        if (e.status == s) return e.name;
    }
    return "unknown";
}

// An empty path reads as "the serial port". Ok gives an empty string. Error leaves the switch and
// adds the system's wording only when sysErrno is nonzero, so Error with 0 on "/dev/ttyUSB0" gives
// just "Error on /dev/ttyUSB0".
std::string describeFailure(Status s, const std::string& path, int sysErrno) {
    const std::string port = path.empty() ? std::string("the serial port") : path;
    switch (s) {
        case Status::Ok:
            return {};
        case Status::Timeout:
            return "Time-out on " + port + ": the device did not answer in time";
        case Status::Disconnected:
            return port + " was disconnected";
        case Status::Closed:
            return port + " is not open";
        case Status::NotFound:
            return detail::notFoundText(port);
        case Status::PermissionDenied:
            return detail::permissionDeniedText(port);
        case Status::Busy:
            return port + " is in use by another program";
        case Status::NotSerial:
            return port + " is not a serial port";
        case Status::Unsupported:
            return port + " does not support this (no modem-control lines)";
        case Status::Error:
            break;
    }
    std::string text = "Error on " + port;
    if (sysErrno != 0) text += ": " + detail::systemErrorText(sysErrno);
    return text;
}

// Every failure replaces lastError_ under mutex_, worded with the current path_, and still hands
// back the bytes already moved.
IoResult SerialDevice::fail(Status s, int err, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    lastError_ = describeFailure(s, path_, err);
    return IoResult{s, bytes, err};
}

// With minCount equal to count, only a full buffer, a quiet gap or the deadline ends the read.
IoResult SerialDevice::read(uint8_t* buffer, size_t count, int timeoutMs, int quietMs) {
    return readAtLeast(buffer, count, count, timeoutMs, quietMs);
}

IoResult SerialDevice::readFrames(const Guard& guard, uint8_t* buffer, size_t minCount, size_t count, int timeoutMs,
                                  int quietMs) {
    using Clock = std::chrono::steady_clock;
    // Clamping keeps the loop able to finish; a minCount of 0 returns Ok with no bytes and no
    // wait.
    minCount = std::min(minCount, count);
    const auto deadline = DeadlineIn(timeoutMs);
    const auto quiet = std::chrono::milliseconds(std::max(quietMs, 0));
    size_t got = 0;
    Clock::time_point lastByte{};
    while (got < minCount) {
        const bool quietRule = got > 0 && quietMs > 0;
        // After the first byte each wait ends at the earlier of the deadline and the quiet window:
        // quiet 20 ms, a byte at 100 ms and a deadline at 500 ms give until = 120 ms.
        const auto until = quietRule ? std::min(deadline, lastByte + quiet) : deadline;
        const Chunk chunk = readChunk(guard, buffer + got, count - got, until);
        switch (chunk.kind) {
            case Chunk::Kind::Failed:
                return fail(chunk.status, chunk.err, got);
            // The wait ended before until, so until is worked out again and the wait repeats.
            case Chunk::Kind::Again:
                continue;
            case Chunk::Kind::Nothing:
                // A quiet window that closed no later than the deadline means a pause ended the
                // frame, which is Ok with fewer bytes; otherwise the deadline came first, which is
                // Timeout.
                if (quietRule && lastByte + quiet <= deadline) return IoResult{Status::Ok, got, 0};
                return fail(Status::Timeout, detail::kTimeoutError, got);
            case Chunk::Kind::Bytes:
                got += chunk.bytes;
                // This is when the chunk was read, not when its bytes reached the line.
                lastByte = Clock::now();
                // A line that never pauses still ends at the deadline.
                if (got < minCount && lastByte >= deadline) return fail(Status::Timeout, detail::kTimeoutError, got);
                continue;
        }
    }
    // got can exceed minCount, up to count, because each chunk takes whatever is waiting.
    return IoResult{Status::Ok, got, 0};
}

std::string SerialDevice::lastErrorText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastError_;
}

}  // namespace kv::port
