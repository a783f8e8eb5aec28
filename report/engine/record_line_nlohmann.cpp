// Record lines through nlohmann-json's SAX parser, for builds without
// simdjson. The walk is given the values as the parser meets them, and the
// parse goes on to the line's end after a refusal, so a line that is not JSON
// further on is refused as such. Where simdjson refuses what nlohmann-json
// would take, this reader refuses too: a byte order mark, a NUL byte (the
// end of the input to nlohmann-json), whole numbers beyond 64 bits, nesting
// deeper than kMaxJsonDepth.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>

#include "report/engine/record_line.h"

namespace kv::report {

namespace {

using Json = nlohmann::json;

class Sax {
public:
    // Without a walk the line is only checked.
    explicit Sax(RecordWalk* walk) : walk_(walk) {}

    bool null() { return scalar(JsonValue{}); }
    bool boolean(bool b) {
        JsonValue v;
        v.kind = JsonValue::Kind::Bool;
        v.boolean = b;
        return scalar(v);
    }
    bool number_integer(Json::number_integer_t i) {
        JsonValue v;
        v.kind = JsonValue::Kind::Integer;
        v.integer = i;
        return scalar(v);
    }
    bool number_unsigned(Json::number_unsigned_t u) {
        JsonValue v;
        v.kind = u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? JsonValue::Kind::Integer
                                                                                 : JsonValue::Kind::Number;
        v.integer = static_cast<int64_t>(u);
        return scalar(v);
    }
    bool number_float(Json::number_float_t, const Json::string_t& lexeme) {
        // A whole number comes here only when it does not fit in 64 bits.
        if (lexeme.find_first_of(".eE") == std::string::npos) return false;
        JsonValue v;
        v.kind = JsonValue::Kind::Number;
        return scalar(v);
    }
    bool string(Json::string_t& s) {
        JsonValue v;
        v.kind = JsonValue::Kind::Text;
        v.text = s;
        return scalar(v);
    }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(JsonValue::Kind::Object); }
    bool key(Json::string_t& k) {
        slot_ = walk_ != nullptr && skipped_ == 0 ? walk_->slot(k) : RecordWalk::Slot::None;
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(JsonValue::Kind::List); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // Hands a value to the walk when it is in a place the walk reads; true
    // when the walk steps into it.
    bool give(const JsonValue& v) {
        if (walk_ == nullptr || skipped_ > 0) return false;
        if (walked_ == 0) return walk_->root(v);
        return kinds_[walked_ - 1] == JsonValue::Kind::Object ? walk_->field(slot_, v) : walk_->item(v);
    }
    bool scalar(const JsonValue& v) {
        give(v);
        return true;
    }
    bool open(JsonValue::Kind kind) {
        if (++depth_ > kMaxJsonDepth) return false;
        JsonValue v;
        v.kind = kind;
        if (skipped_ > 0 || !give(v)) {
            ++skipped_;
        } else {
            kinds_[walked_++] = kind;
        }
        return true;
    }
    bool close() {
        --depth_;
        if (skipped_ > 0) {
            --skipped_;
        } else if (walked_ > 0) {
            --walked_;
            walk_->leave();
        }
        return true;
    }

    static constexpr size_t kWalked = 4;  // a walk steps three deep: record, channels, channel
    RecordWalk* walk_;
    RecordWalk::Slot slot_ = RecordWalk::Slot::None;  // of the last key
    size_t depth_ = 0;
    size_t skipped_ = 0;  // containers open inside one the walk does not read
    size_t walked_ = 0;   // containers the walk stepped into
    JsonValue::Kind kinds_[kWalked] = {};
};

// What nlohmann-json would take but is not JSON text.
bool Refused(std::string_view text) {
    return text.substr(0, 3) == "\xEF\xBB\xBF" || text.find('\0') != std::string_view::npos;
}

class NlohmannLineReader final : public RecordLineReader {
public:
    bool walk(std::string_view line, size_t, RecordWalk& walk) override {
        if (Refused(line)) return false;
        Sax sax(&walk);
        return Json::sax_parse(line.data(), line.data() + line.size(), &sax);
    }

    bool valid(std::string_view text) override {
        if (Refused(text)) return false;
        Sax sax(nullptr);
        return Json::sax_parse(text.data(), text.data() + text.size(), &sax);
    }
};

}  // namespace

std::unique_ptr<RecordLineReader> MakeNlohmannLineReader() { return std::make_unique<NlohmannLineReader>(); }

}  // namespace kv::report
