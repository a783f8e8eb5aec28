/*
 * Hands the process's arguments to RunRfConfig and exits with its code.
 */
#include "rfconfig/cli/rf_cli_run.h"

int main(int argc, char** argv) { return kv::rf::cli::RunRfConfig(argc, argv); }
