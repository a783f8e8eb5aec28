// The connection a tool holds to its device: the serial port at 115200 8N1,
// opened with a result that says why it failed in the words the user sees,
// closed by its owner or by the device going away. The PD and RF engines run
// their transactions on it (it is their ItemLink); the windows and command
// lines open and close it and read nothing else of the port.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/base/non_copyable.h"
#include "common/serial/item_link.h"
#include "common/serial/serial_port.h"

namespace kv::serial {

// Why an open failed, as far as the user can act on it.
enum class OpenFailure { None, Busy, Permission, Missing, NotSerial, Other };

// The reason of a port status (Ok: None).
OpenFailure OpenFailureOf(kv::port::Status status);

struct OpenResult {
    OpenFailure failure = OpenFailure::None;
    kv::port::Status status = kv::port::Status::Ok;
    std::string portName;  // as the caller gave it
    std::string headline;  // "打开串口失败[<portName>]!"; empty on success
    std::string reason;    // why, one sentence naming the device ("... is in use by another program")
    bool ok() const { return failure == OpenFailure::None; }
    // What a message box shows: the headline, then the reason on a line of its own.
    std::string text() const { return reason.empty() ? headline : headline + "\n" + reason; }
};

// The headline and reason for a status on a port (the words OpenResult carries).
OpenResult DescribeOpenFailure(const std::string& portName, kv::port::Status status, int sysErrno = 0);

class Connection : public ItemLink, NonCopyable {
public:
    Connection() = default;

    // Closes what was open and opens the named port. Takes a device path, a
    // short name ("ttyUSB0"), a simulator's name or a port list entry
    // ("/dev/ttyUSB0 #FT232R ..."); the headline names it as given.
    OpenResult Open(const std::string& portName);
    void Close();
    bool IsOpen() const override { return port_.IsOpen(); }
    // The device name last opened (an entry's device part).
    std::string PortName() const { return port_.PortName(); }

    // Whether the device last opened is among these port list entries (a
    // removed adapter is not).
    bool ListedIn(const std::vector<std::string>& entries) const;

    // The device went away (hang-up, adapter removed) since the last Open:
    // the connection has closed itself. A time-out is no hang-up.
    bool HungUp() const { return hungUp_.load(); }

    bool Write(const uint8_t* bytes, size_t count) override;
    bool FindReplyFrame(uint8_t* frame, size_t& frameLength, int limitMs = REPLY_LIMIT_MS) override;
    void DiscardInput() override;
    kv::port::Status LastStatus() const override { return port_.LastStatus(); }

private:
    void Note();

    SerialPort port_;
    std::atomic<bool> hungUp_{false};
};

}  // namespace kv::serial
