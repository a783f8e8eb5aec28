/*
 * Runs a station job for a tool's command line: it picks JSON, a table or plain lines for stdout,
 * runs the ports once or watches the patterns, then closes an open record file, and a failure to
 * close it turns the exit code into 1.
 */
#include "common/station/station_command.h"

#include <unistd.h>

#include <cstdio>
#include <optional>

namespace kv::station {

int RunStationCommand(const Job& job, const StationCommand& command, Waitable stop, kv::cli::RecordFile& record,
                      const char* program) {
    FdOutput output;
    StationOptions so;
    so.display = command.json ? Display::Json : (::isatty(STDOUT_FILENO) == 1 ? Display::Table : Display::Lines);
    so.stopFd = stop;
    StationRunner runner(job, output, so);
    int code = command.watch ? runner.watch({command.ports, command.count}) : runner.run(command.ports);
    if (record.isOpen()) {
        if (const std::optional<std::string> failure = record.close()) {
            std::fprintf(stderr, "%s: %s\n", program, failure->c_str());
            code = 1;
        }
    }
    return code;
}

}  // namespace kv::station
