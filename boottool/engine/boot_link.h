// The boot tool's one serial port: open with the boot loader's line settings,
// write and read byte blocks with time limits, drive DTR, list the ports.
// It knows nothing of frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/port/port_entry.h"
#include "common/port/serial_device.h"

namespace kv::boot {

// Diagnostic lines ("Read timeout\n", ...). Nobody has to listen.
using DiagnosticSink = std::function<void(const std::string&)>;

class BootLink {
public:
    virtual ~BootLink() = default;

    // Closes first when open. Line settings: data bits 5..8, parity 0 none,
    // stop bits 0 one.
    virtual bool OpenPort(const std::string& name, uint32_t baud, uint8_t dataBits, uint8_t parity,
                          uint8_t stopBits) = 0;
    // Does nothing when closed. Safe from any thread: a read or write waiting on
    // another thread returns at once with a failure.
    virtual void ClosePort() = 0;
    virtual bool IsOpen() const = 0;

    virtual bool WriteBytes(const uint8_t* buf, int n) = 0;
    // Reads up to n bytes within the read timeout; once a byte has come, a quiet
    // line for 300 ms ends the read successfully with fewer bytes. A failed read
    // purges the input.
    virtual bool ReadBytes(uint8_t* buf, int n) = 0;
    // As ReadBytes, and reports how many bytes arrived.
    virtual bool ReadSome(uint8_t* buf, int cap, uint32_t& got) = 0;

    // The one read timeout of the link, for every later read on every thread.
    virtual void SetReadTimeout(uint32_t ms) = 0;
    virtual uint32_t ReadTimeout() const = 0;

    // Drives DTR. A device without modem lines (a pseudo-terminal) does not make
    // this fail.
    virtual bool SetDtr(bool on) = 0;

    // Moves the open port to another rate; the port stays open and its modem
    // lines stay as they are (a reopen would raise DTR for a moment). A link
    // that cannot do it fails.
    virtual bool SetBaudRate(uint32_t /*baud*/) { return false; }

    // Why the last failed operation failed (Timeout, Disconnected, Closed, ...).
    virtual kv::port::Status lastStatus() const = 0;

    // Re-reads the system's ports into portNames(), entries "device #description";
    // the text before the first blank opens the device. Returns the count.
    virtual int ListPorts() = 0;
    virtual std::vector<std::string> portNames() const = 0;

    // One user per port: SendCommand and the debug page hold this around each
    // write-and-read exchange. Recursive, so that an operation can hold it over
    // an exchange and the interpretation of its reply.
    std::unique_lock<std::recursive_mutex> LockExchange() {
        return std::unique_lock<std::recursive_mutex>(exchangeMutex_);
    }

    void setDiagnosticSink(DiagnosticSink sink);

protected:
    void diagnostic(const std::string& line) const;

private:
    std::recursive_mutex exchangeMutex_;
    mutable std::mutex sinkMutex_;
    DiagnosticSink sink_;
};

// BootLink on a kv::port::SerialDevice.
class BootSerialLink : public BootLink {
public:
    static constexpr int kQuietMs = 300;          // quiet line after the first byte ends a read
    static constexpr int kWriteTimeoutMs = 5000;  // bound of every write

    BootSerialLink();
    ~BootSerialLink() override;

    bool OpenPort(const std::string& name, uint32_t baud, uint8_t dataBits, uint8_t parity,
                  uint8_t stopBits) override;
    void ClosePort() override;
    bool IsOpen() const override;
    bool WriteBytes(const uint8_t* buf, int n) override;
    bool ReadBytes(uint8_t* buf, int n) override;
    bool ReadSome(uint8_t* buf, int cap, uint32_t& got) override;
    void SetReadTimeout(uint32_t ms) override;
    uint32_t ReadTimeout() const override;
    bool SetDtr(bool on) override;
    bool SetBaudRate(uint32_t baud) override;
    kv::port::Status lastStatus() const override;
    int ListPorts() override;
    std::vector<std::string> portNames() const override;

    // The rate the port runs at now (0 when closed).
    uint32_t baud() const;
    // The device's own sentence for the last failed open.
    std::string lastErrorText() const;

private:
    bool read(uint8_t* buf, int n, uint32_t* got);

    kv::port::SerialDevice device_;
    std::atomic<uint32_t> readTimeoutMs_{0};
    std::atomic<kv::port::Status> lastStatus_{kv::port::Status::Ok};
    mutable std::mutex namesMutex_;
    std::vector<std::string> portNames_;
};

// The shared port-list entry format ("device #description").
using kv::port::EntryForDevice;
using kv::port::ListPortEntries;
using kv::port::PortNameOfEntry;

}  // namespace kv::boot
