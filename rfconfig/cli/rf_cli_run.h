// kv-rfconfig: the RF configurator's command line.
#pragma once

namespace kv::rf::cli {

// Exit codes: 0 every transaction succeeded and no reply item failed; 1 the
// port did not open, the board is neither transmitter nor receiver, a
// transaction failed, an item failed, or (--verify) a setting was not taken
// as written; 2 a usage error.
int RunRfConfig(int argc, const char* const* argv);

}  // namespace kv::rf::cli
