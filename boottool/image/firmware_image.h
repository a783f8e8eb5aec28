// Memory images for the boot loader: Intel HEX and BIN loading, CRC-16/X-25.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kv::boot {

constexpr size_t kImageBufferSize = 0x100000;  // 1 MiB

struct FirmwareImage {
    // Heap-allocated so that the record can live anywhere (two of them are 2 MiB).
    std::unique_ptr<uint8_t[]> buffer{new uint8_t[kImageBufferSize]()};
    uint32_t size = 0;         // valid bytes, a multiple of 4 after every successful load
    uint32_t entrance = 0;     // target address of buffer[0]
    uint32_t runEntrance = 0;  // start address from a type-05 record (code only)
    uint16_t crcValue = 0;     // CRC-16/X-25 of buffer[0..size)
};

enum class HexKind { Code, Data };

// Result of a load: ok, or the message shown to the user (the texts of the tool).
struct LoadResult {
    bool ok = false;
    std::string message;  // empty when ok
    explicit operator bool() const { return ok; }
};

uint8_t HexPairValue(char c0, char c1);

// Reflected CRC-16, polynomial 0x8408, LSB first. Returns the register; the
// image CRC is CalcCrc16(data, n, 0xFFFF) ^ 0xFFFF.
uint16_t CalcCrc16(const uint8_t* data, size_t length, uint16_t init);

// Loads an Intel HEX file. On failure the message is one of the tool's texts
// (or, for the cases the loader refuses beyond those, a sentence naming the
// file and line), and the image's size/entrance/crcValue are left as they were.
LoadResult LoadHexImage(const std::string& path, FirmwareImage& image, HexKind kind);
LoadResult LoadBinImage(const std::string& path, FirmwareImage& image);

// Same loaders over text already in memory (used by tests and fuzzing);
// `name` is the file name used in messages.
LoadResult LoadHexText(const std::string& text, const std::string& name, FirmwareImage& image, HexKind kind);
LoadResult LoadBinBytes(const uint8_t* data, size_t count, FirmwareImage& image);

// Log content of an image (hex dump, empty line, information block), with CR LF.
std::string CodeLogText(const FirmwareImage& image);
std::string DataLogText(const FirmwareImage& image);

// Writes the log under <folder>/log with the time-stamped name. Returns the
// path written, or empty with message "Open log file error!" on failure.
LoadResult WriteCodeLog(const FirmwareImage& image, const std::string& workingFolder, std::string* writtenPath = nullptr);
LoadResult WriteDataLog(const FirmwareImage& image, const std::string& workingFolder, std::string* writtenPath = nullptr);

}  // namespace kv::boot
