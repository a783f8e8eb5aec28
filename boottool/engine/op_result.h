// What a user operation of the boot engine returns: done, or why not. The
// message is the text the user was shown for it (a message box or the status
// line that reported the failure).
#pragma once

#include <string>

namespace kv::boot {

enum class Failure {
    None,       // the operation did what it was asked
    Refused,    // a choice is missing or invalid; nothing was sent
    File,       // an image file could not be read or does not fit
    Port,       // the port could not be opened, or an exchange failed on it
    HungUp,     // the device went away during an exchange
    Chip,       // the chip answered with a failure (type, verify, run)
    Cancelled,  // Close, an interrupt or the end of the program stopped it
};

const char* failureName(Failure f);

struct OpResult {
    Failure failure = Failure::None;
    std::string message;

    bool ok() const { return failure == Failure::None; }
    explicit operator bool() const { return ok(); }

    static OpResult done() { return {}; }
    static OpResult failed(Failure f, std::string message) { return {f, std::move(message)}; }
};

}  // namespace kv::boot
