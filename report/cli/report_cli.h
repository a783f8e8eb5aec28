// kv-report [--json] [--html FILE] [--since TIME] [--until TIME] RECORD.jsonl...
#pragma once

namespace kv::report::cli {

// Runs the command line; returns the exit status (0 success, 1 a file could
// not be read or written, 2 usage).
int RunKvReport(int argc, const char* const* argv);

}  // namespace kv::report::cli
