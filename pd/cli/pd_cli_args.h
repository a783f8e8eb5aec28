// The command line of kv-pd: parsing and the checks that need no port.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pd/engine/pd_settings.h"

namespace kv::pd::cli {

enum class Command { Ports, Identify, Status, Run };

struct CliOptions {
    Command command = Command::Ports;
    std::string port;                // the first -p
    std::vector<std::string> ports;  // every -p, in order: several boxes run at once
    bool watch = false;              // --watch: the -p values are paths or patterns to wait for
    int count = 0;                   // --count: a watch stops after this many boxes (0: at Ctrl-C)
    bool trace = false;
    bool json = false;

    // run
    std::string firmwareFile;
    std::string configFile;
    std::string logFile;       // empty: the default file
    std::string recordFile;    // empty: no JSON line
    bool offline = false;
    std::string maxBurnText;
    bool encrypt = false;
    bool power = false;
    std::vector<std::string> rollingCode;  // ADDRESS CONTENT, hexadecimal texts
    std::optional<double> pollTimeoutS;

    // The run's settings as the dialog would hold them.
    DownloadSettings settings() const;
};

struct ParseResult {
    // -1: go on; otherwise exit with this code (0 after --help, 2 after a
    // usage error) having printed out and err.
    int exitCode = -1;
    std::string out;
    std::string err;
    CliOptions options;
};

constexpr const char* USAGE =
    "kv-pd ports\n"
    "kv-pd -p PORT [--trace] [--json] identify | status\n"
    "kv-pd -p PORT [--trace] [--json] run --firmware FILE --config FILE [--log FILE] [--record FILE.jsonl]\n"
    "      [--offline --max-burn N] [--encrypt] [--power] [--rolling-code ADDRESS CONTENT] [--poll-timeout S]\n"
    "kv-pd (-p PORT -p PORT ... | --watch -p PATTERN ... [--count N]) [--json] identify | status | run ...\n";

ParseResult ParseCommandLine(int argc, const char* const* argv);

// Several boxes, or --watch: the station runner drives the command.
inline bool IsStationRun(const CliOptions& o) { return o.watch || o.ports.size() > 1; }

}  // namespace kv::pd::cli
