#pragma once
namespace CLI {
class App;
}
namespace kv::sim {
// Adds the "item" subcommand (a simple item-frame device) to kv-sim.
void registerItemCommand(CLI::App& app);
}  // namespace kv::sim
