// kv-mkhex: writes a sample firmware as an Intel HEX file (deterministic
// pseudo-random bytes), for demonstrations and tests of the boot tool.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "boottool/image/sample_hex.h"
#include "common/cli/cli_parse.h"

int main(int argc, char** argv) {
    // Defaults: a 16 KiB image at address 0 with seed 1; CLI11 accepts 0x-prefixed values for
    // these integers.
    uint32_t entrance = 0;
    uint32_t size = 16 * 1024;
    uint32_t seed = 1;
    bool sixteenBit = false;
    std::string output;

    CLI::App app{"Writes a sample firmware image as an Intel HEX file.", "kv-mkhex"};
    app.add_option("--entrance", entrance, "Address of the first byte (0x... for hex)");
    app.add_option("--size", size, "Image size in bytes")->check(CLI::Range(1u, 0x100000u));
    app.add_option("--seed", seed, "Seed of the pseudo-random content");
    app.add_flag("--16bit", sixteenBit, "No type-04 record before the first data record (16-bit placement)");
    app.add_option("OUTPUT", output, "HEX file to write")->required();
    kv::cli::addVersionFlag(app);
    CLI11_PARSE(app, argc, argv);

    // Widening to 64 bits keeps the sum from wrapping: entrance 0xFFFF with size 0x100000 gives
    // 0x10FFFF, past 1 MiB, so the run exits with 2.
    if (sixteenBit && (entrance >= 0x10000 || uint64_t{entrance} + size > 0x100000)) {
        std::fprintf(stderr, "kv-mkhex: 16-bit placement needs an entrance below 0x10000 and an end within 1 MiB\n");
        return 2;
    }
    // The last argument is true unless --16bit was given.
    const std::string text = kv::boot::MakeSampleHex(entrance, size, seed, !sixteenBit);
    FILE* f = std::fopen(output.c_str(), "wb");
    if (f == nullptr) {
        std::perror(output.c_str());
        return 1;
    }
    // A short write counts as failure, yet the file is still closed below before the run exits
    // with 1.
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !ok) {
        std::perror(output.c_str());
        return 1;
    }
    return 0;
}
