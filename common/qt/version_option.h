// --version for the windows: the suite's version as the command lines give it.
#pragma once

class QCommandLineParser;

namespace kv::qt {

// Sets the application's version and adds --version (and -v) to `parser`;
// process() then prints "<program> <version>" and ends with 0.
void addVersionOption(QCommandLineParser& parser);

}  // namespace kv::qt
