/*
 * Turns port statuses into open results the user can read, and wraps a SerialPort so that every
 * write, frame search and input discard records whether the device went away. Open resolves a port
 * list entry to its device, clears the hang-up flag and opens the port. When the open fails, the
 * reason is the port's own error text if it has one. The I/O methods forward to the port and then
 * call Note, so HungUp stays set until the next Open.
 */
#include "common/serial/connection.h"

#include "common/port/port_entry.h"

namespace kv::serial {

using kv::port::Status;

namespace {

struct ReasonRow {
    Status status;
    OpenFailure failure;
};
// Any status missing from this table, such as Timeout or Disconnected, maps to Other through
// OpenFailureOf.
constexpr ReasonRow kReasons[] = {
    {Status::Ok, OpenFailure::None},
    {Status::Busy, OpenFailure::Busy},
    {Status::PermissionDenied, OpenFailure::Permission},
    {Status::NotFound, OpenFailure::Missing},
    {Status::NotSerial, OpenFailure::NotSerial},
};

}  // namespace

OpenFailure OpenFailureOf(Status status) {
    for (const ReasonRow& row : kReasons)
        if (row.status == status) return row.failure;
    return OpenFailure::Other;
}

OpenResult DescribeOpenFailure(const std::string& portName, Status status, int sysErrno) {
    OpenResult r;
    r.portName = portName;
    r.status = status;
    r.failure = OpenFailureOf(status);
    // On success the headline and reason stay empty, so text() gives an empty string.
    if (r.ok()) return r;
    r.headline = "打开串口失败[" + portName + "]!";
    r.reason = kv::port::describeFailure(status, portName, sysErrno);
    return r;
}

OpenResult Connection::Open(const std::string& portName) {
    // A port list entry opens its device; a bare name opens as it is.
    const std::string device =
        portName.find(' ') != std::string::npos ? kv::port::PortNameOfEntry(portName) : portName;
    // Cleared before the attempt, so a hang-up of the previously opened device does not carry over
    // to the new one.
    hungUp_ = false;
    if (port_.Open(device)) return DescribeOpenFailure(portName, Status::Ok);
    OpenResult r = DescribeOpenFailure(portName, port_.LastStatus());
    // The device's own sentence names the device that was tried and, for
    // other errors, the system's words.
    if (std::string why = port_.LastErrorText(); !why.empty()) r.reason = std::move(why);
    else r.reason = kv::port::describeFailure(r.status, kv::port::resolvePortPath(device), 0);
    return r;
}

void Connection::Close() { port_.Close(); }

// Compares the device part of each entry with the name last stored by Open, which is kept even
// after Close or a failed open.
bool Connection::ListedIn(const std::vector<std::string>& entries) const {
    const std::string open = PortName();
    for (const std::string& e : entries)
        if (kv::port::PortNameOfEntry(e) == open) return true;
    return false;
}

// Runs after every forwarded I/O call and only ever sets the flag; Open is the only place that
// clears it.
void Connection::Note() {
    if (port_.LastStatus() == Status::Disconnected) hungUp_ = true;
}

bool Connection::Write(const uint8_t* bytes, size_t count) {
    const bool ok = port_.Write(bytes, count);
    Note();
    return ok;
}

bool Connection::FindReplyFrame(uint8_t* frame, size_t& frameLength, int limitMs) {
    const bool found = port_.FindReplyFrame(frame, frameLength, limitMs);
    Note();
    return found;
}

void Connection::DiscardInput() {
    port_.DiscardInput();
    Note();
}

}  // namespace kv::serial
