#include "common/image/crc16.h"

#include <array>
#include <bit>
#include <cstring>

namespace kv::image {
namespace {

constexpr uint16_t kPoly = 0x8408;  // 0x1021 bit-reflected

using Table = std::array<uint16_t, 256>;

// The table entry for index i is the register after shifting the 8 bits of i through 0.
constexpr Table MakeCrcTable() {
    Table table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) ? static_cast<uint16_t>((crc >> 1) ^ kPoly) : static_cast<uint16_t>(crc >> 1);
        }
        table[i] = crc;
    }
    return table;
}

// Eight bytes at a time ("slicing by 8"): slice k gives the register after
// byte value i followed by k zero bytes, so the eight look-ups of one word are
// independent of each other.
constexpr std::array<Table, 8> MakeSlices() {
    std::array<Table, 8> slices{};
    slices[0] = MakeCrcTable();
    for (size_t k = 1; k < 8; ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            const uint16_t prev = slices[k - 1][i];
            slices[k][i] = static_cast<uint16_t>((prev >> 8) ^ slices[0][prev & 0xFFu]);
        }
    }
    return slices;
}

constexpr std::array<Table, 8> kSlices = MakeSlices();
constexpr const Table& kCrcTable = kSlices[0];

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
    // Plain pointers into the tables: with the undefined-behaviour sanitizer
    // the array's operator[] stays a call per look-up.
    const uint16_t* const t0 = kSlices[0].data();
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        const uint16_t* const t1 = kSlices[1].data();
        const uint16_t* const t2 = kSlices[2].data();
        const uint16_t* const t3 = kSlices[3].data();
        const uint16_t* const t4 = kSlices[4].data();
        const uint16_t* const t5 = kSlices[5].data();
        const uint16_t* const t6 = kSlices[6].data();
        const uint16_t* const t7 = kSlices[7].data();
        for (; i + 8 <= length; i += 8) {
            uint64_t word;
            std::memcpy(&word, data + i, 8);
            word ^= crc;
            crc = static_cast<uint16_t>(t7[word & 0xFF] ^ t6[(word >> 8) & 0xFF] ^ t5[(word >> 16) & 0xFF] ^
                                        t4[(word >> 24) & 0xFF] ^ t3[(word >> 32) & 0xFF] ^
                                        t2[(word >> 40) & 0xFF] ^ t1[(word >> 48) & 0xFF] ^ t0[word >> 56]);
        }
    }
    for (; i < length; ++i) {
        crc = static_cast<uint16_t>((crc >> 8) ^ t0[(crc ^ data[i]) & 0xFFu]);
    }
    return crc;
}

}  // namespace kv::image
