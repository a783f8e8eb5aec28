// The command line of kv-rfconfig (CLI11), apart from the readers of changes
// so that these can be linked without it.
#include <CLI/CLI.hpp>

#include <fstream>
#include <sstream>

#include "common/cli/cli_parse.h"
#include "rfconfig/cli/rf_cli_args.h"

namespace kv::rf::cli {

// Parses with CLI11, then checks option combinations that CLI11 cannot express. Every such refusal
// is a usage error with exit code 2. The profile is read before the KEY=VALUE arguments, so its
// changes come first in o.changes.
ParseResult ParseCommandLine(int argc, const char* const* argv) {
    ParseResult result;
    RfCliOptions& o = result.options;
    std::vector<std::string> changeTexts;

    CLI::App app{"Reads and writes the settings of a KV3040 RF transmitter or receiver board (KV3062).",
                 "kv-rfconfig"};
    // Exactly one command must be named.
    app.require_subcommand(1);
    app.add_option("-p,--port", o.ports,
                   "the serial port (device path or name); repeated: every port at once, one line or JSON "
                   "object per port as it ends")
        ->allow_extra_args(false);
    app.add_flag("--watch", o.watch,
                 "station mode: each -p is a path or shell pattern (\"/dev/ttyUSB*\"); every matching port, "
                 "present or plugged in later, is processed once per appearance until Ctrl-C or --count");
    CLI::Option* countOpt =
        app.add_option("--count", o.count, "with --watch: stop after this many devices, then the summary");
    app.add_flag("--trace", o.trace, "every frame sent and received on stderr, with times");
    app.add_flag("--json", o.json, "the page as one JSON object");
    app.add_flag("--verify", o.verify, "fail when the board did not take a setting as written");
    CLI::Option* recordOpt =
        app.add_option("--record", o.recordFile, "append one production record (a JSON line) to this file");
    CLI::App* ports = app.add_subcommand("ports", "list the serial ports");
    CLI::App* probe = app.add_subcommand("probe", "print the board type");
    CLI::App* query = app.add_subcommand("query", "print the board's settings page");
    CLI::App* typical = app.add_subcommand("typical", "write the typical values");
    CLI::App* write = app.add_subcommand("write", "change settings of the page and write them");
    write->add_option("changes", changeTexts, "KEY=VALUE changes");
    write->add_option("--profile", o.profilePath, "a JSON object as query --json prints it");
    // Lets the top-level options such as -p and --json follow the command's name.
    for (CLI::App* sub : {ports, probe, query, typical, write}) sub->fallthrough();

    if (!kv::cli::parseOrStop(app, argc, argv, result)) return result;
    // Returns a copy of the result marked with code 2 and the message, for an immediate return.
    auto usage = [&](const std::string& message) {
        result.exitCode = 2;
        result.err = "kv-rfconfig: " + message + "\nRun with --help for more information.\n";
        return result;
    };

    if (ports->parsed()) o.command = Command::Ports;
    if (probe->parsed()) o.command = Command::Probe;
    if (query->parsed()) o.command = Command::Query;
    if (typical->parsed()) o.command = Command::Typical;
    if (write->parsed()) o.command = Command::Write;
    // Every command but ports drives a board, so it needs at least one port.
    if (o.command != Command::Ports && o.ports.empty()) return usage("-p PORT is required");
    if (!o.ports.empty()) o.port = o.ports.front();
    // --watch and --count are refused with ports whether or not they were given a value.
    if (o.command == Command::Ports && (o.watch || countOpt->count() > 0))
        return usage("--watch and --count go with a port command");
    // count() tells whether --count was given at all, so "--count 0" without --watch is refused
    // too.
    if (countOpt->count() > 0 && !o.watch) return usage("--count goes with --watch");
    if (o.count < 0) return usage("--count is a number of devices, 0 or more");
    // Frames of several ports would interleave on stderr.
    if (o.trace && (o.watch || o.ports.size() > 1)) return usage("--trace goes with one port");
    if (o.command == Command::Ports && recordOpt->count() > 0) return usage("--record goes with a port command");

    if (!o.profilePath.empty()) {
        std::ifstream file(o.profilePath, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        // A path that cannot be opened leaves the stream failed, and it is caught here after the
        // read.
        if (!file) return usage("cannot read the profile " + o.profilePath);
        std::string error;
        // The profile's board and changes go straight into the options.
        if (!ParseProfile(text.str(), o.profileBoard, o.changes, error))
            return usage("profile " + o.profilePath + ": " + error);
    }
    for (const std::string& text : changeTexts) {
        Assignment change;
        std::string error;
        // The first bad change stops the parse; changes before it stay in o.changes but are never
        // run.
        if (!ParseAssignment(text, change, error)) return usage(error);
        o.changes.push_back(std::move(change));
    }
    return result;
}

}  // namespace kv::rf::cli
