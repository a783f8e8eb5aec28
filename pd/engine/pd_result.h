// What a user operation of the production downloader gives back: success, or
// the kind of failure with the message the operator reads.
#pragma once

#include <string>

#include "common/base/result.h"

namespace kv::pd {

enum class PdFailure {
    None,
    StartCheck,       // a start check refused the run; nothing was sent
    AlreadyRunning,   // a run is still active
    LogFile,          // the production log file cannot be created or opened
    FirmwareFile,     // the firmware file cannot be read or is malformed
    NotIdentified,    // no downloader box answered the identification
    Configuration,    // the configuration file is unreadable or was refused
    WorkMode,         // the work mode was refused
    Transfer,         // a block or the check value was not accepted
    MaxBurnCount,     // the maximum burn count was refused (offline)
    StartRefused,     // the start of the download was refused (online)
    StatusQuery,      // a channel-status query failed (online)
    PollTimeout,      // the channels had not finished within the caller's limit
    Cancelled,        // the owner ended the run
    LinkLost,         // the port went away while the options were sent
};

using PdResult = kv::Result<PdFailure>;

// The kind's stable name ("ok", "start_check", ...), for machine-readable
// output and records.
const char* KindName(PdFailure failure);

}  // namespace kv::pd
