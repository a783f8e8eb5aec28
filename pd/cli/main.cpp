#include <clocale>

#include "pd/cli/pd_cli_run.h"

int main(int argc, char** argv) {
    // The production log is written in the locale's character set; numbers
    // and the rest keep the "C" rules.
    std::setlocale(LC_CTYPE, "");
    return kv::pd::cli::RunKvPd(argc, argv);
}
