/*
 * Turns kv-boottool's argv into CliOptions with CLI11, then checks the combinations CLI11 cannot
 * express. Subcommands are built from the kCommands table, and after parsing, the parsed one is
 * found by its position in that same table. Non-port commands reject port-only options. Port
 * commands need a port and a known model, take the model's default baud or have theirs checked
 * against its list, and may use --eeprom only when the model has one. Each rejection returns exit
 * code 2 with the text in err; success leaves exitCode at -1.
 */
#include "boottool/cli/boot_cli_args.h"

#include <CLI/CLI.hpp>

#include <sstream>

#include "common/cli/cli_parse.h"

namespace kv::boot::cli {

namespace {

// One row per subcommand. Row order is also the index order of the subs vector in
// ParseCommandLine, so each row's enum, name and help must stay together.
struct CommandName {
    Command command;
    const char* name;
    const char* help;
};

constexpr CommandName kCommands[] = {
    {Command::Ports, "ports", "List the serial ports as the port list shows them"},
    {Command::Models, "models", "List the chip models with their baud rates"},
    {Command::Image, "image", "Load a firmware file and show its image information"},
    {Command::Connect, "connect", "Connect to the boot loader, identify the chip, disconnect"},
    {Command::Erase, "erase", "Erase the selected areas"},
    {Command::Download, "download", "Download the selected images"},
    {Command::Verify, "verify", "Ask the chip to verify the downloaded code"},
    {Command::Run, "run", "Start the application and show its first output"},
    {Command::Auto, "auto", "Erase, download, verify and run"},
    {Command::Send, "send", "Send one frame typed as hex bytes and print the reply"},
    {Command::Script, "script", "Run a CMD text script, printing each reply"},
};

// Joins the names in catalogue order, so {"A","B"} gives "A, B"; an empty vector gives "".
std::string ModelNames(const std::vector<ModelRates>& models) {
    std::string names;
    for (const auto& m : models) {
        if (!names.empty()) names += ", ";
        names += m.name;
    }
    return names;
}

// Exit code 2 is what ParseResult defines as a usage error. The text gets the program prefix and a
// hint to run --help.
ParseResult UsageError(const std::string& text) {
    ParseResult r;
    r.exitCode = 2;
    r.err = "kv-boottool: " + text + "\nRun with --help for more information.\n";
    return r;
}

}  // namespace

// Linear search of kCommands; a command with no row yields "", not null.
const char* CommandName(Command command) {
    for (const auto& c : kCommands)
        if (c.command == command) return c.name;
    return "";
}

// Only Ports, Models and Image run without a chip; every other value counts as a port command.
bool IsPortCommand(Command command) {
    return command != Command::Ports && command != Command::Models && command != Command::Image;
}

ParseResult ParseCommandLine(int argc, const char* const* argv, const std::vector<ModelRates>& models) {
    CliOptions o;
    CLI::App app{"Downloads firmware into a microcontroller through its ROM boot loader.", "kv-boottool"};
    app.footer(
        "Port commands: kv-boottool -p PORT -m MODEL [-b BAUD] [--dtr] [--connect-timeout S] [--trace] [--json]\n"
        "               [--record FILE.jsonl]\n"
        "               COMMAND [--code FILE] [--data FILE | --eeprom FILE]\n"
        "Status text goes to stdout, messages to stderr. Exit status: 0 success, 1 failure (also after\n"
        "Ctrl-C while waiting for the chip, which disconnects first), 2 usage error.\n"
        "Station mode: -p given several times runs the command on every port at once (a live table on a\n"
        "terminal, else one line per port as it ends; --json: one object per port per line); with --watch the\n"
        "-p values are paths or shell patterns (\"/dev/ttyUSB*\") and every matching port is processed once\n"
        "each time it appears, until Ctrl-C or --count N devices, then a summary. Exit 0 only when every\n"
        "port passed.");
    app.fallthrough();  // options of the main command may also follow the subcommand
    // Exactly one subcommand is required; a missing one surfaces as a parse failure through
    // parseOrStop.
    app.require_subcommand(1);

    // The returned handles for --watch and --count are kept so their counts can be checked after
    // parsing.
    const auto [watchOpt, countOpt] = kv::cli::addStationOptions(
        app, o.ports, o.watch, o.count,
        "Serial port: /dev/ttyUSB0, ttyUSB0 or a simulator's published name; repeat -p for several "
        "ports at once; with --watch a path or shell pattern",
        "Station mode: process every port matching a -p pattern, present now or "
        "appearing later, once per appearance, until Ctrl-C or --count",
        "With --watch: stop after this many devices");
    app.add_option("-m,--model", o.model, "Chip model (see `kv-boottool models`)");
    app.add_option("-b,--baud", o.baud, "Baud rate (default: the model's default rate)");
    app.add_flag("--dtr", o.dtr, "Reset the chip with a pulse on DTR before the handshake");
    app.add_option("--connect-timeout", o.connectTimeoutS,
                   "Seconds to wait for the boot loader to answer (0: until interrupted)")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--trace", o.trace, "Print every frame sent and received on stderr");
    app.add_flag("--json", o.json,
                 "Print one JSON object at the end instead of the status text: port, model, chip, steps, CRCs, ok");
    auto* recordOpt = app.add_option("--record", o.recordFile,
                                     "Append one JSON line about the run to this file (opened before the port)");
    auto* codeOpt = app.add_option("--code", o.codeFile, "Code image file (.hex/.HEX/.bin/.BIN)");
    auto* dataOpt = app.add_option("--data", o.dataFile, "Data image file (.hex/.HEX)");
    auto* eepromOpt = app.add_option("--eeprom", o.eepromFile, "EEPROM image file (.hex/.HEX)");
    // --data and --eeprom both feed the single data path of a run, so only one may be given.
    eepromOpt->excludes(dataOpt);
    auto* logOpt = app.add_flag("--log", o.log, "Write the image logs under ./log");

    std::vector<CLI::App*> subs;
    // Only Image, Send and Script take arguments of their own; the other subcommands just select
    // the command.
    for (const auto& c : kCommands) {
        CLI::App* sub = app.add_subcommand(c.name, c.help);
        subs.push_back(sub);
        switch (c.command) {
        case Command::Image:
            // This --data is a flag bound to imageData, unlike the main --data FILE option, while
            // --log binds the same o.log as the main flag.
            sub->add_flag("--data", o.imageData, "Load the file as the data/EEPROM image (HEX only)");
            sub->add_flag("--dump", o.imageDump, "Print the whole image log, hex dump first");
            sub->add_flag("--log", o.log, "Also write the image log under ./log and name it on stderr");
            sub->add_option("FILE", o.imageFile, "Firmware file")->required();
            break;
        case Command::Send:
            // Takes one or more words, each its own argv entry, so "AA A1 00 55" typed unquoted
            // gives four words.
            sub->add_option("HEX", o.sendWords, "The frame's bytes as hex words, e.g. AA A1 00 55")
                ->required()
                ->expected(1, -1);
            break;
        case Command::Script:
            sub->add_option("FILE", o.scriptFile, "CMD text file, one frame per line")->required();
            break;
        default:
            break;
        }
    }

    // On --help or a parse error, parseOrStop fills stopped with the exit code and text and
    // returns false.
    if (ParseResult stopped; !kv::cli::parseOrStop(app, argc, argv, stopped)) return stopped;

    // subs and kCommands share their order, so index i maps the parsed subcommand back to its enum
    // value.
    for (size_t i = 0; i < subs.size(); ++i)
        if (subs[i]->parsed()) o.command = kCommands[i].command;

    // Checks count what was typed on the command line; -p, -m and -b are accepted here and left
    // unused.
    if (!IsPortCommand(o.command)) {
        if (codeOpt->count() + dataOpt->count() + eepromOpt->count() > 0)
            return UsageError("--code, --data FILE and --eeprom go with a port command");
        if (recordOpt->count() > 0) return UsageError("--record goes with a port command");
        if (watchOpt->count() + countOpt->count() > 0) return UsageError("--watch and --count go with a port command");
        (void)logOpt;
        ParseResult r;
        r.options = o;
        return r;
    }

    // This rule is only reached for port commands.
    if (countOpt->count() > 0 && !o.watch) return UsageError("--count goes with --watch");
    // An empty value such as -p "" fails just as a missing -p does.
    for (const auto& p : o.ports)
        if (p.empty()) return UsageError("a port command needs the port (-p PORT)");
    // port mirrors the first -p; with no -p it stays empty and the next check fails.
    if (!o.ports.empty()) o.port = o.ports.front();
    if (o.port.empty()) return UsageError("a port command needs the port (-p PORT)");
    if (o.model.empty()) return UsageError("a port command needs the chip model (-m MODEL); models: " + ModelNames(models));
    const ModelRates* model = nullptr;
    // Exact, case-sensitive match; if names repeat, the last match wins.
    for (const auto& m : models)
        if (m.name == o.model) model = &m;
    if (model == nullptr) return UsageError("unknown model \"" + o.model + "\"; models: " + ModelNames(models));
    // The default applies only when defaultIndex is in range, e.g. bauds {"9600","19200"} with
    // index 1 gives "19200". Out of range, baud stays empty without an error.
    if (o.baud.empty()) {
        if (model->defaultIndex >= 0 && static_cast<size_t>(model->defaultIndex) < model->bauds.size())
            o.baud = model->bauds[static_cast<size_t>(model->defaultIndex)];
    } else {
        // The rate is compared as text, so "9600" matches but "09600" does not; the loop also
        // gathers the full list for the message.
        bool offered = false;
        std::string list;
        for (const auto& b : model->bauds) {
            offered = offered || b == o.baud;
            list += (list.empty() ? "" : ", ") + b;
        }
        if (!offered) return UsageError(o.model + " does not offer " + o.baud + " baud; rates: " + list);
    }

    // Only --eeprom is tied to the model's eeprom flag; --data is not checked this way.
    if (!o.eepromFile.empty() && !model->eeprom)
        return UsageError(o.model + " has no EEPROM image; --eeprom goes with a model that has one");

    // exitCode stays -1, which tells the caller to run the command.
    ParseResult r;
    r.options = o;
    return r;
}

}  // namespace kv::boot::cli
