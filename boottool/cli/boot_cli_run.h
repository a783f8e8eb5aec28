// kv-boottool: the boot tool's operations from a shell, with the window's texts.
#pragma once

#include <string>
#include <vector>

#include "boottool/cli/boot_cli_args.h"

namespace kv::boot::cli {

// The catalogue as the argument checks see it.
std::vector<ModelRates> CatalogueModels();

// The text of `kv-boottool models`: one line per model.
std::string ModelsListing();

// Runs the command line; returns the exit status (0 success, 1 failure, 2 usage).
int RunBootTool(int argc, const char* const* argv);

}  // namespace kv::boot::cli
