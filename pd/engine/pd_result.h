// What a user operation of the production downloader gives back: success, or
// the kind of failure with the message the operator reads.
#pragma once

#include <string>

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

struct PdResult {
    PdFailure failure = PdFailure::None;
    std::string message;

    bool ok() const { return failure == PdFailure::None; }

    static PdResult Success() { return {}; }
    static PdResult Failed(PdFailure kind, std::string text) { return {kind, std::move(text)}; }
};

// A short stable name for the failure kind ("none", "start-check", ...), for
// machine-readable output.
const char* FailureName(PdFailure failure);

}  // namespace kv::pd
