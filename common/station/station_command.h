// What the tools' command lines share around a station run, once their usage
// errors and start checks are judged and their record file is open: the rows
// shown as --json and the terminal ask, the ports run at once or watched, and
// the record file every port appended to closed at the end.
#pragma once

#include <string>
#include <vector>

#include "common/cli/record_file.h"
#include "common/station/station_runner.h"

namespace kv::station {

// The station part of a command line: -p given several times, --watch,
// --count and --json.
struct StationCommand {
    std::vector<std::string> ports;  // the ports, or with watch the patterns
    bool watch = false;
    int count = 0;  // with watch: stop after this many devices (0: until the stop)
    bool json = false;
};

// Runs `job` as a live table on a terminal (one line per port when stdout is
// not one; one JSON object per port with json) until every port ended, or the
// watch its count or `stop` (the tool's Ctrl-C). An open `record` is closed
// then: a failure to close it fails the run, told on stderr after
// "<program>: ". The runner's exit status (0: every port passed).
int RunStationCommand(const Job& job, const StationCommand& command, Waitable stop, kv::cli::RecordFile& record,
                      const char* program);

}  // namespace kv::station
