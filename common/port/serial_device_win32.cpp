// SerialDevice on Windows: one open COM port, overlapped I/O, every wait a
// WaitForMultipleObjects() with a deadline on the operation and on the event
// close() sets.
//
// Reads use the driver's "return at once with what is there, else wait for
// the first byte up to the constant" mode (interval and multiplier MAXDWORD),
// so one ReadFile takes everything that is waiting; the frame rules (count,
// quiet gap, deadline) are the POSIX read's: serial_device_common.cpp holds
// them and what else both platforms share.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cwctype>

#include "common/base/deadline.h"
#include "common/base/non_copyable.h"
#include "common/port/serial_device.h"
#include "common/port/serial_device_os.h"
#include "common/port/win32_text.h"

namespace kv::port {
namespace {

using Clock = std::chrono::steady_clock;

struct ErrorStatus {
    DWORD error;
    Status status;
};

// What a failed CreateFileW on a port name means for the user. A COM port
// held by another program answers "access denied".
constexpr ErrorStatus kOpenErrors[] = {
    {ERROR_FILE_NOT_FOUND, Status::NotFound},   {ERROR_PATH_NOT_FOUND, Status::NotFound},
    {ERROR_INVALID_NAME, Status::NotFound},     {ERROR_BAD_NETPATH, Status::NotFound},
    {ERROR_DEV_NOT_EXIST, Status::NotFound},    {ERROR_ACCESS_DENIED, Status::Busy},
    {ERROR_SHARING_VIOLATION, Status::Busy},    {ERROR_BUSY, Status::Busy},
    {ERROR_PRIVILEGE_NOT_HELD, Status::PermissionDenied},
};

// Errors of an open port's I/O that mean the adapter went away (unplugged,
// driver stopped, the other side of the line hung up).
constexpr DWORD kGoneErrors[] = {
    ERROR_ACCESS_DENIED,      ERROR_BAD_COMMAND,       ERROR_OPERATION_ABORTED, ERROR_DEVICE_NOT_CONNECTED,
    ERROR_DEV_NOT_EXIST,      ERROR_DEVICE_REMOVED,    ERROR_NOT_CONNECTED,     ERROR_FILE_NOT_FOUND,
    ERROR_GEN_FAILURE,        ERROR_NOT_READY,         ERROR_BROKEN_PIPE,       ERROR_INVALID_HANDLE,
    ERROR_COUNTER_TIMEOUT,
};

// Errors of a modem-line request on a port without modem lines.
constexpr DWORD kUnsupportedErrors[] = {
    ERROR_INVALID_FUNCTION, ERROR_NOT_SUPPORTED, ERROR_INVALID_PARAMETER, ERROR_CALL_NOT_IMPLEMENTED,
};

Status statusOfOpenError(DWORD err) {
    for (const auto& e : kOpenErrors) {
        if (e.error == err) return e.status;
    }
    return Status::Error;
}

Status statusOfIoError(DWORD err) {
    return std::find(std::begin(kGoneErrors), std::end(kGoneErrors), err) != std::end(kGoneErrors)
               ? Status::Disconnected
               : Status::Error;
}

using kv::DeadlineIn;

// Whole milliseconds until t, rounded up, at least 0.
DWORD msUntil(Clock::time_point t) { return static_cast<DWORD>(kv::MsUntil(t)); }

bool isComName(const std::string& name) {
    if (name.size() < 4) return false;
    if (std::towupper(static_cast<wint_t>(name[0])) != L'C' || std::towupper(static_cast<wint_t>(name[1])) != L'O' ||
        std::towupper(static_cast<wint_t>(name[2])) != L'M')
        return false;
    return std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "COM5" -> "\\.\COM5" (the only form that reaches COM10 and above); a name
// that is already a device path is kept.
std::wstring devicePathOf(const std::string& name) {
    if (isComName(name)) return L"\\\\.\\" + win32::Widen(name);
    return win32::Widen(name);
}

// One overlapped operation's event, closed with the call.
struct Overlapped : NonCopyable {
    OVERLAPPED ov{};
    Overlapped() { ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped() {
        if (ov.hEvent != nullptr) ::CloseHandle(ov.hEvent);
    }
};

enum class Io { Done, Woken, Failed };

// Waits for an operation started on handle: done (bytes in *moved), woken by
// close() (the operation is cancelled first) or failed (*err). A driver that
// lets the operation outlive `limitMs` has it cancelled; what it moved counts.
Io finish(HANDLE handle, Overlapped& op, HANDLE wake, DWORD limitMs, DWORD* moved, DWORD* err) {
    const HANDLE events[2] = {op.ov.hEvent, wake};
    const DWORD w = ::WaitForMultipleObjects(2, events, FALSE, limitMs);
    if (w == WAIT_OBJECT_0 + 1 || w == WAIT_TIMEOUT || w == WAIT_FAILED) {
        ::CancelIoEx(handle, &op.ov);
        *moved = 0;
        const BOOL ok = ::GetOverlappedResult(handle, &op.ov, moved, TRUE);
        if (w == WAIT_OBJECT_0 + 1) return Io::Woken;
        if (!ok && ::GetLastError() != ERROR_OPERATION_ABORTED) {
            *err = ::GetLastError();
            return Io::Failed;
        }
        return Io::Done;
    }
    if (!::GetOverlappedResult(handle, &op.ov, moved, FALSE)) {
        *err = ::GetLastError();
        return Io::Failed;
    }
    return Io::Done;
}

// Room a driver gets beyond its own time-out before the call cancels it.
constexpr DWORD kDriverSlackMs = 500;

}  // namespace

namespace detail {

const int kTimeoutError = ERROR_TIMEOUT;

std::string notFoundText(const std::string& port) {
    return port + " does not exist (is the device plugged in? see the Device Manager's Ports list)";
}

std::string permissionDeniedText(const std::string& port) { return "Access denied opening " + port; }

std::string systemErrorText(int sysErrno) { return win32::SystemMessage(static_cast<DWORD>(sysErrno)); }

}  // namespace detail

// Marks one call as using the handle; close() waits until every user left.
struct SerialDevice::Guard : NonCopyable {
    SerialDevice& dev;
    HANDLE handle = nullptr;
    explicit Guard(SerialDevice& d) : dev(d) {
        std::lock_guard<std::mutex> lock(dev.mutex_);
        if (dev.closing_ || dev.handle_ == nullptr) return;
        handle = static_cast<HANDLE>(dev.handle_);
        dev.users_.fetch_add(1);
    }
    ~Guard() {
        if (handle == nullptr) return;
        std::lock_guard<std::mutex> lock(dev.mutex_);
        if (dev.users_.fetch_sub(1) == 1) dev.idle_.notify_all();
    }
};

SerialDevice::SerialDevice() { wakeEvent_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }

SerialDevice::~SerialDevice() {
    close();
    if (wakeEvent_ != nullptr) ::CloseHandle(static_cast<HANDLE>(wakeEvent_));
}

IoResult SerialDevice::open(const std::string& name, const LineSettings& settings) {
    close();
    const std::string path = resolvePortPath(name);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        path_ = path;
    }
    if (wakeEvent_ == nullptr) return fail(Status::Error, ERROR_NOT_ENOUGH_MEMORY);
    ::ResetEvent(static_cast<HANDLE>(wakeEvent_));
    if (path.empty()) return fail(Status::NotFound, ERROR_FILE_NOT_FOUND);

    // No sharing: a second open, from this program or another, is refused.
    const HANDLE h = ::CreateFileW(devicePathOf(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        return fail(statusOfOpenError(err), static_cast<int>(err));
    }
    auto give_up = [&](Status s, DWORD err) {
        ::CloseHandle(h);
        return fail(s, static_cast<int>(err));
    };
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(h, &dcb)) return give_up(Status::NotSerial, ::GetLastError());
    if (settings.dataBits < 5 || settings.dataBits > 8 || settings.parity > 2 ||
        (settings.stopBits != 0 && settings.stopBits != 2) || settings.baud == 0)
        return give_up(Status::Error, ERROR_INVALID_PARAMETER);

    // Raw 8-bit line, no flow control, DTR low, RTS as the driver opens it.
    dcb.BaudRate = settings.baud;
    dcb.ByteSize = settings.dataBits;
    dcb.Parity = settings.parity == 1 ? ODDPARITY : settings.parity == 2 ? EVENPARITY : NOPARITY;
    dcb.StopBits = settings.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = settings.parity != 0;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    if (!::SetCommState(h, &dcb)) {
        const DWORD err = ::GetLastError();
        return give_up(statusOfIoError(err) == Status::Disconnected ? Status::Disconnected : Status::Error, err);
    }
    (void)::SetupComm(h, 65536, 65536);           // a wish; drivers may keep their own sizes
    (void)::EscapeCommFunction(h, CLRDTR);       // ports without modem lines refuse it
    (void)::PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    DWORD errors = 0;
    (void)::ClearCommError(h, &errors, nullptr);

    std::lock_guard<std::mutex> lock(mutex_);
    baud_ = settings.baud;
    lastError_.clear();
    handle_ = h;
    fd_.store(0);
    return IoResult{};
}

void SerialDevice::close() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closing_) {
        idle_.wait(lock, [this] { return !closing_; });
        return;
    }
    const HANDLE h = static_cast<HANDLE>(handle_);
    if (h == nullptr) return;
    closing_ = true;
    ::SetEvent(static_cast<HANDLE>(wakeEvent_));
    idle_.wait(lock, [this] { return users_.load() == 0; });
    handle_ = nullptr;
    fd_.store(-1);
    baud_ = 0;
    lock.unlock();

    ::CloseHandle(h);

    lock.lock();
    ::ResetEvent(static_cast<HANDLE>(wakeEvent_));
    closing_ = false;
    idle_.notify_all();
}

bool SerialDevice::isOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handle_ != nullptr;
}

IoResult SerialDevice::write(const uint8_t* data, size_t count, int timeoutMs) {
    Guard guard(*this);
    if (guard.handle == nullptr) return fail(Status::Closed, 0);
    const auto deadline = DeadlineIn(timeoutMs);
    COMMTIMEOUTS timeouts{};
    if (::GetCommTimeouts(guard.handle, &timeouts)) {
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = 0;  // the wait below holds the deadline
        (void)::SetCommTimeouts(guard.handle, &timeouts);
    }
    size_t done = 0;
    while (done < count) {
        Overlapped op;
        if (op.ov.hEvent == nullptr) return fail(Status::Error, static_cast<int>(::GetLastError()), done);
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 20));
        DWORD moved = 0;
        DWORD err = 0;
        Io io = Io::Done;
        if (!::WriteFile(guard.handle, data + done, chunk, nullptr, &op.ov)) {
            err = ::GetLastError();
            if (err != ERROR_IO_PENDING) return fail(statusOfIoError(err), static_cast<int>(err), done);
            err = 0;
        }
        io = finish(guard.handle, op, static_cast<HANDLE>(wakeEvent_), msUntil(deadline), &moved, &err);
        if (io == Io::Woken) return fail(Status::Closed, 0, done);
        if (io == Io::Failed) return fail(statusOfIoError(err), static_cast<int>(err), done);
        done += moved;
        if (done < count && Clock::now() >= deadline) {
            (void)::PurgeComm(guard.handle, PURGE_TXABORT | PURGE_TXCLEAR);
            return fail(Status::Timeout, ERROR_TIMEOUT, done);
        }
    }
    return IoResult{Status::Ok, done, 0};
}

IoResult SerialDevice::readAtLeast(uint8_t* buffer, size_t minCount, size_t count, int timeoutMs, int quietMs) {
    Guard guard(*this);
    if (guard.handle == nullptr) return fail(Status::Closed, 0);
    return readFrames(guard, buffer, minCount, count, timeoutMs, quietMs);
}

SerialDevice::Chunk SerialDevice::readChunk(const Guard& guard, uint8_t* buffer, size_t count,
                                            Clock::time_point until) {
    const HANDLE wake = static_cast<HANDLE>(wakeEvent_);
    const DWORD waitMs = msUntil(until);
    // Everything that is waiting at once; else the first byte within waitMs.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = waitMs > 0 ? MAXDWORD : 0;
    timeouts.ReadTotalTimeoutConstant = waitMs;
    if (!::SetCommTimeouts(guard.handle, &timeouts)) {
        const DWORD err = ::GetLastError();
        return Chunk{Chunk::Kind::Failed, 0, statusOfIoError(err), static_cast<int>(err)};
    }
    Overlapped op;
    if (op.ov.hEvent == nullptr)
        return Chunk{Chunk::Kind::Failed, 0, Status::Error, static_cast<int>(::GetLastError())};
    const DWORD want = static_cast<DWORD>(std::min<size_t>(count, 1u << 20));
    DWORD moved = 0;
    DWORD err = 0;
    if (!::ReadFile(guard.handle, buffer, want, nullptr, &op.ov)) {
        err = ::GetLastError();
        if (err != ERROR_IO_PENDING) return Chunk{Chunk::Kind::Failed, 0, statusOfIoError(err), static_cast<int>(err)};
        err = 0;
    }
    switch (finish(guard.handle, op, wake, waitMs + kDriverSlackMs, &moved, &err)) {
        case Io::Woken:
            return Chunk{Chunk::Kind::Failed, 0, Status::Closed, 0};
        case Io::Failed:
            return Chunk{Chunk::Kind::Failed, 0, statusOfIoError(err), static_cast<int>(err)};
        case Io::Done:
            break;
    }
    if (moved > 0) return Chunk{Chunk::Kind::Bytes, moved};
    if (Clock::now() >= until) return Chunk{Chunk::Kind::Nothing};
    // Nothing came and the driver gave up early: a removed adapter fails the
    // status query; a live one just waits out the rest.
    DWORD errors = 0;
    if (!::ClearCommError(guard.handle, &errors, nullptr)) {
        const DWORD e = ::GetLastError();
        return Chunk{Chunk::Kind::Failed, 0,
                     statusOfIoError(e) == Status::Error ? Status::Disconnected : statusOfIoError(e),
                     static_cast<int>(e)};
    }
    if (::WaitForSingleObject(wake, std::min<DWORD>(msUntil(until), 5)) == WAIT_OBJECT_0)
        return Chunk{Chunk::Kind::Failed, 0, Status::Closed, 0};
    return Chunk{Chunk::Kind::Again};
}

IoResult SerialDevice::purge() { return purgeQueues(PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR); }

IoResult SerialDevice::purgeInput() { return purgeQueues(PURGE_RXCLEAR); }

IoResult SerialDevice::purgeQueues(unsigned which) {
    Guard guard(*this);
    if (guard.handle == nullptr) return fail(Status::Closed, 0);
    if (!::PurgeComm(guard.handle, which)) {
        const DWORD err = ::GetLastError();
        return fail(statusOfIoError(err), static_cast<int>(err));
    }
    return IoResult{};
}

IoResult SerialDevice::setDtr(bool on) {
    Guard guard(*this);
    if (guard.handle == nullptr) return fail(Status::Closed, 0);
    if (!::EscapeCommFunction(guard.handle, on ? SETDTR : CLRDTR)) {
        const DWORD err = ::GetLastError();
        if (std::find(std::begin(kUnsupportedErrors), std::end(kUnsupportedErrors), err) !=
            std::end(kUnsupportedErrors))
            return fail(Status::Unsupported, static_cast<int>(err));
        return fail(statusOfIoError(err), static_cast<int>(err));
    }
    return IoResult{};
}

IoResult SerialDevice::setBaud(uint32_t baud) {
    Guard guard(*this);
    if (guard.handle == nullptr) return fail(Status::Closed, 0);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (baud == 0 || !::GetCommState(guard.handle, &dcb)) {
        const DWORD err = baud == 0 ? ERROR_INVALID_PARAMETER : ::GetLastError();
        return fail(statusOfIoError(err), static_cast<int>(err));
    }
    dcb.BaudRate = baud;
    if (!::SetCommState(guard.handle, &dcb)) {
        const DWORD err = ::GetLastError();
        return fail(statusOfIoError(err), static_cast<int>(err));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    baud_ = baud;
    return IoResult{};
}

uint32_t SerialDevice::baud() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handle_ == nullptr ? 0 : baud_;
}

// "COM5", "com5:" -> "COM5"; "\\.\COM12" and other paths unchanged.
std::string resolvePortPath(const std::string& name) {
    std::string n = name;
    if (!n.empty() && n.back() == ':') n.pop_back();
    if (isComName(n)) {
        for (size_t i = 0; i < 3; ++i) n[i] = static_cast<char>(std::towupper(static_cast<wint_t>(n[i])));
    }
    return n;
}

}  // namespace kv::port
