/*
 * Turns one line of a record file into RecordFields, or gives the reason it is not a usable
 * record. reader.walk hands the parsed line to a RecordWalk. The walk keeps a stack of where it
 * stands (record, image, channel list, channel), copies the keys it knows, ignores all others and
 * keeps the first refusal. finish then checks the rules every record must meet. When parsing
 * fails, the line is sorted into a valid value followed by more text, or not JSON at all. The
 * reader used is the first entry of RecordLineReaders.
 */
#include "report/engine/record_line.h"

#include "report/engine/record_report.h"

namespace kv::report {

namespace {

using Kind = JsonValue::Kind;

// Only the four whitespace characters JSON allows.
bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the object or list that opens the line ends, by its brackets outside
// texts; npos when the line does not open with one or it does not end.
size_t FirstValueEnd(std::string_view line) {
    size_t at = 0;
    while (at < line.size() && IsJsonSpace(line[at])) ++at;
    if (at == line.size() || (line[at] != '{' && line[at] != '[')) return std::string_view::npos;
    size_t depth = 0;
    bool inText = false;
    for (; at < line.size(); ++at) {
        const char c = line[at];
        if (inText) {
            // A backslash skips the next character, so an escaped quote does not end the text; in
            // "a\"b" the text ends at the last quote.
            if (c == '\\') ++at;
            else if (c == '"') inText = false;
        } else if (c == '"') {
            inText = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return at + 1;
        }
    }
    return std::string_view::npos;
}

// A text value into out; false when the value is not a text.
bool Take(const JsonValue& value, std::string& out) {
    // Any other kind, null included, fails, so callers that allow null test for it first.
    if (value.kind != Kind::Text) return false;
    out.assign(value.text.data(), value.text.size());
    return true;
}

}  // namespace

void RecordFields::clear() {
    schema = 0;
    tool.clear(), time.clear(), port.clear(), message.clear(), result.clear(), command.clear(), mode.clear();
    sha256.clear(), path.clear();
    hasSchema = hasTime = hasPort = hasOk = ok = hasMessage = channelsGiven = false;
    // The channel array is left as it is; item() resets each entry when it opens it, so only
    // channelCount needs resetting.
    channelCount = 0;
}

// Clears at construction, so nothing from a previous line carries over into this one.
RecordWalk::RecordWalk(RecordFields& fields) : r_(fields) { r_.clear(); }

bool RecordWalk::refuse(const char* why) {
    // Only the first reason is kept; once one is set, slot, field and item do nothing more.
    if (why_ == nullptr) why_ = why;
    return false;
}

bool RecordWalk::enter(Where where) {
    // Always true, so field and item can return its result to mean that a nested object or list
    // was opened.
    where_[depth_++] = where;
    return true;
}

void RecordWalk::leave() {
    // Guarded so that an unmatched leave keeps depth at zero.
    if (depth_ > 0) --depth_;
}

bool RecordWalk::root(const JsonValue& value) {
    // A line whose top value is a list or a scalar is refused.
    if (value.kind != Kind::Object) return refuse("not a JSON object");
    return enter(Where::Record);
}

RecordWalk::Slot RecordWalk::slot(std::string_view key) const {
    if (why_ != nullptr || depth_ == 0) return Slot::None;
    switch (where_[depth_ - 1]) {
    case Where::Record:
        // Keys are sorted by length first, so each branch compares only a few names. "code" and
        // "firmware" both lead to Image and fill the same path and sha256.
        switch (key.size()) {
        case 2: return key == "ok" ? Slot::Ok : Slot::None;
        case 4:
            return key == "tool"   ? Slot::Tool
                   : key == "time" ? Slot::Time
                   : key == "port" ? Slot::Port
                   : key == "mode" ? Slot::Mode
                   : key == "code" ? Slot::Image
                                   : Slot::None;
        case 6: return key == "schema" ? Slot::Schema : key == "result" ? Slot::Result : Slot::None;
        case 7: return key == "message" ? Slot::Message : key == "command" ? Slot::Command : Slot::None;
        case 8: return key == "firmware" ? Slot::Image : key == "channels" ? Slot::Channels : Slot::None;
        default: return Slot::None;
        }
    case Where::Image: return key == "path" ? Slot::Path : key == "sha256" ? Slot::Sha256 : Slot::None;
    case Where::Channel:
        return key == "channel" ? Slot::Channel : key == "state" ? Slot::State : key == "text" ? Slot::Text : Slot::None;
    // Keys directly inside the channel list have no slot; only its items matter.
    case Where::Channels: break;
    }
    return Slot::None;
}

bool RecordWalk::field(Slot slot, const JsonValue& v) {
    if (why_ != nullptr) return false;
    // Channel, State and Text come after every other slot, so they write to the channel item()
    // opened last. slot() gives them only inside a channel, after item() has counted it.
    RecordFields::Channel* c = slot >= Slot::Channel ? &r_.channels[r_.channelCount - 1] : nullptr;
    // Returns true only when an image object or the channel list was entered; every plain value
    // returns false.
    switch (slot) {
    case Slot::None: break;
    case Slot::Schema:
        if (v.kind != Kind::Integer) return refuse("\"schema\" is not a number");
        r_.schema = v.integer;
        r_.hasSchema = true;
        break;
    case Slot::Tool:
        if (!Take(v, r_.tool)) return refuse("\"tool\" is not a text");
        break;
    case Slot::Time:
        if (!Take(v, r_.time)) return refuse("\"time\" is not a text");
        r_.hasTime = true;
        break;
    case Slot::Port:
        if (!Take(v, r_.port)) return refuse("\"port\" is not a text");
        r_.hasPort = true;
        break;
    case Slot::Ok:
        if (v.kind != Kind::Bool) return refuse("\"ok\" is not true or false");
        r_.ok = v.boolean;
        r_.hasOk = true;
        break;
    case Slot::Result:
        // A null result leaves result empty.
        if (v.kind != Kind::Null && !Take(v, r_.result)) return refuse("\"result\" is not a text");
        break;
    case Slot::Message:
        if (v.kind != Kind::Null && !Take(v, r_.message)) return refuse("\"message\" is neither a text nor null");
        // Null counts as no message, so hasMessage is true only for a text.
        r_.hasMessage = v.kind != Kind::Null;
        break;
    case Slot::Command:
        if (!Take(v, r_.command)) return refuse("\"command\" is not a text");
        break;
    case Slot::Mode:
        if (!Take(v, r_.mode)) return refuse("\"mode\" is not a text");
        break;
    case Slot::Image:  // {"path", "sha256", ...} or null
        // An image object is entered so that its path and sha256 are read; its other keys are
        // ignored.
        if (v.kind == Kind::Object) return enter(Where::Image);
        if (v.kind != Kind::Null) return refuse("an image is neither an object nor null");
        break;
    case Slot::Channels:
        if (v.kind != Kind::List) return refuse("\"channels\" is not a list");
        r_.channelsGiven = true;
        return enter(Where::Channels);
    case Slot::Path:
    case Slot::Sha256:
        if (v.kind != Kind::Null && !Take(v, slot == Slot::Path ? r_.path : r_.sha256))
            return refuse("an image is neither an object nor null");
        break;
    case Slot::Channel:
        if (v.kind != Kind::Integer) return refuse("a channel number is not a number");
        c->channel = v.integer;
        break;
    case Slot::State:
        if (v.kind != Kind::Null && v.kind != Kind::Integer) return refuse("a channel state is not a number");
        // A null state counts as no state, and state keeps 0.
        c->hasState = v.kind == Kind::Integer;
        if (c->hasState) c->state = v.integer;
        break;
    case Slot::Text:
        if (!Take(v, c->text)) return refuse("a channel text is not a text");
        break;
    }
    return false;
}

bool RecordWalk::item(const JsonValue& v) {
    if (why_ != nullptr || depth_ == 0 || where_[depth_ - 1] != Where::Channels) return false;
    if (v.kind != Kind::Object) return refuse("a channel is not an object");
    // The fixed array holds kMaxChannels entries; one more channel refuses the whole line.
    if (r_.channelCount == kMaxChannels) return refuse("too many channels");
    RecordFields::Channel& c = r_.channels[r_.channelCount++];
    c.channel = 0;
    c.hasState = false;
    c.state = 0;
    c.text.clear();
    return enter(Where::Channel);
}

const char* RecordWalk::finish() const {
    if (why_ != nullptr) return why_;
    // Rules are checked in order, and the first broken one is the reason; {"schema":1} passes here
    // and fails on "tool".
    if (!r_.hasSchema || r_.schema != 1) return "not a record of schema 1";
    if (r_.tool != "boot" && r_.tool != "pd" && r_.tool != "rf") return "\"tool\" is not boot, pd or rf";
    // The time must also parse with ParseIsoTime, the same parser --since and --until use.
    if (!r_.hasTime || !ParseIsoTime(r_.time)) return "\"time\" is not an ISO 8601 time";
    if (!r_.hasPort || !r_.hasOk) return "\"port\" or \"ok\" is missing";
    // A pd record needs its channel list unless its mode is "offline".
    if (r_.tool == "pd" && r_.mode != "offline" && !r_.channelsGiven) return "\"channels\" is missing";
    return nullptr;
}

const char* ReadRecordLine(RecordLineReader& reader, std::string_view line, size_t readable, RecordFields& fields) {
    RecordWalk walk(fields);
    // A line the reader parses is judged by finish; nullptr means a usable record.
    if (reader.walk(line, readable, walk)) return walk.finish();
    // After a parse failure, the line is cut at the end of its first value. If that prefix is
    // valid alone, as in {"a":1} {"b":2}, the fault is the extra value.
    const size_t end = FirstValueEnd(line);
    if (end != std::string_view::npos && reader.valid(line.substr(0, end)))
        return "more than one JSON value on the line";
    return "not JSON";
}

const std::vector<RecordLineReaderKind>& RecordLineReaders() {
    // simdjson is listed first when built with KV_REPORT_SIMDJSON; nlohmann is always there.
    static const std::vector<RecordLineReaderKind> readers{
#ifdef KV_REPORT_SIMDJSON
        {"simdjson", MakeSimdjsonLineReader},
#endif
        {"nlohmann", MakeNlohmannLineReader},
    };
    return readers;
}

// front() is simdjson when compiled in, otherwise nlohmann.
std::unique_ptr<RecordLineReader> MakeRecordLineReader() { return RecordLineReaders().front().make(); }

}  // namespace kv::report
