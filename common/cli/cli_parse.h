// The command lines' parse: CLI11 reads the arguments; after --help or a
// usage error the result carries what CLI11 prints and the exit code.
#pragma once

#include <CLI/CLI.hpp>

#include <sstream>

namespace kv::cli {

// True: go on. False: `result` (any type with exitCode, out and err) tells
// to exit with 0 after --help or 2 after a usage error, having printed out
// on stdout and err on stderr.
template <class Result>
bool parseOrStop(CLI::App& app, int argc, const char* const* argv, Result& result) {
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

}  // namespace kv::cli
