// One record line as the report reads it. The record's rules (which fields,
// which types, which line is refused and why) live here once; a line reader
// over a JSON library only walks the line's values into a RecordWalk. Two
// readers exist: simdjson's DOM parser where the library is built (Linux)
// and nlohmann-json's SAX parser everywhere. With both, a line counts only
// once it is JSON to its end, so they give the same fields and the same
// refusals for every line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv::report {

constexpr size_t kMaxChannels = 16;

// Nested objects and lists a line may hold (simdjson's own limit).
constexpr size_t kMaxJsonDepth = 1024;

// What the tallies need of one record, reused from line to line so that
// reading allocates nothing once the texts have reached their sizes.
struct RecordFields {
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

    void clear();
};

// One JSON value as a reader meets it. Containers come without content: the
// walk says whether the reader is to step into them.
struct JsonValue {
    enum class Kind : uint8_t { Null, Bool, Integer, Number, Text, Object, List };
    Kind kind = Kind::Null;
    bool boolean = false;   // Bool
    int64_t integer = 0;    // Integer: a whole number within int64_t
    std::string_view text;  // Text, unescaped
    // Number: a fraction, an exponent, or a whole number beyond int64_t.
};

// The record's rules over the values of one line, in the line's order. The
// first value that breaks a rule is the line's refusal; later values are
// still taken by the reader (the line must be JSON to its end) but ignored.
class RecordWalk {
public:
    // A field the walk reads, by its key and where it is.
    enum class Slot : uint8_t {
        None,  // not read: the reader may skip the value
        Schema, Tool, Time, Port, Ok, Result, Message, Command, Mode, Image, Channels,  // the record's
        Path, Sha256,  // an image's
        Channel, State, Text,  // a channel's
    };

    explicit RecordWalk(RecordFields& fields);

    // The line's value. True when the reader is to step into it.
    bool root(const JsonValue& value);
    // The slot of a key of the object stepped into.
    Slot slot(std::string_view key) const;
    // The value of a field of the object stepped into. True when the reader is to step into it.
    bool field(Slot slot, const JsonValue& value);
    // An item of the list stepped into. True when the reader is to step into it.
    bool item(const JsonValue& value);
    // The end of the object or list stepped into.
    void leave();

    // Nothing when the line is a record, else why it is not.
    const char* finish() const;

private:
    enum class Where : uint8_t { Record, Image, Channels, Channel };
    bool enter(Where where);
    bool refuse(const char* why);

    RecordFields& r_;
    const char* why_ = nullptr;
    Where where_[4] = {};
    size_t depth_ = 0;  // entries of where_ in use
};

// A JSON library's reading of one line.
class RecordLineReader {
public:
    virtual ~RecordLineReader() = default;
    // Walks the whole line when it is one JSON value: false when it is not
    // (what the walk was given before then does not count). `readable` is how
    // many bytes from line.data() may be read.
    virtual bool walk(std::string_view line, size_t readable, RecordWalk& walk) = 0;
    // Whether the text is one JSON value.
    virtual bool valid(std::string_view text) = 0;
};

// Reads one line (without its line end) into `fields`: nothing when it is a
// record, else why it is not.
const char* ReadRecordLine(RecordLineReader& reader, std::string_view line, size_t readable, RecordFields& fields);

// The readers this build has, its own first.
struct RecordLineReaderKind {
    const char* name;
    std::unique_ptr<RecordLineReader> (*make)();
};
const std::vector<RecordLineReaderKind>& RecordLineReaders();

// The two readers; simdjson's only where the library is built.
std::unique_ptr<RecordLineReader> MakeSimdjsonLineReader();
std::unique_ptr<RecordLineReader> MakeNlohmannLineReader();

// The build's own reader: simdjson's where it is built, else nlohmann-json's.
std::unique_ptr<RecordLineReader> MakeRecordLineReader();

}  // namespace kv::report
