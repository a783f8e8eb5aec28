#include "boot_command.h"

#include <CLI/CLI.hpp>

namespace kv::sim {
void registerBootCommand(CLI::App& /*app*/) {}
}  // namespace kv::sim
