/*
 * Builds, prints and parses JSON values of seven kinds: null, bool, integer, double, string, array
 * and object. push and set turn a value into an array or object as they add to it, and objects
 * keep their members in insertion order. dump writes compact text with no spaces. parse runs a
 * bounded recursive-descent Parser over the text and gives its result to out only when the whole
 * text is one valid value.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "json.h"

namespace kv::cli {

// Sets the type to Array whatever it was before, keeping any items already there, and returns the
// newly added element.
Json& Json::push(Json value) {
    type_ = Type::Array;
    items_.push_back(std::move(value));
    return items_.back();
}

// A key that is already present gets its value replaced in place and keeps its position. The
// search is linear, so parsing {"a":1,"a":2} leaves one member, a = 2.
Json& Json::set(const std::string& key, Json value) {
    type_ = Type::Object;
    for (auto& m : members_) {
        if (m.first == key) {
            m.second = std::move(value);
            return m.second;
        }
    }
    members_.emplace_back(key, std::move(value));
    return members_.back().second;
}

// Returns the first member with that key, or nullptr when there is none.
const Json* Json::find(const std::string& key) const {
    for (const auto& m : members_)
        if (m.first == key) return &m.second;
    return nullptr;
}

std::string JsonQuote(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (const char c : text) {
        // The switch needs c, but the range test needs the unsigned byte, because char may be
        // signed.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", u);
                    out += esc;
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

void Json::dumpTo(std::string& out) const {
    switch (type_) {
        case Type::Null: out += "null"; break;
        case Type::Bool: out += bool_ ? "true" : "false"; break;
        case Type::Int: out += std::to_string(int_); break;
        case Type::Double: {
            // NaN and the infinities have no JSON form, so they are written as null.
            if (!std::isfinite(double_)) {
                out += "null";
                break;
            }
            char text[40];
            // Six significant digits: 3.14159265 prints as 3.14159 and 1e20 as 1e+20, so a double
            // does not always read back exactly.
            std::snprintf(text, sizeof text, "%.6g", double_);
            out += text;
            break;
        }
        case Type::String: out += JsonQuote(string_); break;
        case Type::Array: {
            out.push_back('[');
            for (size_t i = 0; i < items_.size(); ++i) {
                if (i) out.push_back(',');
                items_[i].dumpTo(out);
            }
            out.push_back(']');
            break;
        }
        case Type::Object: {
            out.push_back('{');
            for (size_t i = 0; i < members_.size(); ++i) {
                if (i) out.push_back(',');
                out += JsonQuote(members_[i].first);
                out.push_back(':');
                members_[i].second.dumpTo(out);
            }
            out.push_back('}');
            break;
        }
    }
}

std::string Json::dump() const {
    std::string out;
    dumpTo(out);
    return out;
}

namespace {

// Recursive descent over the text; depth is bounded so that hostile input
// cannot exhaust the stack.
class Parser {
public:
    explicit Parser(const std::string& t) : text_(t) {}

    // The error offset is pos_ where parsing stopped, appended to the reason set by fail().
    bool document(Json& out, std::string& error) {
        skipSpace();
        if (!value(out, 0)) {
            error = error_ + " at offset " + std::to_string(pos_);
            return false;
        }
        skipSpace();
        if (pos_ != text_.size()) {
            error = "unexpected text after the value at offset " + std::to_string(pos_);
            return false;
        }
        return true;
    }

private:
    // The top value is at depth 0 and each array or object adds one level, so 65 nested brackets
    // parse and the 66th fails.
    static constexpr int kMaxDepth = 64;

    bool fail(const char* why) {
        error_ = why;
        return false;
    }
    void skipSpace() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }
    // On a mismatch pos_ does not move. A word such as "trueX" takes "true" and then fails in
    // document() on the text that follows.
    bool literal(const char* word) {
        const std::string w(word);
        if (text_.compare(pos_, w.size(), w) != 0) return false;
        pos_ += w.size();
        return true;
    }

    bool value(Json& out, int depth) {
        if (depth > kMaxDepth) return fail("nesting too deep");
        if (pos_ >= text_.size()) return fail("value expected");
        const char c = text_[pos_];
        if (c == '{') return object(out, depth);
        if (c == '[') return array(out, depth);
        if (c == '"') {
            std::string s;
            if (!string(s)) return false;
            out = Json(std::move(s));
            return true;
        }
        if (literal("true")) { out = Json(true); return true; }
        if (literal("false")) { out = Json(false); return true; }
        if (literal("null")) { out = Json(); return true; }
        // Only a minus sign or a digit can start a number; a leading '+' or '.' is refused.
        if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        return fail("value expected");
    }

    bool number(Json& out) {
        const size_t start = pos_;
        if (text_[pos_] == '-') ++pos_;
        bool integral = true;
        size_t digits = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_, ++digits;
        if (digits == 0) return fail("digits expected");
        if (pos_ < text_.size() && text_[pos_] == '.') {
            integral = false;
            ++pos_;
            size_t frac = 0;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_, ++frac;
            if (frac == 0) return fail("digits expected after the point");
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            integral = false;
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            size_t exp = 0;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_, ++exp;
            if (exp == 0) return fail("digits expected in the exponent");
        }
        const std::string token = text_.substr(start, pos_ - start);
        // At most 18 digits always fits a long long, whose largest value has 19 digits, so strtoll
        // cannot overflow. Longer integers, such as 20 digits, and any value with a fraction or an
        // exponent become doubles.
        if (integral && digits <= 18) {
            out = Json(static_cast<long long>(std::strtoll(token.c_str(), nullptr, 10)));
        } else {
            out = Json(std::strtod(token.c_str(), nullptr));
        }
        return true;
    }

    // Encodes one code point as 1 to 4 UTF-8 bytes. For example, U+00E9 gives 0xC0|(0xE9>>6) =
    // 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
    static void appendUtf8(std::string& s, uint32_t cp) {
        if (cp < 0x80) {
            s.push_back(char(cp));
        } else if (cp < 0x800) {
            s.push_back(char(0xC0 | (cp >> 6)));
            s.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            s.push_back(char(0xE0 | (cp >> 12)));
            s.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            s.push_back(char(0xF0 | (cp >> 18)));
            s.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            s.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(char(0x80 | (cp & 0x3F)));
        }
    }

    // Reads exactly four digits and moves past them, failing when fewer than four characters
    // remain.
    bool hex4(uint32_t& v) {
        if (pos_ + 4 > text_.size()) return fail("four hex digits expected");
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f') v |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= uint32_t(c - 'A' + 10);
            else return fail("four hex digits expected");
        }
        return true;
    }

    // Entered with pos_ on the opening quote and leaves it just after the closing one. Bytes of
    // 0x20 and above are copied unchecked.
    bool string(std::string& s) {
        ++pos_;  // the opening quote
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return fail("control character in a string");
            if (c != '\\') {
                s.push_back(c);
                continue;
            }
            // A backslash at the very end of the text falls through to "unterminated string".
            if (pos_ >= text_.size()) break;
            const char e = text_[pos_++];
            switch (e) {
                case '"': s.push_back('"'); break;
                case '\\': s.push_back('\\'); break;
                case '/': s.push_back('/'); break;
                case 'b': s.push_back('\b'); break;
                case 'f': s.push_back('\f'); break;
                case 'n': s.push_back('\n'); break;
                case 'r': s.push_back('\r'); break;
                case 't': s.push_back('\t'); break;
                case 'u': {
                    uint32_t cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xD800 && cp < 0xDC00 && text_.compare(pos_, 2, "\\u") == 0) {
                        pos_ += 2;
                        uint32_t low = 0;
                        if (!hex4(low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) return fail("broken surrogate pair");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                        return fail("broken surrogate pair");
                    }
                    appendUtf8(s, cp);
                    break;
                }
                default: return fail("unknown escape in a string");
            }
        }
        return fail("unterminated string");
    }

    // Entered on '['. An empty [] is accepted, but "[1,]" fails with "value expected" because a
    // value must follow each comma.
    bool array(Json& out, int depth) {
        ++pos_;
        out = Json::Array();
        skipSpace();
        if (pos_ < text_.size() && text_[pos_] == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            skipSpace();
            Json item;
            if (!value(item, depth + 1)) return false;
            out.push(std::move(item));
            skipSpace();
            if (pos_ < text_.size() && text_[pos_] == ',') { ++pos_; continue; }
            if (pos_ < text_.size() && text_[pos_] == ']') { ++pos_; return true; }
            return fail("',' or ']' expected");
        }
    }

    // Members go through set(), so with a repeated key the last value wins.
    bool object(Json& out, int depth) {
        ++pos_;
        out = Json::Object();
        skipSpace();
        if (pos_ < text_.size() && text_[pos_] == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            skipSpace();
            if (pos_ >= text_.size() || text_[pos_] != '"') return fail("key expected");
            std::string key;
            if (!string(key)) return false;
            skipSpace();
            if (pos_ >= text_.size() || text_[pos_] != ':') return fail("':' expected");
            ++pos_;
            skipSpace();
            Json item;
            if (!value(item, depth + 1)) return false;
            out.set(key, std::move(item));
            skipSpace();
            if (pos_ < text_.size() && text_[pos_] == ',') { ++pos_; continue; }
            if (pos_ < text_.size() && text_[pos_] == '}') { ++pos_; return true; }
            return fail("',' or '}' expected");
        }
    }

    // A reference: the parsed string must outlive the Parser.
    const std::string& text_;
    size_t pos_ = 0;
    std::string error_;
};

}  // namespace

// Parses into a local value first, so out is left unchanged when the text is rejected.
bool Json::parse(const std::string& text, Json& out, std::string& error) {
    Parser p(text);
    Json result;
    if (!p.document(result, error)) return false;
    out = std::move(result);
    return true;
}

}  // namespace kv::cli
