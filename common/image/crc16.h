// CRC-16/X-25 (polynomial 0x1021 bit-reflected as 0x8408, initial value
// 0xFFFF, final XOR 0xFFFF; "123456789" gives 0x906E), the check value of
// firmware images in the boot tool and the production downloader.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::image {

// Runs the register over `length` bytes, starting from `crc`, without the
// final XOR, so that a check value can be built block by block:
// Crc16X25(data, n) == Crc16Register(0xFFFF, data, n) ^ 0xFFFF.
uint16_t Crc16Register(uint16_t crc, const uint8_t* data, size_t length);

// The whole check value of one block of bytes.
inline uint16_t Crc16X25(const uint8_t* data, size_t length) {
    return static_cast<uint16_t>(Crc16Register(0xFFFF, data, length) ^ 0xFFFF);
}

}  // namespace kv::image
