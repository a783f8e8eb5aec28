// The POSIX serial primitive every link of the suite stands on.
//
// One SerialDevice owns one open terminal device. Every wait is a poll() with a
// deadline; nothing sleeps in a loop. Results are values, never exceptions.
// On Windows serial_device_win32.cpp gives the same face over a COM port
// (overlapped I/O, "COM5" or "\\.\COM12"; sysErrno holds GetLastError()).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/base/non_copyable.h"

namespace kv::port {

enum class Status {
    Ok,
    Timeout,           // the deadline passed before the condition was met
    Disconnected,      // hang-up: POLLHUP/POLLERR, EIO, or end of file on a ready descriptor
    Closed,            // the device is not open, or was closed by another thread meanwhile
    NotFound,          // no such device
    PermissionDenied,  // EACCES/EPERM (not in the dialout group)
    Busy,              // another program (or another SerialDevice) holds the port
    NotSerial,         // the path is not a terminal device
    Unsupported,       // the device cannot do it (DTR on a pseudo-terminal)
    Error,             // anything else; see sysErrno
};

// A short English name of the status ("time-out", "disconnected", ...).
const char* statusName(Status s);

// The sentence lastErrorText() gives for a failure with this status on path
// (sysErrno adds the system's wording where the status alone says too little).
std::string describeFailure(Status s, const std::string& path, int sysErrno);

struct LineSettings {
    uint32_t baud = 115200;  // any rate; non-standard rates through termios2/BOTHER
    uint8_t dataBits = 8;    // 5..8
    uint8_t parity = 0;      // 0 none, 1 odd, 2 even
    uint8_t stopBits = 0;    // 0 one stop bit, 2 two stop bits
};

struct IoResult {
    Status status = Status::Ok;
    size_t bytes = 0;   // bytes moved (also on Timeout for reads: what arrived before the deadline)
    int sysErrno = 0;
    bool ok() const { return status == Status::Ok; }
};

class SerialDevice : NonCopyable {
public:
    SerialDevice();
    ~SerialDevice();

    // Opens path exclusively (flock LOCK_EX|LOCK_NB and TIOCEXCL), raw mode, the
    // given line settings, DTR low, input and output purged, low-latency where the
    // driver allows. Closes a device that was open first. A short port name
    // ("ttyUSB0") is resolved with resolvePortPath().
    IoResult open(const std::string& path, const LineSettings& settings);

    // Safe from any thread, also while another thread waits in read() or write():
    // that call returns Status::Closed promptly and the descriptor is released
    // only after it has left. Closing a closed device does nothing.
    void close();
    bool isOpen() const;
    const std::string& path() const { return path_; }

    // Writes all bytes, waiting at most timeoutMs for the line to take them.
    IoResult write(const uint8_t* data, size_t count, int timeoutMs);

    // Reads up to count bytes. Returns as soon as count bytes are in, or when the
    // line has stayed quiet for quietMs after the first byte (Ok with fewer bytes),
    // or at timeoutMs from the call (Timeout, bytes = what arrived). quietMs <= 0
    // disables the quiet rule. A hang-up returns Disconnected at once.
    IoResult read(uint8_t* buffer, size_t count, int timeoutMs, int quietMs);

    // As read(), but complete (Ok) as soon as at least minCount bytes are in;
    // each read takes whatever else has arrived too, up to count. Callers that
    // look for a frame of unknown length ask for the fewest bytes that could
    // complete it and still get everything that is already there.
    IoResult readAtLeast(uint8_t* buffer, size_t minCount, size_t count, int timeoutMs, int quietMs);

    // Discards what is waiting in both directions.
    IoResult purge();
    // Discards what has arrived and not been read; output on its way is kept.
    IoResult purgeInput();

    // Drives DTR. Unsupported on devices without modem lines (pseudo-terminals);
    // never closes the device.
    IoResult setDtr(bool on);

    // Changes the line rate of the open device (any rate).
    IoResult setBaud(uint32_t baud);

    // The rate the device is set to now (0 when closed).
    uint32_t baud() const;

    // A sentence a user understands for the last failed open/IO, naming the
    // dialout group on a permission error and "in use" on a busy port.
    std::string lastErrorText() const;

    int fd() const { return fd_.load(); }

private:
    struct Guard;
    IoResult fail(Status s, int err, size_t bytes = 0);

    // What one wait-and-read on the line gave (the platform's readChunk);
    // readFrames() holds a series of them to the frame rules of readAtLeast().
    struct Chunk {
        enum class Kind {
            Bytes,    // `bytes` arrived
            Again,    // nothing yet and `until` is still ahead: wait again
            Nothing,  // nothing came by `until`
            Failed,   // the read ends with `status` and `err`
        };
        Kind kind = Kind::Again;
        size_t bytes = 0;
        Status status = Status::Ok;
        int err = 0;
    };
    // purge() and purgeInput(): `which` is the platform's choice of queues.
    IoResult purgeQueues(unsigned which);
    Chunk readChunk(const Guard& guard, uint8_t* buffer, size_t count, std::chrono::steady_clock::time_point until);
    IoResult readFrames(const Guard& guard, uint8_t* buffer, size_t minCount, size_t count, int timeoutMs, int quietMs);
    std::atomic<int> fd_{-1};
    int wakeFd_ = -1;  // eventfd that close() signals to wake waiting calls
    std::atomic<int> users_{0};
    mutable std::mutex mutex_;
    std::condition_variable idle_;  // users_ fell to 0, or a close finished
    bool closing_ = false;          // a close() is waking the users; no new ones enter
    std::string path_;
    std::string lastError_;
    uint32_t baud_ = 0;
#ifdef _WIN32
    void* handle_ = nullptr;     // the open port (HANDLE); fd_ is 0 while it is open
    void* wakeEvent_ = nullptr;  // close() sets it to wake waiting calls
#endif
};

// "ttyUSB0" -> "/dev/ttyUSB0"; a published simulator name -> its pseudo-terminal;
// a path containing '/' is returned unchanged.
std::string resolvePortPath(const std::string& name);

}  // namespace kv::port
