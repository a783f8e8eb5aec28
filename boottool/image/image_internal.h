// Helpers shared by the files of the image library (not part of its face).
#pragma once

#include <array>
#include <cstdint>

namespace kv::boot::detail {

// Digit value of each character code; characters that are not hex digits keep
// their own code.
constexpr std::array<uint8_t, 256> MakeDigitTable() {
    std::array<uint8_t, 256> table{};
    for (unsigned c = 0; c < 256; ++c) {
        if (c >= '0' && c <= '9') {
            table[c] = static_cast<uint8_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            table[c] = static_cast<uint8_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            table[c] = static_cast<uint8_t>(c - 'A' + 10);
        } else {
            table[c] = static_cast<uint8_t>(c);
        }
    }
    return table;
}

inline constexpr std::array<uint8_t, 256> kDigitValue = MakeDigitTable();

// (value of c0) * 16 + (value of c1), low 8 bits. The character's code is
// taken unsigned; a signed reading gives the same low 8 bits.
// (Through a plain pointer: with the undefined-behaviour sanitizer the
// array's operator[] stays a call, and this runs for every character pair.)
inline uint8_t PairValue(char c0, char c1) {
    const uint8_t* const digit = kDigitValue.data();
    return static_cast<uint8_t>((digit[static_cast<unsigned char>(c0)] << 4) + digit[static_cast<unsigned char>(c1)]);
}

}  // namespace kv::boot::detail
