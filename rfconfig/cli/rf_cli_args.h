// The command line of kv-rfconfig: parsing and every check that needs no
// port, the changes of `write` (KEY=VALUE and --profile) included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rfconfig/engine/rf_items.h"

namespace kv::rf::cli {

enum class Command { Ports, Probe, Query, Typical, Write };

// One change of a setting, as given: a list's entry text or index, a check
// box's on/off, an edit's text (several for code_value and data).
struct Assignment {
    std::string key;
    std::vector<std::string> texts;
    bool fromProfile = false;  // read-only keys of a profile are skipped, not refused
    // A profile's raw bytes of the item: written as they are (texts empty).
    std::optional<std::vector<uint8_t>> raw;
};

struct RfCliOptions {
    Command command = Command::Ports;
    std::string port;                // the first -p
    std::vector<std::string> ports;  // every -p, in order: several run at once
    bool watch = false;              // --watch: the -p values are paths or patterns to wait for
    int count = 0;                   // --count: a watch stops after this many devices (0: at Ctrl-C)
    bool trace = false;
    bool json = false;
    bool verify = false;
    std::string profilePath;
    std::string recordFile;  // --record: one production record per port command
    std::optional<RfBoard> profileBoard;  // the profile's "device", when it names one
    std::vector<Assignment> changes;      // the profile's first, then KEY=VALUE in order
};

struct ParseResult {
    // -1: run the command; otherwise exit with this code (0 after --help, 2
    // after a usage error) having printed out and err.
    int exitCode = -1;
    std::string out;
    std::string err;
    RfCliOptions options;
};

ParseResult ParseCommandLine(int argc, const char* const* argv);

// "KEY=VALUE" into an assignment, checked against the settings of both
// boards; false with the reason.
bool ParseAssignment(const std::string& text, Assignment& out, std::string& error);

// A profile's text (a JSON object as `query --json` prints it) into
// assignments, checked the same way; false with the reason. A setting that
// "raw" carries is taken from its raw bytes, its text only checked.
bool ParseProfile(std::string_view text, std::optional<RfBoard>& board, std::vector<Assignment>& out,
                  std::string& error);

}  // namespace kv::rf::cli
