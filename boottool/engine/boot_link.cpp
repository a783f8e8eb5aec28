/*
 * Implements the boot link on a serial device. Every failure records the device's status in
 * lastStatus_ and sends a diagnostic line to the optional sink. Failed reads purge pending input
 * so the next exchange starts clean. The read timeout is atomic, so another thread can change it
 * between reads, and the port-name list has its own mutex.
 */
#include "boottool/engine/boot_link.h"

#include <algorithm>
#include <cstdio>

#include "boottool/engine/boot_texts.h"
#include "common/port/port_list.h"

namespace kv::boot {

using kv::port::IoResult;
using kv::port::Status;

void BootLink::setDiagnosticSink(DiagnosticSink sink) {
    std::lock_guard<std::mutex> g(sinkMutex_);
    sink_ = std::move(sink);
}

void BootLink::diagnostic(const std::string& line) const {
    DiagnosticSink sink;
    {
        std::lock_guard<std::mutex> g(sinkMutex_);
        sink = sink_;
    }
    if (sink) sink(line);
}

namespace {

// Formats one int into a 96-byte buffer; snprintf truncates anything longer.
std::string formatted(const char* format, int value) {
    char buf[96];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

}  // namespace

BootSerialLink::BootSerialLink() = default;

BootSerialLink::~BootSerialLink() { device_.close(); }

bool BootSerialLink::OpenPort(const std::string& name, uint32_t baud, uint8_t dataBits, uint8_t parity,
                              uint8_t stopBits) {
    // Closing first means a failed open leaves the link closed, not still on the previous port.
    device_.close();
    if (name.empty()) {
        lastStatus_ = Status::NotFound;
        // An empty name fails without asking the device and reports the fixed code 2.
        diagnostic(formatted(text::kDiagOpenErrorFormat, 2));
        return false;
    }
    kv::port::LineSettings settings;
    settings.baud = baud;
    settings.dataBits = dataBits;
    settings.parity = parity;
    settings.stopBits = stopBits;
    const IoResult r = device_.open(name, settings);
    if (!r.ok()) {
        lastStatus_ = r.status;
        diagnostic(formatted(text::kDiagOpenErrorFormat, r.sysErrno));
        return false;
    }
    return true;
}

void BootSerialLink::ClosePort() { device_.close(); }

bool BootSerialLink::IsOpen() const { return device_.isOpen(); }

bool BootSerialLink::WriteBytes(const uint8_t* buf, int n) {
    // A negative count becomes a zero-length write.
    const IoResult r = device_.write(buf, static_cast<size_t>(std::max(n, 0)), kWriteTimeoutMs);
    if (r.ok()) return true;
    lastStatus_ = r.status;
    if (r.status == Status::Timeout) {
        // Only a timed-out write purges the port; other write errors leave it as it is.
        device_.purge();
        diagnostic(text::kDiagWriteTimeout);
    } else {
        diagnostic(formatted(text::kDiagWriteErrorFormat, r.sysErrno));
    }
    return false;
}

bool BootSerialLink::read(uint8_t* buf, int n, uint32_t* got) {
    // A limit of 0 still lets one millisecond pass, as a clock tick would.
    const int limit = static_cast<int>(std::clamp<uint32_t>(readTimeoutMs_.load(), 1u, 0x7FFFFFFFu));
    const IoResult r = device_.read(buf, static_cast<size_t>(std::max(n, 0)), limit, kQuietMs);
    // The count is reported even when the read fails, so a caller can show a partial reply.
    if (got) *got = static_cast<uint32_t>(r.bytes);
    if (r.ok()) return true;
    lastStatus_ = r.status;
    device_.purge();
    if (r.status == Status::Timeout) {
        diagnostic(text::kDiagReadTimeout);
    } else {
        diagnostic(formatted(text::kDiagReadErrorFormat, r.sysErrno));
    }
    return false;
}

bool BootSerialLink::ReadBytes(uint8_t* buf, int n) { return read(buf, n, nullptr); }

// ReadBytes discards the arrival count; ReadSome hands it back through got.
bool BootSerialLink::ReadSome(uint8_t* buf, int cap, uint32_t& got) { return read(buf, cap, &got); }

void BootSerialLink::SetReadTimeout(uint32_t ms) { readTimeoutMs_ = ms; }

uint32_t BootSerialLink::ReadTimeout() const { return readTimeoutMs_.load(); }

bool BootSerialLink::SetDtr(bool on) {
    const IoResult r = device_.setDtr(on);
    // Unsupported counts as success, so ports without modem lines can still be used.
    if (r.ok() || r.status == Status::Unsupported) return true;
    lastStatus_ = r.status;
    return false;
}

bool BootSerialLink::SetBaudRate(uint32_t baud) {
    const IoResult r = device_.setBaud(baud);
    if (r.ok()) return true;
    lastStatus_ = r.status;
    return false;
}

Status BootSerialLink::lastStatus() const { return lastStatus_.load(); }

int BootSerialLink::ListPorts() {
    // The system query runs outside the lock; only the swap is guarded, so portNames() readers
    // wait only for the move.
    std::vector<std::string> entries = ListPortEntries();
    std::lock_guard<std::mutex> g(namesMutex_);
    portNames_ = std::move(entries);
    return static_cast<int>(portNames_.size());
}

std::vector<std::string> BootSerialLink::portNames() const {
    std::lock_guard<std::mutex> g(namesMutex_);
    return portNames_;
}

uint32_t BootSerialLink::baud() const { return device_.baud(); }

std::string BootSerialLink::lastErrorText() const { return device_.lastErrorText(); }

}  // namespace kv::boot
