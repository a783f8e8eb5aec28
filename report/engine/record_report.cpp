#include "report/engine/record_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <simdjson.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace kv::report {

namespace {

namespace od = simdjson::ondemand;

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

constexpr size_t kMaxChannels = 16;

}  // namespace

std::optional<int64_t> ParseIsoTime(std::string_view t) {
    std::tm tm{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!Digits(t, 0, 4, year) || t.size() < 10 || t[4] != '-' || !Digits(t, 5, 2, month) || t[7] != '-' ||
        !Digits(t, 8, 2, day))
        return std::nullopt;
    size_t at = 10;
    if (at < t.size() && (t[at] == 'T' || t[at] == ' ')) {
        if (!Digits(t, at + 1, 2, hour) || at + 3 >= t.size() || t[at + 3] != ':' || !Digits(t, at + 4, 2, minute))
            return std::nullopt;
        at += 6;
        if (at < t.size() && t[at] == ':') {
            if (!Digits(t, at + 1, 2, second)) return std::nullopt;
            at += 3;
            if (at < t.size() && (t[at] == '.' || t[at] == ',')) {
                ++at;
                const size_t first = at;
                while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
                if (at == first) return std::nullopt;
            }
        }
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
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
        if (m != t.size() && !(Digits(t, m, 2, om) && m + 2 == t.size())) return std::nullopt;
        if (oh > 23 || om > 59) return std::nullopt;
        offset = (oh * 60 + om) * 60 * (t[at] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    return static_cast<int64_t>(timegm(&tm)) - offset;
}

// What the tallies need of one record, reused from line to line so that
// reading allocates nothing once the texts have reached their sizes.
struct RecordAggregator::Parsed {
    struct Channel {
        int64_t channel = 0;
        bool hasState = false;
        int64_t state = 0;
        std::string text;
    };
    int64_t schema = 0;
    std::string tool, time, port, message, result, command, mode, sha256, path;
    bool hasSchema = false, hasTime = false, hasPort = false, hasOk = false, ok = false, hasMessage = false;
    bool channelsGiven = false;
    size_t channelCount = 0;
    Channel channels[kMaxChannels];

    void clear() {
        schema = 0;
        tool.clear(), time.clear(), port.clear(), message.clear(), result.clear(), command.clear(), mode.clear();
        sha256.clear(), path.clear();
        hasSchema = hasTime = hasPort = hasOk = ok = hasMessage = channelsGiven = false;
        channelCount = 0;
    }
};

struct RecordAggregator::ParserState {
    od::parser parser;
    std::string copy;  // a line that cannot be read in place
};

RecordAggregator::RecordAggregator(TimeWindow window)
    : window_(window), parsed_(std::make_unique<Parsed>()), parser_(std::make_unique<ParserState>()) {
    for (const char* tool : {"boot", "pd", "rf"}) totals_.byTool[tool];
}

RecordAggregator::~RecordAggregator() = default;

namespace {

// Reads a text value into out; false when the value is not a string.
bool Text(od::value value, std::string& out) {
    std::string_view v;
    if (value.get_string().get(v)) return false;
    out.assign(v.data(), v.size());
    return true;
}

// A text or null: false when it is neither.
bool TextOrNull(od::value value, std::string& out, bool& present) {
    bool isNull = false;
    if (value.is_null().get(isNull)) return false;
    if (isNull) {
        present = false;
        return true;
    }
    present = true;
    return Text(value, out);
}

// {"path", "sha256", ...} or null: the image's path and digest.
bool Image(od::value value, std::string& path, std::string& sha256) {
    bool isNull = false;
    if (value.is_null().get(isNull)) return false;
    if (isNull) return true;
    od::object object;
    if (value.get_object().get(object)) return false;
    for (auto field : object) {
        std::string_view key;
        if (field.unescaped_key().get(key)) return false;
        od::value v;
        if (field.value().get(v)) return false;
        bool present = false;
        if (key == "path" && !TextOrNull(v, path, present)) return false;
        if (key == "sha256" && !TextOrNull(v, sha256, present)) return false;
    }
    return true;
}

}  // namespace

void RecordAggregator::addLine(std::string_view line, size_t readable, const std::string& name, uint64_t number) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Parsed& r = *parsed_;
    r.clear();
    const char* why = nullptr;
    const auto fail = [&](const char* text) {
        why = text;
        return false;
    };

    const auto parse = [&]() -> bool {
        if (readable < line.size() + simdjson::SIMDJSON_PADDING) {
            parser_->copy.assign(line.data(), line.size());
            parser_->copy.append(simdjson::SIMDJSON_PADDING, ' ');
            line = std::string_view(parser_->copy.data(), line.size());
            readable = parser_->copy.size();
        }
        od::document doc;
        if (parser_->parser.iterate(line.data(), line.size(), readable).get(doc)) return fail("not JSON");
        od::object object;
        if (doc.get_object().get(object)) return fail("not a JSON object");
        for (auto field : object) {
            std::string_view key;
            if (field.unescaped_key().get(key)) return fail("not JSON");
            od::value v;
            if (field.value().get(v)) return fail("not JSON");
            if (key == "schema") {
                if (v.get_int64().get(r.schema)) return fail("\"schema\" is not a number");
                r.hasSchema = true;
            } else if (key == "tool") {
                if (!Text(v, r.tool)) return fail("\"tool\" is not a text");
            } else if (key == "time") {
                if (!Text(v, r.time)) return fail("\"time\" is not a text");
                r.hasTime = true;
            } else if (key == "port") {
                if (!Text(v, r.port)) return fail("\"port\" is not a text");
                r.hasPort = true;
            } else if (key == "ok") {
                if (v.get_bool().get(r.ok)) return fail("\"ok\" is not true or false");
                r.hasOk = true;
            } else if (key == "result") {
                bool present = false;
                if (!TextOrNull(v, r.result, present)) return fail("\"result\" is not a text");
            } else if (key == "message") {
                if (!TextOrNull(v, r.message, r.hasMessage)) return fail("\"message\" is neither a text nor null");
            } else if (key == "command") {
                if (!Text(v, r.command)) return fail("\"command\" is not a text");
            } else if (key == "mode") {
                if (!Text(v, r.mode)) return fail("\"mode\" is not a text");
            } else if (key == "firmware" || key == "code") {
                if (!Image(v, r.path, r.sha256)) return fail("an image is neither an object nor null");
            } else if (key == "channels") {
                od::array channels;
                if (v.get_array().get(channels)) return fail("\"channels\" is not a list");
                r.channelsGiven = true;
                for (auto element : channels) {
                    od::object channel;
                    if (element.get_object().get(channel)) return fail("a channel is not an object");
                    if (r.channelCount == kMaxChannels) return fail("too many channels");
                    Parsed::Channel& c = r.channels[r.channelCount++];
                    c.channel = 0;
                    c.hasState = false;
                    c.text.clear();
                    for (auto cf : channel) {
                        std::string_view ck;
                        od::value cv;
                        if (cf.unescaped_key().get(ck) || cf.value().get(cv)) return fail("not JSON");
                        if (ck == "channel") {
                            if (cv.get_int64().get(c.channel)) return fail("a channel number is not a number");
                        } else if (ck == "state") {
                            bool isNull = false;
                            if (cv.is_null().get(isNull)) return fail("not JSON");
                            if (!isNull && cv.get_int64().get(c.state)) return fail("a channel state is not a number");
                            c.hasState = !isNull;
                        } else if (ck == "text") {
                            if (!Text(cv, c.text)) return fail("a channel text is not a text");
                        }
                    }
                }
            }
        }
        const char* rest = nullptr;
        if (doc.current_location().get(rest) != simdjson::OUT_OF_BOUNDS)
            return fail("more than one JSON value on the line");
        if (!r.hasSchema || r.schema != 1) return fail("not a record of schema 1");
        if (r.tool != "boot" && r.tool != "pd" && r.tool != "rf") return fail("\"tool\" is not boot, pd or rf");
        if (!r.hasTime || !ParseIsoTime(r.time)) return fail("\"time\" is not an ISO 8601 time");
        if (!r.hasPort || !r.hasOk) return fail("\"port\" or \"ok\" is missing");
        if (r.tool == "pd" && r.mode != "offline" && !r.channelsGiven) return fail("\"channels\" is missing");
        return true;
    };

    bool ok = false;
    // A parse error surfaces as an error code; nothing here throws for bad input.
    ok = parse();
    if (!ok) {
        ++totals_.malformed;
        if (totals_.firstMalformed.size() < kMalformedNamed)
            totals_.firstMalformed.push_back({name, number, why != nullptr ? why : "not a record"});
        return;
    }
    const int64_t when = *ParseIsoTime(r.time);
    if ((window_.since && when < *window_.since) || (window_.until && when >= *window_.until)) return;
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

void RecordAggregator::tally(const Parsed& r) {
    ++totals_.records;

    const std::string_view hour = std::string_view(r.time).substr(0, 13);
    const auto find = [](auto& map, std::string_view key) -> auto& {
        auto it = map.find(key);
        if (it == map.end()) it = map.emplace(std::string(key), typename std::decay_t<decltype(map)>::mapped_type{}).first;
        return it->second;
    };
    Tally& tool = find(totals_.byTool, r.tool);
    // Hours and images appear with their first unit.
    Tally* byHour = nullptr;
    FirmwareTally* firmware = nullptr;
    const auto unit = [&](bool pass, Tally& place, std::string_view reason) {
        if (byHour == nullptr) byHour = &find(totals_.byHour, hour);
        if (firmware == nullptr && !r.sha256.empty() && r.tool != "rf") {
            auto it = totals_.byFirmware.find(r.sha256);
            if (it == totals_.byFirmware.end()) {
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
            const Parsed::Channel& c = r.channels[i];
            if (!c.hasState || c.state == 102) continue;
            char number[24];
            std::snprintf(number, sizeof number, "#%02lld", static_cast<long long>(c.channel));
            key_.assign(r.port).append(number);
            unit(c.state == 100, find(totals_.byChannel, key_), c.text);
        }
        return;
    }
    if (r.tool == "rf" && r.command != "write" && r.command != "typical") return;
    const std::string_view reason = r.hasMessage && !r.message.empty() ? std::string_view(r.message)
                                    : !r.result.empty()                 ? std::string_view(r.result)
                                                                        : std::string_view("failed");
    unit(r.ok, find(totals_.byPort, r.port), reason);
}

std::optional<std::string> RecordAggregator::readStream(int fd, const std::string& name) {
    constexpr size_t kChunk = 1 << 20;
    std::string buffer(kChunk + kPadding, '\0');
    size_t have = 0;  // bytes of the unfinished line at the front
    uint64_t number = 0;
    for (;;) {
        if (buffer.size() - kPadding - have < kChunk / 2) buffer.resize(buffer.size() * 2);  // a very long line
        const ssize_t n = ::read(fd, buffer.data() + have, buffer.size() - kPadding - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return "cannot read " + name + ": " + std::strerror(errno);
        const size_t end = have + static_cast<size_t>(n);
        if (n == 0) {
            if (have > 0) addLine(std::string_view(buffer.data(), have), buffer.size(), name, ++number);
            return std::nullopt;
        }
        size_t start = 0;
        for (;;) {
            const void* nl = std::memchr(buffer.data() + start, '\n', end - start);
            if (nl == nullptr) break;
            const size_t stop = static_cast<size_t>(static_cast<const char*>(nl) - buffer.data());
            addLine(std::string_view(buffer.data() + start, stop - start), buffer.size() - start, name, ++number);
            start = stop + 1;
        }
        have = end - start;
        std::memmove(buffer.data(), buffer.data() + start, have);
    }
}

std::optional<std::string> RecordAggregator::readFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::optional<std::string> failure = readStream(fd, path);
    ::close(fd);
    return failure;
}

}  // namespace kv::report
