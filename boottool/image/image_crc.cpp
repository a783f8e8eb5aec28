// CRC-16/X-25 and the hex-pair conversion.
#include <array>

#include "firmware_image.h"
#include "image_internal.h"

namespace kv::boot {
namespace {

// One step of the bitwise register update for a whole byte: the table entry
// for index i is the register after shifting the 8 bits of i through 0.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408u) : static_cast<uint16_t>(crc >> 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

constexpr uint16_t CrcOf(const char* text, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ static_cast<uint8_t>(text[i])) & 0xFFu]);
    }
    return crc;
}
static_assert(CrcOf("123456789", 9) == 0x6F91, "CRC table does not give the X-25 check value");

}  // namespace

uint8_t HexPairValue(char c0, char c1) { return detail::PairValue(c0, c1); }

uint16_t CalcCrc16(const uint8_t* data, size_t length, uint16_t init) {
    uint16_t crc = init;
    for (size_t i = 0; i < length; ++i) {
        crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFFu]);
    }
    return crc;
}

}  // namespace kv::boot
