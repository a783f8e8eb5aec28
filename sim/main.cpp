// kv-sim: simulated devices on pseudo-terminals, one subcommand per device.
#include <CLI/CLI.hpp>

#include "boot_command.h"
#include "item_command.h"

int main(int argc, char** argv) {
    CLI::App app{"Simulated serial devices for the KV tools. Each device runs on a "
                 "pseudo-terminal and prints the port to open as its first line.",
                 "kv-sim"};
    app.require_subcommand(1);
    kv::sim::registerItemCommand(app);
    kv::sim::registerBootCommand(app);
    CLI11_PARSE(app, argc, argv);
    return 0;
}
