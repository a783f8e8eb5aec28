#pragma once
namespace CLI {
class App;
}
namespace kv::sim {
// Adds the "pd" subcommand (the eight-channel production downloader box) to kv-sim.
void registerPdCommand(CLI::App& app);
}  // namespace kv::sim
