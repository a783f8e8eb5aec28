// Hex digits as the tools show bytes: two upper-case digits a byte ("0A"),
// read back in either case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

inline constexpr char kHexDigitsUpper[] = "0123456789ABCDEF";
inline constexpr char kHexDigitsLower[] = "0123456789abcdef";

// The value of one hex digit, or -1.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Appends a byte's two digits.
inline void AppendHexByte(std::string& out, uint8_t value, bool lower = false) {
    const char* digits = lower ? kHexDigitsLower : kHexDigitsUpper;
    out.push_back(digits[value >> 4]);
    out.push_back(digits[value & 0x0F]);
}

// A byte as two digits: "0A".
inline std::string HexByte(uint8_t value, bool lower = false) {
    std::string out;
    AppendHexByte(out, value, lower);
    return out;
}

// Bytes as digits, `separator` between bytes (none when 0): "0A 1B".
inline std::string HexBytes(const uint8_t* data, size_t count, char separator = 0, bool lower = false) {
    std::string out;
    out.reserve(count * (separator != 0 ? 3 : 2));
    for (size_t i = 0; i < count; ++i) {
        if (i > 0 && separator != 0) out.push_back(separator);
        AppendHexByte(out, data[i], lower);
    }
    return out;
}

}  // namespace kv
