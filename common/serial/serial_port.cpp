#include "common/serial/serial_port.h"

#include <dirent.h>

#include <algorithm>
#include <chrono>

#include "common/base/deadline.h"
#include "common/port/port_list.h"
#include "common/serial/item_frame.h"

namespace kv::serial {

using kv::port::IoResult;
using kv::port::Status;

using Clock = kv::SteadyClock;
using kv::MsUntil;

bool SerialPort::Open(const std::string& portName) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        portName_ = portName;
    }
    open_ = 0;
    device_.close();
    kv::port::LineSettings settings;
    settings.baud = PORT_BAUD;
    settings.dataBits = 8;
    settings.parity = 0;
    settings.stopBits = 0;
    const IoResult r = device_.open(portName, settings);
    lastStatus_ = r.status;
    open_ = r.ok() ? 1 : 0;
    return r.ok();
}

void SerialPort::Close() {
    open_ = 0;
    device_.close();
}

std::string SerialPort::PortName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return portName_;
}

void SerialPort::Note(Status status) {
    lastStatus_ = status;
    if (status == Status::Disconnected) {
        // The device is gone: release it so that the open state tells the truth.
        open_ = 0;
        device_.close();
    }
}

bool SerialPort::Write(const uint8_t* bytes, size_t count) {
    const IoResult r = device_.write(bytes, count, WRITE_LIMIT_MS);
    Note(r.status);
    return r.ok();
}

size_t SerialPort::Read(uint8_t* buffer, int limitMs) {
    const IoResult r = device_.read(buffer, READ_BUFFER_SIZE, limitMs, READ_QUIET_MS);
    Note(r.status);
    if (r.status == Status::Timeout) {
        device_.purge();  // what arrived is dropped, and so is what is on its way
        return 0;
    }
    return r.ok() ? r.bytes : 0;
}

bool SerialPort::FindReplyFrame(uint8_t* frame, size_t& frameLength, int limitMs) {
    uint8_t buffer[READ_BUFFER_SIZE];
    size_t got = 0;
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(std::max(0, limitMs));
    Clock::time_point lastByte{};
    bool anyByte = false;

    // Read in steps sized by the frame scan, so that the read ends as soon as
    // a complete frame is in, and otherwise as a plain read would: after 200 ms
    // of quiet following the first byte, when the buffer is full, or at the limit.
    // Each step takes everything that has arrived (two frames in one burst: the
    // second wins) but waits only for the fewest bytes that could change the
    // scan's result.
    while (got < READ_BUFFER_SIZE) {
        const ReplyProgress progress = ReplyReadProgress(buffer, got);
        if (progress.complete) break;

        const size_t want = std::min(progress.need, READ_BUFFER_SIZE - got);
        int waitMs = MsUntil(limit);
        bool quietBound = false;  // this wait ends at the quiet time, not at the limit
        if (anyByte) {
            const int quietLeft = MsUntil(lastByte + std::chrono::milliseconds(READ_QUIET_MS));
            if (quietLeft == 0) break;  // the line stayed quiet: the read is complete
            if (quietLeft < waitMs) {
                waitMs = quietLeft;
                quietBound = true;
            }
        }
        const IoResult r = device_.readAtLeast(buffer + got, want, READ_BUFFER_SIZE - got, waitMs, READ_QUIET_MS);
        got += r.bytes;
        if (r.bytes > 0) {
            anyByte = true;
            lastByte = Clock::now();
        }
        if (r.status == Status::Ok) {
            if (r.bytes < want) break;  // ended by its own quiet time
            continue;
        }
        if (r.status == Status::Timeout) {
            if (!quietBound) {
                Note(Status::Timeout);
                device_.purge();  // a timed-out read discards what arrived
                return false;
            }
            if (r.bytes == 0) break;  // quiet since the last byte: complete
            continue;
        }
        Note(r.status);  // disconnected, closed or failed
        return false;
    }
    Note(Status::Ok);
    return ScanReplyFrame(buffer, got, frame, frameLength);
}

void SerialPort::DiscardInput() {
    const IoResult r = device_.purgeInput();
    if (r.status == Status::Disconnected) Note(r.status);
}

uint8_t ListSerialPortsFrom(const std::string& ttyClassDir,
                            const std::function<std::vector<std::string>()>& lister,
                            std::vector<std::string>& list) {
    DIR* dir = opendir(ttyClassDir.c_str());
    if (!dir) return 0xFF;
    closedir(dir);
    const std::vector<std::string> names = lister();
    list.insert(list.end(), names.begin(), names.end());
    return uint8_t(names.size());
}

uint8_t ListSerialPorts(std::vector<std::string>& list) {
#ifdef _WIN32
    const std::string ttyClassDir = ".";  // no tty class folder to look for: the port list decides
#else
    const std::string ttyClassDir = "/sys/class/tty";
#endif
    return ListSerialPortsFrom(ttyClassDir,
                               [] {
                                   std::vector<std::string> names;
                                   for (const kv::port::PortInfo& p : kv::port::listPorts())
                                       names.push_back(p.device);
                                   return names;
                               },
                               list);
}

}  // namespace kv::serial
