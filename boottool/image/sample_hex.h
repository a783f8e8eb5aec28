// Sample firmware for demonstrations, benchmarks and tests: deterministic
// pseudo-random image bytes and the Intel HEX text that carries them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::boot {

// `size` pseudo-random bytes; the same seed always gives the same bytes.
std::vector<uint8_t> SampleBytes(uint32_t size, uint32_t seed = 1);

// Intel HEX text (upper-case digits, CR LF line ends) carrying
// SampleBytes(size, seed) from address `entrance` on: data records of 16
// bytes (shorter at the start, at the end and before every 64 KiB boundary),
// a type-04 record before the first data record when `linear` and wherever
// the upper 16 address bits change, then a type-05 record giving `entrance`
// as the start address and the type-01 end record.
// With linear == false the file starts without a type-04 record, so the
// loader places it in 16-bit mode; that needs entrance < 0x10000 and
// entrance + size <= 0x100000.
std::string MakeSampleHex(uint32_t entrance, uint32_t size, uint32_t seed = 1, bool linear = true);

}  // namespace kv::boot
