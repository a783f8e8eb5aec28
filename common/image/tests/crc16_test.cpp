/*
 * Checks the sliced CRC-16/X-25 against BitwiseRegister, a one-bit-at-a-time reference without
 * tables, on the check string, on empty input and on random data fed whole or in blocks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/image/crc16.h"

namespace kv::image {
namespace {

uint16_t BitwiseRegister(uint16_t crc, const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? uint16_t((crc >> 1) ^ 0x8408u) : uint16_t(crc >> 1);
    }
    return crc;
}

TEST(Crc16X25, KnownCheckValues) {
    const char* digits = "123456789";
    EXPECT_EQ(Crc16X25(reinterpret_cast<const uint8_t*>(digits), std::strlen(digits)), 0x906E);
    EXPECT_EQ(Crc16X25(nullptr, 0), 0x0000);  // 0xFFFF ^ 0xFFFF
    const uint8_t ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // Four bytes never reach the eight-byte loop, so this checks the byte-at-a-time tail alone.
    EXPECT_EQ(Crc16Register(0xFFFF, ff, 4), BitwiseRegister(0xFFFF, ff, 4));
}

TEST(Crc16X25, BlockByBlockEqualsWholeAndMatchesBitwise) {
    std::mt19937 rng(7);
    std::vector<uint8_t> data(5003);
    for (uint8_t& b : data) b = uint8_t(rng());
    const uint16_t whole = Crc16X25(data.data(), data.size());
    EXPECT_EQ(whole, uint16_t(BitwiseRegister(0xFFFF, data.data(), data.size()) ^ 0xFFFF));
    // 5003 is 625 * 8 + 3, so a whole run ends on a three-byte tail; blocks of 1 and 7 never take
    // the eight-byte path, while 1000 and 4096 use it on little-endian hosts and end on blocks of
    // 3 and 907 bytes.
    for (size_t block : {1u, 7u, 1000u, 4096u}) {
        uint16_t reg = 0xFFFF;
        for (size_t at = 0; at < data.size(); at += block)
            reg = Crc16Register(reg, data.data() + at, std::min(block, data.size() - at));
        EXPECT_EQ(uint16_t(reg ^ 0xFFFF), whole) << "block " << block;
    }
}

}  // namespace
}  // namespace kv::image
