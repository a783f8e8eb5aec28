// The boot protocol's bytes: command codes, the frame AA code n data 55, and
// the payloads the engine sends (block writes, the closing record, the rate
// switch). Pure functions, no port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::boot {

// Command bytes of the boot loader.
inline constexpr uint8_t kCmdIdentify = 0xA1;
inline constexpr uint8_t kCmdRate115200 = 0xA3;
inline constexpr uint8_t kCmdEepromErase = 0xA9;
inline constexpr uint8_t kCmdEepromWord = 0xAA;
inline constexpr uint8_t kCmdSetRate = 0xAF;
inline constexpr uint8_t kCmdErase = 0xD3;
inline constexpr uint8_t kCmdWriteBlock = 0xD7;
inline constexpr uint8_t kCmdVerify = 0xD8;
inline constexpr uint8_t kCmdRun = 0xE3;
inline constexpr uint8_t kReplyUnknownCommand = 0xE7;

inline constexpr uint8_t kFrameStart = 0xAA;
inline constexpr uint8_t kFrameEnd = 0x55;

inline constexpr int kBlockSize = 240;  // image bytes per 0xD7 block
// The closing record: address, marker EF 77 AA 55, entry, size, CRC, two zeros.
inline constexpr uint32_t kClosingRecordSize = 20;
// What the chip keeps of it: the 16 bytes after the address field, stored at
// that address.
inline constexpr uint32_t kClosingRecordStoredSize = kClosingRecordSize - 4;

// Builds a boot frame AA code n data 55 into out (capacity at least n + 4).
// Returns the frame length.
size_t BuildFrame(uint8_t code, const uint8_t* data, size_t n, uint8_t* out);

void PutLe32(uint8_t* p, uint32_t v);

// A 0xD7 payload: the target address, then n image bytes (n <= kBlockSize).
// out needs 4 + n bytes. Returns the payload length.
size_t encodeBlock(uint32_t address, const uint8_t* bytes, uint32_t n, uint8_t* out);

// The closing record written after a code image.
struct ClosingRecord {
    uint32_t infoAddress;  // where the record goes
    uint32_t entry;        // the image's entrance plus the model's entry base
    uint32_t size;         // image bytes
    uint16_t crc;          // CRC-16/X-25 of the image
};
// out needs kClosingRecordSize bytes (the 0xD7 payload, address first).
void encodeClosingRecord(const ClosingRecord& r, uint8_t* out);

// The rate switch payload: A3 takes one zero byte, AF takes 05 and the rate
// little-endian. out needs 5 bytes. Returns the payload length.
size_t encodeRateSwitch(bool a3, uint32_t rate, uint8_t* out);

// A CRC as the window shows it: four upper-case hex digits.
std::string crcText(uint16_t crc);

}  // namespace kv::boot
