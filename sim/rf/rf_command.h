#pragma once
namespace CLI {
class App;
}
namespace kv::sim {
// Adds the "rf" subcommand (a KV3040 RF transmitter or receiver board) to kv-sim.
void registerRfCommand(CLI::App& app);
}  // namespace kv::sim
