/*
 * Passes the command line to RunBootTool and exits with its status.
 */
#include "boottool/cli/boot_cli_run.h"

int main(int argc, char** argv) { return kv::boot::cli::RunBootTool(argc, argv); }
