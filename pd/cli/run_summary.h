// What kv-pd tells about a run besides its lines: the --json object, the
// --record line and the sentence that names why a finished run still failed.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "pd/cli/pd_cli_args.h"
#include "common/cli/json_text.h"
#include "common/cli/record_file.h"
#include "pd/engine/pd_run.h"
#include "common/cli/sha256.h"

namespace kv::pd::cli {

using kv::cli::DigestFile;
using kv::cli::FileDigest;

// The failure message of a run, or nothing when it succeeded: the engine's
// message, the lost log record's, or for an online run that reached its end
// the channels that failed or that none succeeded.
std::optional<std::string> RunFailureMessage(const RunReport& report);

// The state a status reply gives channel 1..8 (its first accepted item), or nothing.
std::optional<uint8_t> ChannelStateIn(const kv::serial::S_ProtocolFrameDef& statusReply, int channel);

// A box's channels in short, for its line in station mode: "8/8 ok", or
// "6/8 ok; failed 04, 06; not connected 03" (then "unfinished" and "no state").
std::string ChannelsSummary(const kv::serial::S_ProtocolFrameDef& statusReply);

// [{"channel": 1, "state": 100, "text": "成功"}, ...] for the eight channels
// of a status reply; a channel without an accepted state has state null and
// the idle text.
kv::cli::Json ChannelsJson(const kv::serial::S_ProtocolFrameDef& statusReply);

// The head of a --json object: ok, the kind's name ("ok" when ok) and the
// message (null when ok).
kv::cli::Json OutcomeJson(bool ok, PdFailure kind, const std::string& message);

// The --json object of a run: ok, result and message as its record has them,
// then port, mode, firmware, check value, channels and log.
kv::cli::Json RunJson(const CliOptions& options, const RunReport& report);

// The name of a run's result kind for its record: "ok", "channels" (the run
// reached its end but its channels did not pass) or the engine's failure.
const char* ResultName(const RunReport& report);

// The --record line of a run (without the line end): the common head, then
// mode, firmware, check value, options and channels. endedAt 0: now.
kv::cli::Json RecordJson(const CliOptions& options, const RunReport& report, const std::optional<FileDigest>& digest,
                         std::time_t endedAt);

}  // namespace kv::pd::cli
