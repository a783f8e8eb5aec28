#include "cli_run.h"

int main(int argc, char** argv) { return kv::pd::cli::RunKvPd(argc, argv); }
