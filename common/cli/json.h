// A small JSON value for the command lines' --json output and the profiles
// they read: objects keep their keys in insertion order, numbers are 64-bit
// integers or doubles, texts are UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kv::cli {

class Json {
public:
    enum class Type { Null, Bool, Int, Double, String, Array, Object };

    Json() = default;  // null
    Json(std::nullptr_t) {}
    Json(bool b) : type_(Type::Bool), bool_(b) {}
    Json(int v) : type_(Type::Int), int_(v) {}
    Json(unsigned v) : type_(Type::Int), int_(v) {}
    Json(long v) : type_(Type::Int), int_(v) {}
    Json(unsigned long v) : type_(Type::Int), int_(static_cast<int64_t>(v)) {}
    Json(long long v) : type_(Type::Int), int_(v) {}
    Json(double v) : type_(Type::Double), double_(v) {}
    Json(const char* s) : type_(Type::String), string_(s) {}
    Json(std::string s) : type_(Type::String), string_(std::move(s)) {}

    static Json Array() { Json j; j.type_ = Type::Array; return j; }
    static Json Object() { Json j; j.type_ = Type::Object; return j; }

    Type type() const { return type_; }
    bool isNull() const { return type_ == Type::Null; }
    bool isString() const { return type_ == Type::String; }
    bool isBool() const { return type_ == Type::Bool; }
    bool isNumber() const { return type_ == Type::Int || type_ == Type::Double; }
    bool isArray() const { return type_ == Type::Array; }
    bool isObject() const { return type_ == Type::Object; }

    bool asBool() const { return bool_; }
    int64_t asInt() const { return type_ == Type::Double ? static_cast<int64_t>(double_) : int_; }
    double asDouble() const { return type_ == Type::Double ? double_ : static_cast<double>(int_); }
    const std::string& asString() const { return string_; }

    // Arrays.
    Json& push(Json value);
    const std::vector<Json>& items() const { return items_; }

    // Objects: set replaces a key's value or appends the key.
    Json& set(const std::string& key, Json value);
    const Json* find(const std::string& key) const;  // nullptr when absent
    const std::vector<std::pair<std::string, Json>>& members() const { return members_; }

    // Compact text, no line breaks.
    std::string dump() const;

    // Parses one JSON text (surrounding white space allowed). On failure returns
    // false and says where in `error`.
    static bool parse(const std::string& text, Json& out, std::string& error);

private:
    void dumpTo(std::string& out) const;

    Type type_ = Type::Null;
    bool bool_ = false;
    int64_t int_ = 0;
    double double_ = 0;
    std::string string_;
    std::vector<Json> items_;
    std::vector<std::pair<std::string, Json>> members_;
};

// A text as a JSON string literal, quotes included.
std::string JsonQuote(const std::string& text);

}  // namespace kv::cli
