// Sample firmware generator.
#include "boottool/image/sample_hex.h"
#include "common/base/hex_text.h"

#include <algorithm>

namespace kv::boot {
namespace {

// Also the row grid: a data record never crosses a multiple of 16 in the address space.
constexpr uint32_t kBytesPerRecord = 16;

// One Intel HEX record line with its checksum.
void AppendRecord(std::string& out, uint8_t type, uint16_t address, const uint8_t* data, uint32_t count) {
    // Each byte is written as two hex digits, in the order colon, count, address high, address
    // low, type, data, checksum.
    auto put = [&out](uint8_t byte) { kv::AppendHexByte(out, byte); };
    const uint8_t head[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(address >> 8),
                             static_cast<uint8_t>(address & 0xFF), type};
    unsigned sum = 0;
    out.push_back(':');
    for (uint8_t byte : head) {
        put(byte);
        sum += byte;
    }
    for (uint32_t i = 0; i < count; ++i) {
        put(data[i]);
        sum += data[i];
    }
    // The checksum is the two's complement of the low byte of the sum. A sum ending in 0x00 gives
    // 0x100, which the cast turns into 0x00. Example: 02 00 00 04 08 00 sums to 0x0E, giving 0xF2.
    put(static_cast<uint8_t>(0x100 - (sum & 0xFF)));
    out += "\r\n";
}

}  // namespace

// One xorshift32 step per byte, with shifts 13, 17 and 5. Each byte is the top eight bits of the
// state. Seed 0 is replaced, so it gives the same bytes as seed 0x9E3779B9.
std::vector<uint8_t> SampleBytes(uint32_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed != 0 ? seed : 0x9E3779B9u;  // xorshift32 must not start at 0
    for (uint8_t& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

std::string MakeSampleHex(uint32_t entrance, uint32_t size, uint32_t seed, bool linear) {
    const std::vector<uint8_t> bytes = SampleBytes(size, seed);
    std::string out;
    // A full data record takes 45 characters (colon, 42 digits, CR LF), and a type-04 record takes
    // 17.
    out.reserve((size / kBytesPerRecord + 2) * 45 + (size >> 16) * 17 + 64);

    // Without a leading type-04 record the loader starts with upper address 0.
    bool upperKnown = !linear;
    // In 16-bit mode upper counts as known and 0. The first type-04 record then appears only when
    // an address reaches 0x10000; entrance 0x8000 with size 0x30000 gets its first one there.
    uint32_t upper = 0;
    uint32_t offset = 0;
    while (offset < size) {
        const uint32_t address = entrance + offset;
        if (!upperKnown || (address >> 16) != upper) {
            upper = address >> 16;
            upperKnown = true;
            const uint8_t value[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper & 0xFF)};
            AppendRecord(out, 0x04, 0, value, 2);
        }
        // Whole 16-byte rows of the address space; never across a 64 KiB boundary.
        const uint32_t count =
            std::min({kBytesPerRecord - (address % kBytesPerRecord), size - offset, 0x10000 - (address & 0xFFFF)});
        // Example: entrance 0x08000003 gives a first record of 13 bytes, then rows of 16 from
        // 0x08000010.
        AppendRecord(out, 0x00, static_cast<uint16_t>(address & 0xFFFF), bytes.data() + offset, count);
        offset += count;
    }
    // The type-05 record carries entrance most significant byte first.
    const uint8_t start[4] = {static_cast<uint8_t>(entrance >> 24), static_cast<uint8_t>(entrance >> 16),
                              static_cast<uint8_t>(entrance >> 8), static_cast<uint8_t>(entrance)};
    AppendRecord(out, 0x05, 0, start, 4);
    // The end record has no data, so the null pointer is never read (count is 0).
    AppendRecord(out, 0x01, 0, nullptr, 0);
    return out;
}

}  // namespace kv::boot
