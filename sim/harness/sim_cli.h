// What every kv-sim subcommand shares: the harness options on the command
// line, and serving a device until the user stops it.
#pragma once

#include <memory>
#include <string>

#include "sim/harness/harness.h"

namespace CLI {
class App;
}

namespace kv::sim {

struct SimCliOptions {
    std::string fault;  // "KIND@K[:MS]"
    bool pace = false;
    std::string name;   // publish name; empty = the model's name
    bool quiet = false;
};

// The subcommands of kv-sim, one per device model folder, each defined there:
// "item" (a simple item-frame device), "boot" (a chip's boot loader), "pd"
// (the eight-channel production downloader box) and "rf" (an RF board).
void registerItemCommand(CLI::App& app);
void registerBootCommand(CLI::App& app);
void registerPdCommand(CLI::App& app);
void registerRfCommand(CLI::App& app);

// Adds --fault, --pace, --name and --quiet to a subcommand.
void addSharedOptions(CLI::App& sub, SimCliOptions& options);

// One log line on standard error, stamped with the local time of day.
void logLine(const std::string& line);

// Runs the model on a fresh pseudo-terminal: prints "port: /dev/pts/N" as the
// first line of standard output, publishes the port under the chosen name with
// the given description, logs to standard error unless quiet, and serves until
// SIGINT or SIGTERM. Returns the process exit code (0 after a signal, 1 when
// the device could not be started or the options are wrong).
int serveDevice(std::unique_ptr<DeviceModel> model, const SimCliOptions& options,
                const std::string& description);

// Same, for a subcommand callback: returns on a signal, throws CLI::RuntimeError
// with the exit code on failure.
void serveDeviceOrThrow(std::unique_ptr<DeviceModel> model, const SimCliOptions& options,
                        const std::string& description);

}  // namespace kv::sim
