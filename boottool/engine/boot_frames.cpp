/*
 * Encodes the boot loader's wire bytes: the frame around a command code, little-endian fields,
 * block and closing-record payloads, the rate-switch payload and the CRC display text, each
 * written into a caller's buffer with its length returned or fixed.
 */
#include "boottool/engine/boot_frames.h"

#include <cstdio>
#include <cstring>

namespace kv::boot {

size_t BuildFrame(uint8_t code, const uint8_t* data, size_t n, uint8_t* out) {
    out[0] = kFrameStart;
    out[1] = code;
    // The length byte holds n modulo 256, so n = 4 gives AA code 04 d0 d1 d2 d3 55, eight bytes in
    // all.
    out[2] = static_cast<uint8_t>(n & 0xFF);
    if (n > 0) std::memcpy(out + 3, data, n);
    out[3 + n] = kFrameEnd;
    return n + 4;
}

void PutLe32(uint8_t* p, uint32_t v) {
    // Least significant byte first: 0x12345678 becomes 78 56 34 12.
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

size_t encodeBlock(uint32_t address, const uint8_t* bytes, uint32_t n, uint8_t* out) {
    PutLe32(out, address);
    std::memcpy(out + 4, bytes, n);
    return n + 4;
}

void encodeClosingRecord(const ClosingRecord& r, uint8_t* out) {
    PutLe32(out, r.infoAddress);
    out[4] = 0xEF;
    out[5] = 0x77;
    out[6] = 0xAA;
    out[7] = 0x55;
    PutLe32(out + 8, r.entry);
    PutLe32(out + 12, r.size);
    // Only the CRC's two bytes are stored, low byte first; bytes 18 and 19 stay zero so the record
    // fills exactly 20 bytes.
    out[16] = static_cast<uint8_t>(r.crc);
    out[17] = static_cast<uint8_t>(r.crc >> 8);
    out[18] = 0;
    out[19] = 0;
}

size_t encodeRateSwitch(bool a3, uint32_t rate, uint8_t* out) {
    if (a3) {
        out[0] = 0x00;
        return 1;
    }
    out[0] = 0x05;
    PutLe32(out + 1, rate);
    return 5;
}

std::string crcText(uint16_t crc) {
    char buf[8];
    // %.4X pads to four upper-case hex digits, so 0x1A gives 001A.
    std::snprintf(buf, sizeof buf, "%.4X", crc);
    return buf;
}

}  // namespace kv::boot
