#include "rf_cli_args.h"

#include <CLI/CLI.hpp>

#include <fstream>
#include <sstream>

#include "cli_parse.h"
#include "json.h"
#include "rf_page_text.h"

namespace kv::rf::cli {

namespace {

// Settings that take several comma-separated texts.
bool isMultiText(const std::string& key) { return key == "code_value" || key == "data" || key == "rssi"; }

std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return parts;
}

}  // namespace

bool ParseAssignment(const std::string& text, Assignment& out, std::string& error) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) {
        error = "a change is KEY=VALUE: \"" + text + "\"";
        return false;
    }
    out.key = text.substr(0, eq);
    const std::string value = text.substr(eq + 1);
    out.texts = isMultiText(out.key) ? splitCommas(value) : std::vector<std::string>{value};
    out.fromProfile = false;
    return CheckAssignment(out, error);
}

bool ParseProfile(const std::string& text, std::optional<RfBoard>& board, std::vector<Assignment>& out,
                  std::string& error) {
    kv::cli::Json json;
    if (!kv::cli::Json::parse(text, json, error)) return false;
    if (!json.isObject()) {
        error = "a profile is a JSON object";
        return false;
    }
    board.reset();
    for (const auto& [key, value] : json.members()) {
        if (key == "device") {
            if (value.isString() && value.asString() == "receiver") {
                board = RfBoard::Receiver;
            } else if (value.isString() && value.asString() == "transmitter") {
                board = RfBoard::Transmitter;
            } else {
                error = "device: \"receiver\" or \"transmitter\"";
                return false;
            }
            continue;
        }
        if (value.isNull()) continue;  // an unselected list: left as the board has it
        Assignment change;
        change.key = key;
        change.fromProfile = true;
        auto textOf = [&](const kv::cli::Json& v, std::string& t) {
            if (v.isString()) {
                t = v.asString();
            } else if (v.isBool()) {
                t = v.asBool() ? "on" : "off";
            } else if (v.type() == kv::cli::Json::Type::Int) {
                t = std::to_string(v.asInt());
            } else {
                return false;
            }
            return true;
        };
        if (value.isArray()) {
            for (const kv::cli::Json& item : value.items()) {
                std::string t;
                if (!textOf(item, t)) {
                    error = key + ": an array of texts";
                    return false;
                }
                change.texts.push_back(t);
            }
        } else {
            std::string t;
            if (!textOf(value, t)) {
                error = key + ": a text, true/false or an entry's index";
                return false;
            }
            change.texts.push_back(t);
        }
        if (!CheckAssignment(change, error)) return false;
        out.push_back(std::move(change));
    }
    return true;
}

ParseResult ParseCommandLine(int argc, const char* const* argv) {
    ParseResult result;
    RfCliOptions& o = result.options;
    std::vector<std::string> changeTexts;

    CLI::App app{"Reads and writes the settings of a KV3040 RF transmitter or receiver board (KV3062).",
                 "kv-rfconfig"};
    app.require_subcommand(1);
    app.add_option("-p,--port", o.port, "the serial port (device path or name)");
    app.add_flag("--trace", o.trace, "every frame sent and received on stderr, with times");
    app.add_flag("--json", o.json, "the page as one JSON object");
    app.add_flag("--verify", o.verify, "fail when the board did not take a setting as written");
    CLI::App* ports = app.add_subcommand("ports", "list the serial ports");
    CLI::App* probe = app.add_subcommand("probe", "print the board type");
    CLI::App* query = app.add_subcommand("query", "print the board's settings page");
    CLI::App* typical = app.add_subcommand("typical", "write the typical values");
    CLI::App* write = app.add_subcommand("write", "change settings of the page and write them");
    write->add_option("changes", changeTexts, "KEY=VALUE changes");
    write->add_option("--profile", o.profilePath, "a JSON object as query --json prints it");
    for (CLI::App* sub : {ports, probe, query, typical, write}) sub->fallthrough();

    if (!kv::cli::parseOrStop(app, argc, argv, result)) return result;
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
    if (o.command != Command::Ports && o.port.empty()) return usage("-p PORT is required");

    if (!o.profilePath.empty()) {
        std::ifstream file(o.profilePath, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        if (!file) return usage("cannot read the profile " + o.profilePath);
        std::string error;
        if (!ParseProfile(text.str(), o.profileBoard, o.changes, error))
            return usage("profile " + o.profilePath + ": " + error);
    }
    for (const std::string& text : changeTexts) {
        Assignment change;
        std::string error;
        if (!ParseAssignment(text, change, error)) return usage(error);
        o.changes.push_back(std::move(change));
    }
    return result;
}

}  // namespace kv::rf::cli
