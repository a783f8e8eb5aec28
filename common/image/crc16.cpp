#include "crc16.h"

#include <array>

namespace kv::image {
namespace {

constexpr uint16_t kPoly = 0x8408;  // 0x1021 bit-reflected

// The table entry for index i is the register after shifting the 8 bits of i through 0.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) ? static_cast<uint16_t>((crc >> 1) ^ kPoly) : static_cast<uint16_t>(crc >> 1);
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
    return static_cast<uint16_t>(crc ^ 0xFFFF);
}
static_assert(CrcOf("123456789", 9) == 0x906E, "CRC table does not give the X-25 check value");

}  // namespace

uint16_t Crc16Register(uint16_t crc, const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFFu]);
    }
    return crc;
}

}  // namespace kv::image
