// kv-sim: simulated devices on pseudo-terminals, one subcommand per device.
#include <CLI/CLI.hpp>

#include "common/cli/cli_parse.h"
#include "sim/harness/sim_cli.h"

int main(int argc, char** argv) {
    CLI::App app{"Simulated serial devices for the KV tools. Each device runs on a "
                 "pseudo-terminal and prints the port to open as its first line.",
                 "kv-sim"};
    app.require_subcommand(1);
    kv::cli::addVersionFlag(app);
    kv::sim::registerItemCommand(app);
    kv::sim::registerBootCommand(app);
    kv::sim::registerPdCommand(app);
    kv::sim::registerRfCommand(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        // Help is not a failure; a device that could not run says 1; any
        // other complaint is about the command line.
        if (code == 0 || e.get_name() == "RuntimeError") return code;
        return 2;
    }
    return 0;
}
