/*
 * Turns record streams into ReportTotals and reads ISO 8601 times as epoch seconds. readFile opens
 * a path and hands the descriptor to readStream, which cuts the bytes into lines inside one
 * growing buffer and passes each, with how many bytes may be read from its start, to addLine.
 * addLine has the line reader fill the reused RecordFields, counts refusals, drops records outside
 * the window, tracks the earliest and latest kept time, and gives the record to tally. tally turns
 * a record into units, each added to the overall, tool, hour, place and firmware tallies, and to
 * its reason when it fails.
 */
#include "report/engine/record_report.h"

#include <fcntl.h>

#ifdef _WIN32
#include <io.h>

#include "common/port/win32_text.h"
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/base/calendar_time.h"

namespace kv::report {

namespace {

// Reads exactly count decimal digits starting at `at`; false when the text is too short or a byte
// is not a digit, with value possibly half written. "2026" at 0 with count 4 gives 2026.
bool Digits(std::string_view text, size_t at, size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// read(): the byte count, 0 at the end, -1 with errno.
int64_t ReadSome(int fd, char* into, size_t size) {
#ifdef _WIN32
    // _read takes an unsigned count and returns int, so one call asks for at most 1 << 30 bytes;
    // the caller loops for the rest.
    return ::_read(fd, into, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
#else
    return ::read(fd, into, size);
#endif
}

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar, as
// timegm() counts them on every system (Windows' _mkgmtime stops at 1970 and
// 3000); a day beyond its month's end runs on into the next month.
int64_t DaysSinceEpoch(int64_t year, int month, int day) {
    // Years are counted from March so a leap day ends its year; a 400-year era holds 146097 days,
    // and 719468 is the day number of 1970-01-01 counted from 0000-03-01. For 1970-03-01: era 4,
    // yearOfEra 370, dayOfYear 0, dayOfEra 135139, giving 584388 + 135139 - 719468 = 59.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // Day within the March-based year: March gives 0, and January of the next calendar year gives
    // (153 * 10 + 2) / 5 = 306.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

// Date fields are fixed-width at offsets 0, 5 and 8. The time, its seconds and a fraction are each
// optional, and `at` ends on the first byte not yet read.
std::optional<int64_t> ParseIsoTime(std::string_view t) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!Digits(t, 0, 4, year) || t.size() < 10 || t[4] != '-' || !Digits(t, 5, 2, month) || t[7] != '-' ||
        !Digits(t, 8, 2, day))
        return std::nullopt;
    size_t at = 10;
    // Any other byte at 10 is left for the offset check below, which refuses it unless it is Z or
    // a sign.
    if (at < t.size() && (t[at] == 'T' || t[at] == ' ')) {
        if (!Digits(t, at + 1, 2, hour) || at + 3 >= t.size() || t[at + 3] != ':' || !Digits(t, at + 4, 2, minute))
            return std::nullopt;
        at += 6;
        if (at < t.size() && t[at] == ':') {
            if (!Digits(t, at + 1, 2, second)) return std::nullopt;
            at += 3;
            // A fraction needs at least one digit and is then dropped: the result is whole
            // seconds.
            if (at < t.size() && (t[at] == '.' || t[at] == ',')) {
                ++at;
                const size_t first = at;
                while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
                if (at == first) return std::nullopt;
            }
        }
    }
    // Only ranges are checked: day 31 of a 30-day month runs on into the next month, and second 60
    // adds a full minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::tm tm = kv::CalendarTime(year, month, day, hour, minute, second);
    // With no zone, mktime reads the fields as local time; tm_isdst -1 lets the C library decide
    // whether daylight saving applies.
    if (at == t.size()) {
        tm.tm_isdst = -1;
        const std::time_t local = std::mktime(&tm);
        if (local == static_cast<std::time_t>(-1)) return std::nullopt;
        return static_cast<int64_t>(local);
    }
    int offset = 0;
    if (t[at] == 'Z' && at + 1 == t.size()) {
        offset = 0;
    } else if (t[at] == '+' || t[at] == '-') {
        int oh = 0, om = 0;
        if (!Digits(t, at + 1, 2, oh)) return std::nullopt;
        size_t m = at + 3;
        if (m < t.size() && t[m] == ':') ++m;
        // After the offset's hours only nothing or exactly two minute digits may follow, with an
        // optional colon: +08, +0800 and +08:00 all give 8 hours, while +08:0 is refused.
        if (m != t.size() && !(Digits(t, m, 2, om) && m + 2 == t.size())) return std::nullopt;
        if (oh > 23 || om > 59) return std::nullopt;
        // The offset is subtracted: 09:15:02+08:00 has offset 28800 and comes out as 01:15:02 UTC.
        offset = (oh * 60 + om) * 60 * (t[at] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    return DaysSinceEpoch(year, month, day) * 86400 + (hour * 60 + minute) * 60 + second - offset;
}

// fields_ is allocated once and refilled for every line.
RecordAggregator::RecordAggregator(TimeWindow window, std::unique_ptr<RecordLineReader> reader)
    : window_(window),
      fields_(std::make_unique<RecordFields>()),
      reader_(reader != nullptr ? std::move(reader) : MakeRecordLineReader()) {
    // operator[] inserts an empty Tally for each of these tool names before any line is read.
    for (const char* tool : {"boot", "pd", "rf"}) totals_.byTool[tool];
}

RecordAggregator::~RecordAggregator() = default;

void RecordAggregator::addLine(std::string_view line, size_t readable, const std::string& name, uint64_t number) {
    // A CR before the LF is dropped so CRLF files read like LF files; readable still counts from
    // line.data(), so it stays as it is.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const RecordFields& r = *fields_;
    if (const char* why = ReadRecordLine(*reader_, line, readable, *fields_)) {
        ++totals_.malformed;
        if (totals_.firstMalformed.size() < kMalformedNamed) totals_.firstMalformed.push_back({name, number, why});
        return;
    }
    // An accepted record is taken to hold a time ParseIsoTime reads.
    const int64_t when = *ParseIsoTime(r.time);
    if ((window_.since && when < *window_.since) || (window_.until && when >= *window_.until)) return;
    // While records is 0 the first kept record seeds both ends; later only a strictly earlier or
    // later time replaces them, so on a tie the first text stays.
    if (totals_.records == 0 || when < firstWhen_) {
        firstWhen_ = when;
        totals_.firstTime = r.time;
    }
    if (totals_.records == 0 || when > lastWhen_) {
        lastWhen_ = when;
        totals_.lastTime = r.time;
    }
    tally(r);
}

// Every kept record counts as a record, even one that yields no unit, such as an offline pd
// record.
void RecordAggregator::tally(const RecordFields& r) {
    ++totals_.records;

    // "2026-12-14T09:15:02Z" gives "2026-12-14T09"; a date-only time gives the bare date, and a
    // space separator stays in the key.
    const std::string_view hour = std::string_view(r.time).substr(0, 13);
    // Looks a key up as a string_view through TextMap's std::less<>, building a std::string only
    // when inserting a new entry.
    const auto find = [](auto& map, std::string_view key) -> auto& {
        auto it = map.find(key);
        if (it == map.end()) it = map.emplace(std::string(key), typename std::decay_t<decltype(map)>::mapped_type{}).first;
        return it->second;
    };
    Tally& tool = find(totals_.byTool, r.tool);
    // Hours and images appear with their first unit.
    Tally* byHour = nullptr;
    FirmwareTally* firmware = nullptr;
    // The hour and firmware entries are looked up on a record's first unit and reused for its
    // later channels, so a record with no units creates neither.
    const auto unit = [&](bool pass, Tally& place, std::string_view reason) {
        if (byHour == nullptr) byHour = &find(totals_.byHour, hour);
        if (firmware == nullptr && !r.sha256.empty() && r.tool != "rf") {
            auto it = totals_.byFirmware.find(r.sha256);
            if (it == totals_.byFirmware.end()) {
                // The image is named by the path after its last '/', or the whole path, and only
                // by the first record with that SHA-256.
                const size_t slash = r.path.find_last_of('/');
                FirmwareTally fresh;
                fresh.name = slash == std::string::npos ? r.path : r.path.substr(slash + 1);
                it = totals_.byFirmware.emplace(r.sha256, std::move(fresh)).first;
            }
            firmware = &it->second;
        }
        totals_.units.add(pass);
        tool.add(pass);
        byHour->add(pass);
        place.add(pass);
        if (firmware != nullptr) firmware->units.add(pass);
        if (!pass) ++find(totals_.byReason, reason);
    };

    if (r.tool == "pd") {
        if (r.mode == "offline") return;
        for (size_t i = 0; i < r.channelCount; ++i) {
            const RecordFields::Channel& c = r.channels[i];
            // A channel without a state or with state 102 gives no unit; state 100 passes, and any
            // other state fails with the channel's text as reason.
            if (!c.hasState || c.state == 102) continue;
            char number[24];
            // Channel 7 on port A1 gives "A1#07"; numbers of three or more digits are printed in
            // full. key_ is reused for each composed key.
            std::snprintf(number, sizeof number, "#%02lld", static_cast<long long>(c.channel));
            key_.assign(r.port).append(number);
            unit(c.state == 100, find(totals_.byChannel, key_), c.text);
        }
        return;
    }
    // Only write and typical rf commands are units; every other tool but pd gives one unit per
    // record, keyed by its port.
    if (r.tool == "rf" && r.command != "write" && r.command != "typical") return;
    // The reason is a non-empty message, else a non-empty result, else "failed".
    const std::string_view reason = r.hasMessage && !r.message.empty() ? std::string_view(r.message)
                                    : !r.result.empty()                 ? std::string_view(r.result)
                                                                        : std::string_view("failed");
    unit(r.ok, find(totals_.byPort, r.port), reason);
}

// No read fills the buffer's last kPadding bytes, so every line handed to addLine has at least
// kPadding readable bytes after it.
std::optional<std::string> RecordAggregator::readStream(int fd, const std::string& name) {
    constexpr size_t kChunk = 1 << 20;
    std::string buffer(kChunk + kPadding, '\0');
    size_t have = 0;  // bytes of the unfinished line at the front
    uint64_t number = 0;
    for (;;) {
        // Unfinished line at 600000 bytes: 1048640 - 64 - 600000 = 448576 free, under 524288, so
        // the buffer doubles to 2097280 bytes, keeping its contents.
        if (buffer.size() - kPadding - have < kChunk / 2) buffer.resize(buffer.size() * 2);  // a very long line
        const int64_t n = ReadSome(fd, buffer.data() + have, buffer.size() - kPadding - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return "cannot read " + name + ": " + std::strerror(errno);
        const size_t end = have + static_cast<size_t>(n);
        if (n == 0) {
            // A last line without a final LF still counts; input ending in an LF leaves have at 0
            // and adds nothing.
            if (have > 0) addLine(std::string_view(buffer.data(), have), buffer.size(), name, ++number);
            return std::nullopt;
        }
        size_t start = 0;
        for (;;) {
            const void* nl = std::memchr(buffer.data() + start, '\n', end - start);
            if (nl == nullptr) break;
            const size_t stop = static_cast<size_t>(static_cast<const char*>(nl) - buffer.data());
            // readable runs to the buffer's end, covering the padding and any bytes after the LF.
            addLine(std::string_view(buffer.data() + start, stop - start), buffer.size() - start, name, ++number);
            start = stop + 1;
        }
        // The tail after the last LF moves to the front and the next read appends to it; number
        // keeps counting across reads.
        have = end - start;
        std::memmove(buffer.data(), buffer.data() + start, have);
    }
}

std::optional<std::string> RecordAggregator::readFile(const std::string& path) {
#ifdef _WIN32
    // By its UTF-8 name, bytes as they are (no line-end translation).
    const int fd = ::_wopen(kv::port::win32::Widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_SEQUENTIAL);
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
#ifndef _WIN32
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    // The descriptor is closed whether the read failed or not.
    std::optional<std::string> failure = readStream(fd, path);
#ifdef _WIN32
    ::_close(fd);
#else
    ::close(fd);
#endif
    return failure;
}

}  // namespace kv::report
