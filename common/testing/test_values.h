// Small values tests build again and again: byte strings and clock readings.
#pragma once

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <vector>

#include "common/base/calendar_time.h"

namespace kv::test_support {

using Bytes = std::vector<uint8_t>;

// A 32-bit number, lowest byte first.
inline Bytes le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// The parts one after the other.
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A local time of day, as a clock injected into the code under test reports it.
inline std::tm localTime(int year, int month, int day, int hour, int minute, int second) {
    return kv::CalendarTime(year, month, day, hour, minute, second);
}

}  // namespace kv::test_support
