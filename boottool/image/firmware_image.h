// Memory images for the boot loader: Intel HEX and BIN loading, CRC-16/X-25,
// and the image information logs.
//
// No function here prints or shows anything: failures come back as a
// LoadResult whose message is the text the user is shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace kv::boot {

constexpr size_t kImageBufferSize = 0x100000;  // 1 MiB

struct FirmwareImage {
    // Heap-allocated so that the record can live anywhere (two of them are 2 MiB).
    // A load never replaces this allocation, so the pointer is stable.
    std::unique_ptr<uint8_t[]> buffer{new uint8_t[kImageBufferSize]()};
    uint32_t size = 0;         // valid bytes, a multiple of 4 after every successful load
    uint32_t entrance = 0;     // target address of buffer[0]
    uint32_t runEntrance = 0;  // start address from a type-05 record (code only)
    uint16_t crcValue = 0;     // CRC-16/X-25 of buffer[0..size)
};

enum class HexKind { Code, Data };

// Result of a load or a log write: ok, or the message shown to the user.
struct LoadResult {
    bool ok = false;
    std::string message;  // empty when ok
    explicit operator bool() const { return ok; }
};

// Two characters to one byte: '0'-'9', 'a'-'f', 'A'-'F' give their digit
// value, any other character its own code; (first * 16 + second) & 0xFF.
uint8_t HexPairValue(char c0, char c1);

// Reflected CRC-16, polynomial 0x8408, LSB first. Returns the register; the
// image CRC is CalcCrc16(data, n, 0xFFFF) ^ 0xFFFF. Length 0 returns init.
uint16_t CalcCrc16(const uint8_t* data, size_t length, uint16_t init);

// The CRC an image of these bytes carries (CRC-16/X-25, final inversion applied).
inline uint16_t ImageCrc(const uint8_t* data, size_t length) {
    return static_cast<uint16_t>(CalcCrc16(data, length, 0xFFFF) ^ 0xFFFF);
}

// Loads an Intel HEX file. On failure the message is one of the tool's texts
// or, for the inputs refused beyond those, a sentence naming the file and line.
// The load is all or nothing: on any failure the image (buffer, size,
// entrance, runEntrance, crcValue) is exactly as it was before the call.
LoadResult LoadHexImage(const std::string& path, FirmwareImage& image, HexKind kind);

// Loads a raw BIN file at entrance 0 (runEntrance is left alone). A file
// larger than the buffer is refused. On failure the image is unchanged.
LoadResult LoadBinImage(const std::string& path, FirmwareImage& image);

// Same loaders over content already in memory (used by tests and fuzzing);
// `name` is the file name used in messages.
LoadResult LoadHexText(const std::string& text, const std::string& name, FirmwareImage& image, HexKind kind);

// Checks a HEX text the way LoadHexText does, without an image: the same
// result and message LoadHexText would give, nothing written anywhere.
LoadResult CheckHexText(const std::string& text, const std::string& name, HexKind kind);
LoadResult LoadBinBytes(const uint8_t* data, size_t count, FirmwareImage& image,
                        const std::string& name = "image");

// Log content of an image (hex dump, empty line, information block), with CR LF.
std::string CodeLogText(const FirmwareImage& image);
std::string DataLogText(const FirmwareImage& image);

// Writes the log into <workingFolder>/log (created if missing; an empty
// workingFolder means the process's current folder) under the name
// Code_20YY_MM_DD__HH_MM_SS.log / Data_..., stamped with the local time or
// with `when`. The file is opened for appending, so two logs within one second
// share one file. On failure: "Open log file error!" (or "Write log file
// error!" when the content could not be written out). On success the full
// path goes to *writtenPath when given.
LoadResult WriteCodeLog(const FirmwareImage& image, const std::string& workingFolder, std::string* writtenPath = nullptr);
LoadResult WriteDataLog(const FirmwareImage& image, const std::string& workingFolder, std::string* writtenPath = nullptr);
LoadResult WriteCodeLog(const FirmwareImage& image, const std::string& workingFolder, const std::tm& when,
                        std::string* writtenPath = nullptr);
LoadResult WriteDataLog(const FirmwareImage& image, const std::string& workingFolder, const std::tm& when,
                        std::string* writtenPath = nullptr);

}  // namespace kv::boot
