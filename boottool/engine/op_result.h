// What a user operation of the boot engine returns: done, or why not. The
// message is the text the user was shown for it (a message box or the status
// line that reported the failure).
#pragma once

#include <string>

#include "common/base/result.h"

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

// The kind's stable name ("ok", "refused", "hung_up", ...).
const char* KindName(Failure f);

using OpResult = kv::Result<Failure>;

}  // namespace kv::boot
