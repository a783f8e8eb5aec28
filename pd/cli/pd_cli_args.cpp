/*
 * Turns kv-pd's arguments into CliOptions and rejects combinations that can be judged without
 * opening a port. ParseCommandLine declares the subcommands and options with CLI11 and lets the
 * shared parse helper end the program on help or a parse error. It then records which subcommand
 * ran and applies the cross-option rules, each failure becoming exit code 2 through UsageError.
 * CliOptions::settings later converts the parsed run options into the DownloadSettings the engine
 * uses.
 */
#include "pd/cli/pd_cli_args.h"

#include <CLI/CLI.hpp>

#include <sstream>

#include "common/cli/cli_parse.h"
#include "pd/engine/pd_texts.h"

namespace kv::pd::cli {

namespace {

// The returned options stay at their defaults, so a caller seeing exitCode 2 only prints err and
// exits. The message carries the program prefix and a hint to run --help.
ParseResult UsageError(const std::string& text) {
    ParseResult r;
    r.exitCode = 2;
    r.err = "kv-pd: " + text + "\nRun with --help for more information.\n";
    return r;
}

// An empty text fails, and only ASCII 0 to 9 pass, so "12a", "-5" and " 7" are all rejected. The
// length is not checked, so a very long number still passes here.
bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

// Rolling code is turned on only when exactly two texts were given; otherwise both rolling texts
// stay empty. The maximum burn count is passed on as text, unconverted.
DownloadSettings CliOptions::settings() const {
    DownloadSettings s;
    s.offline = offline;
    s.encryption = encrypt;
    s.targetPower = power;
    s.rollingCode = rollingCode.size() == 2;
    if (s.rollingCode) {
        s.rollingAddressText = rollingCode[0];
        s.rollingContentText = rollingCode[1];
    }
    s.maxBurnCountText = maxBurnText;
    s.firmwareFile = firmwareFile;
    s.configFile = configFile;
    s.logFile = logFile;
    return s;
}

ParseResult ParseCommandLine(int argc, const char* const* argv) {
    CliOptions o;
    CLI::App app{"Runs the eight-channel production downloader box (KV_PD) from the command line.", "kv-pd"};
    app.footer(std::string("Usage:\n") + USAGE +
        "\nChannel changes and the check value go to stdout, message texts to stderr. Exit status: 0 when the\n"
        "run reached its end and (online) no channel failed and at least one succeeded, or (offline) the box\n"
        "took the maximum burn count; 1 on any failure or Ctrl-C; 2 on a usage error or a failed start check\n"
        "(nothing is sent then).\n"
        "\nStation mode: -p given several times runs the command on every box at once, one run per box, each\n"
        "exactly the single box's (a live table on a terminal, else one line per box as it ends with its\n"
        "result and channels; --json: one object per box per line; message texts on stderr after their\n"
        "port). The start checks are judged once, before any port opens; every box appends its whole record\n"
        "to the one production log and its line to --record. With --watch the -p values are paths or shell\n"
        "patterns (\"/dev/ttyUSB*\") and every matching box is run once each time it appears, until Ctrl-C or\n"
        "--count N boxes, then a summary. Exit 0 only when every box succeeded; Ctrl-C cancels every box.");
    // Lets the top-level options such as -p, --json and --trace also be written after the
    // subcommand name.
    app.fallthrough();
    // Exactly one subcommand is required: none or two make parsing fail and reach parseOrStop's
    // stop path.
    app.require_subcommand(1);
    // The returned option handles are used only to tell whether --watch or --count appeared on the
    // line.
    const auto [watchOpt, countOpt] = kv::cli::addStationOptions(
        app, o.ports, o.watch, o.count,
        "Serial port: /dev/ttyUSB0, ttyUSB0 or a simulator's published name; repeat -p for several "
        "boxes at once; with --watch a path or shell pattern",
        "Station mode: run every box whose port matches a -p pattern, present now "
        "or plugged in later, once per appearance, until Ctrl-C or --count",
        "With --watch: stop after this many boxes");
    app.add_flag("--trace", o.trace, "Print every frame sent and received on stderr, with times");
    app.add_flag("--json", o.json, "Print one JSON object on stdout at the end instead of the text lines");

    CLI::App* ports = app.add_subcommand("ports", "List the serial ports as the port list shows them");
    CLI::App* identify = app.add_subcommand("identify", "Ask the box for its device type");
    CLI::App* status = app.add_subcommand("status", "Query the channels' status once and show it");
    CLI::App* run = app.add_subcommand("run", "One press of the start button: the start checks, then the run");
    run->add_option("--firmware", o.firmwareFile, "Firmware file (*.hex or *.bin)")->required();
    run->add_option("--config", o.configFile, "Configuration file (two decimal numbers)")->required();
    run->add_option("--log", o.logFile,
                    "Append the run's record to this production log (created when missing); "
                    "default: a new Log/Log(KV_PD)_<time> .txt");
    run->add_option("--record", o.recordFile,
                    "Append one JSON line about the run to this file (opened before anything is sent)");
    run->add_flag("--offline", o.offline, "Offline mode: the box programs on its own");
    run->add_option("--max-burn", o.maxBurnText, "Maximum burn count (decimal; offline only)");
    run->add_flag("--encrypt", o.encrypt, "Encryption on");
    run->add_flag("--power", o.power, "Power to the targets on");
    run->add_option("--rolling-code", o.rollingCode, "Rolling code address and content (hexadecimal, 0x optional)")
        ->expected(2);
    run->add_option("--poll-timeout", o.pollTimeoutS, "Seconds the online polling may last (default: no limit)")
        ->check(CLI::PositiveNumber);

    // A false return means parsing ended the program (help or error), and stopped already holds
    // the exit code and texts.
    if (ParseResult stopped; !kv::cli::parseOrStop(app, argc, argv, stopped)) return stopped;

    // Because exactly one subcommand is required, exactly one of these assignments takes effect.
    if (ports->parsed()) o.command = Command::Ports;
    if (identify->parsed()) o.command = Command::Identify;
    if (status->parsed()) o.command = Command::Status;
    if (run->parsed()) o.command = Command::Run;

    if (o.command == Command::Ports) {
        if (!o.ports.empty()) return UsageError("ports takes no port");
        // The handles' counts are checked, so even "--count 0" is rejected with ports.
        if (watchOpt->count() + countOpt->count() > 0) return UsageError("--watch and --count go with a box command");
    } else {
        // An empty value, as in -p "", counts as a missing port.
        for (const std::string& p : o.ports)
            if (p.empty()) return UsageError("-p PORT is required");
        if (o.ports.empty()) return UsageError("-p PORT is required");
        // The first -p is the single box's port; station runs use the whole list.
        o.port = o.ports.front();
        if (countOpt->count() > 0 && !o.watch) return UsageError("--count goes with --watch");
        // Tracing is refused when there are several -p values or --watch is given.
        if (o.trace && IsStationRun(o)) return UsageError("--trace goes with one box");
    }
    if (o.command == Command::Run) {
        // "--max-burn 0x10 --offline" passes the first check and fails the digit check.
        if (!o.maxBurnText.empty() && !o.offline) return UsageError("--max-burn goes with --offline");
        // The dialog's count edit takes digits only.
        if (!o.maxBurnText.empty() && !AllDigits(o.maxBurnText))
            return UsageError("--max-burn takes decimal digits: \"" + o.maxBurnText + "\"");
    }

    // exitCode stays -1, telling the caller to go on with these options.
    ParseResult r;
    r.options = std::move(o);
    return r;
}

}  // namespace kv::pd::cli
