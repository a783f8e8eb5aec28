#pragma once
namespace CLI { class App; }
namespace kv::sim {
// Adds the "boot" subcommand (simulated chip boot loader) to kv-sim.
void registerBootCommand(CLI::App& app);
}
