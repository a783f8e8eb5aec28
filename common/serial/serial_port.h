// The serial port under the downloader console's and the RF tool's
// connection (connection.h): fixed line settings (115200 8N1), bounded writes and
// reads, and the search for a reply frame in what a read brought.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/base/non_copyable.h"
#include "common/port/serial_device.h"
#include "common/serial/item_link.h"

namespace kv::serial {

constexpr uint32_t PORT_BAUD = 115200;
constexpr int WRITE_LIMIT_MS = 5000;
constexpr int READ_QUIET_MS = 200;       // a read ends once the line stays quiet this long

class SerialPort : public ItemLink, NonCopyable {
public:
    // Starts closed.
    SerialPort() = default;

    // Stores the name (kept even when the open fails), closes what was open
    // and opens the named port at 115200 8N1, input and output purged.
    // Accepts what ListSerialPorts gives and short names ("ttyUSB0").
    bool Open(const std::string& portName);
    void Close();
    bool IsOpen() const override { return open_.load() != 0; }
    std::string PortName() const;

    // Writes the block within 5000 ms.
    bool Write(const uint8_t* bytes, size_t count) override;

    // Reads up to READ_BUFFER_SIZE (2048) bytes into buffer; the read ends
    // 200 ms after the last byte. Returns the bytes read, or 0 when limitMs
    // passed first (what had arrived is discarded) or on an error.
    size_t Read(uint8_t* buffer, int limitMs);

    // One read within limitMs (3000 ms unless told) scanned for reply frames
    // (ScanReplyFrame); the last complete frame is copied into frame
    // (FRAME_BUFFER_SIZE bytes). The read stops as soon as what has arrived
    // holds a frame with nothing after it that could still grow into another one.
    bool FindReplyFrame(uint8_t* frame, size_t& frameLength, int limitMs = REPLY_LIMIT_MS) override;

    // Empties the input queue (what has arrived and not been read).
    void DiscardInput() override;

    // The outcome of the last Open, Write, Read or FindReplyFrame. After
    // Disconnected (the device went away) the port has been closed.
    kv::port::Status LastStatus() const override { return lastStatus_.load(); }
    // Why the last failed Open or exchange failed, as a sentence for the user
    // (missing, in use, permission and the dialout group, not a serial port).
    std::string LastErrorText() const { return device_.lastErrorText(); }

private:
    void Note(kv::port::Status status);

    kv::port::SerialDevice device_;
    std::atomic<int> open_{0};
    std::atomic<kv::port::Status> lastStatus_{kv::port::Status::Closed};
    mutable std::mutex mutex_;  // the name
    std::string portName_;
};

// Appends the names of the system's serial ports (and of running simulators)
// that Open accepts, in the order the system lists them; the list is not
// emptied first. Returns how many were added, or 0xFF when the system's list
// of serial devices cannot be read (the list is then left as it was).
uint8_t ListSerialPorts(std::vector<std::string>& list);

// The same over given folders (tests).
uint8_t ListSerialPortsFrom(const std::string& ttyClassDir,
                            const std::function<std::vector<std::string>()>& lister,
                            std::vector<std::string>& list);

}  // namespace kv::serial
