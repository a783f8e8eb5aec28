// The command lines' parse: CLI11 reads the arguments; after --help,
// --version or a usage error the result carries what CLI11 prints and the
// exit code.
#pragma once

#include <CLI/CLI.hpp>

#include <sstream>
#include <string>

#include "common/base/version.h"

namespace kv::cli {

// --version prints "<program> <version>" and ends with 0.
inline void addVersionFlag(CLI::App& app) {
    app.set_version_flag("--version", app.get_name() + " " + kv::versionText(), "Print the version and exit");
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

}  // namespace kv::cli
