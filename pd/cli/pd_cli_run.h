// kv-pd: the command line of the production downloader.
#pragma once

namespace kv::pd::cli {

// The whole program: parses, runs the command, returns the exit status.
int RunKvPd(int argc, const char* const* argv);

}  // namespace kv::pd::cli
