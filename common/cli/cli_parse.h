// The command lines' parse: CLI11 reads the arguments; after --help,
// --version or a usage error the result carries what CLI11 prints and the
// exit code.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/version.h"

namespace kv::cli {

// --version prints "<program> <version>" and ends with 0.
inline void addVersionFlag(CLI::App& app) {
    app.set_version_flag("--version", app.get_name() + " " + kv::versionText(), "Print the version and exit");
}

// -p given once or more (every value kept, in order), --watch and --count
// (a positive number): the station options of a command that works on ports,
// with their help texts. Returns --watch and --count, for the usage checks.
struct StationOptions {
    CLI::Option* watch;
    CLI::Option* count;
};
inline StationOptions addStationOptions(CLI::App& app, std::vector<std::string>& ports, bool& watch, int& count,
                                        const std::string& portHelp, const std::string& watchHelp,
                                        const std::string& countHelp) {
    app.add_option("-p,--port", ports, portHelp)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    return {app.add_flag("--watch", watch, watchHelp),
            app.add_option("--count", count, countHelp)->check(CLI::PositiveNumber)};
}

// True: go on. False: `result` (any type with exitCode, out and err) tells
// to exit with 0 after --help or --version, 2 after a usage error, having printed out
// on stdout and err on stderr.
template <class Result>
bool parseOrStop(CLI::App& app, int argc, const char* const* argv, Result& result) {
    addVersionFlag(app);
    try {
        app.parse(argc, argv);
        return true;
    } catch (const CLI::ParseError& e) {
        std::ostringstream out, err;
        const int code = app.exit(e, out, err);
        result.out = out.str();
        result.err = err.str();
        result.exitCode = code == 0 ? 0 : 2;
        return false;
    }
}

// After a stop of parseOrStop: prints `result`'s out on stdout and err on
// stderr and returns its exit code.
template <class Result>
int printStop(const Result& result) {
    std::fputs(result.out.c_str(), stdout);
    std::fputs(result.err.c_str(), stderr);
    return result.exitCode;
}

}  // namespace kv::cli
