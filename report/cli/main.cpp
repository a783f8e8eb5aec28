/*
 * Entry point: hands the arguments to RunKvReport and returns its exit status unchanged.
 */
#include "report/cli/report_cli.h"

int main(int argc, char** argv) { return kv::report::cli::RunKvReport(argc, argv); }
