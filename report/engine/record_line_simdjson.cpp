// Record lines through simdjson's DOM parser: the whole line is checked as
// JSON while it is indexed, then only the fields the record reads are walked.
#include <simdjson.h>

#include <cstdint>
#include <limits>
#include <string>

#include "report/engine/record_line.h"
#include "report/engine/record_report.h"

namespace kv::report {

namespace {

namespace dom = simdjson::dom;

// readStream leaves kPadding bytes after each line it hands on, and this keeps them at least the
// padding simdjson may read past a document's end, so lines from that buffer parse in place.
static_assert(RecordAggregator::kPadding >= simdjson::SIMDJSON_PADDING);

// The element's kind is known before each of its values is taken.
JsonValue ValueOf(dom::element e) {
    JsonValue v;
    // value_unsafe skips the error check; each getter is reached only in the case whose type()
    // matches it.
    switch (e.type()) {
    case dom::element_type::OBJECT: v.kind = JsonValue::Kind::Object; break;
    case dom::element_type::ARRAY: v.kind = JsonValue::Kind::List; break;
    case dom::element_type::INT64:
        v.kind = JsonValue::Kind::Integer;
        v.integer = e.get_int64().value_unsafe();
        break;
    // Whole numbers up to INT64_MAX become Integer and larger ones Number, the same split the
    // nlohmann reader makes, so both readers give the walk the same kinds.
    case dom::element_type::UINT64: {
        const uint64_t u = e.get_uint64().value_unsafe();
        v.kind = u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? JsonValue::Kind::Integer
                                                                                 : JsonValue::Kind::Number;
        v.integer = static_cast<int64_t>(u);
        break;
    }
    // A fraction or exponent carries no value: the walk only learns that the number is not whole.
    case dom::element_type::DOUBLE: v.kind = JsonValue::Kind::Number; break;
    case dom::element_type::STRING:
        v.kind = JsonValue::Kind::Text;
        v.text = e.get_string().value_unsafe();
        break;
    case dom::element_type::BOOL:
        v.kind = JsonValue::Kind::Bool;
        v.boolean = e.get_bool().value_unsafe();
        break;
    case dom::element_type::NULL_VALUE: v.kind = JsonValue::Kind::Null; break;
    }
    return v;
}

// The content of an object or list the walk stepped into.
void WalkInto(dom::element e, JsonValue::Kind kind, RecordWalk& walk) {
    // Keys the walk does not read (Slot::None) are passed over before their values are looked at;
    // recursion goes only into containers the walk asked to step into.
    if (kind == JsonValue::Kind::Object) {
        const dom::object object = e.get_object().value_unsafe();
        for (const dom::key_value_pair field : object) {
            const RecordWalk::Slot slot = walk.slot(field.key);
            if (slot == RecordWalk::Slot::None) continue;
            const JsonValue v = ValueOf(field.value);
            if (walk.field(slot, v)) WalkInto(field.value, v.kind, walk);
        }
    } else {
        const dom::array list = e.get_array().value_unsafe();
        for (const dom::element item : list) {
            const JsonValue v = ValueOf(item);
            if (walk.item(v)) WalkInto(item, v.kind, walk);
        }
    }
    // One leave per entered container, after its content, matching the root, field or item call
    // that returned true.
    walk.leave();
}

class SimdjsonLineReader final : public RecordLineReader {
public:
    bool walk(std::string_view line, size_t readable, RecordWalk& walk) override {
        dom::element root;
        // simdjson checks the whole line while indexing it, so a line broken after the fields the
        // walk reads is still refused, and the walk is given nothing.
        if (parse(line, readable).get(root)) return false;
        const JsonValue v = ValueOf(root);
        if (walk.root(v)) WalkInto(root, v.kind, walk);
        return true;
    }

    bool valid(std::string_view text) override {
        dom::element root;
        // A readable of 0 sends the text through the padded copy.
        return !parse(text, 0).get(root);
    }

private:
    // In place when the padding can be read, else through a copy.
    simdjson::simdjson_result<dom::element> parse(std::string_view line, size_t readable) {
        // Reading in place needs SIMDJSON_PADDING readable bytes past the line; otherwise the line
        // is copied into copy_ and padded with spaces. Both paths tell the parser not to
        // reallocate, since the padding is there.
        if (readable < line.size() + simdjson::SIMDJSON_PADDING) {
            copy_.assign(line.data(), line.size());
            copy_.append(simdjson::SIMDJSON_PADDING, ' ');
            return parser_.parse(copy_.data(), line.size(), false);
        }
        return parser_.parse(line.data(), line.size(), false);
    }

    // Reused from line to line so its buffers are kept; elements and texts from one parse live in
    // it and last only until the next parse.
    dom::parser parser_;
    std::string copy_;
};

}  // namespace

std::unique_ptr<RecordLineReader> MakeSimdjsonLineReader() { return std::make_unique<SimdjsonLineReader>(); }

}  // namespace kv::report
