#pragma once
// A calendar time from its fields as people write them (month 1..12, the full
// year), for std::mktime() or a clock that reports local time.
#include <ctime>

namespace kv {

inline std::tm CalendarTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

}  // namespace kv
