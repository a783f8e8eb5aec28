// The line rate a tool has set on the slave side of a pseudo-terminal, read
// through the master descriptor (on Linux the master reports the slave's
// settings). Kept apart because <asm/termbits.h> clashes with <termios.h>.
#pragma once

#include <cstdint>

namespace kv::sim::detail {

// The rate in bits per second, or 0 when it cannot be read.
uint32_t ptyLineRate(int masterFd);

}  // namespace kv::sim::detail
