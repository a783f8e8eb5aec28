// JSON for the command lines' --json output, the production records and the
// profiles they read: nlohmann-json objects that keep their keys in insertion
// order, written compact and in UTF-8.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace kv::cli {

using Json = nlohmann::ordered_json;

// Compact text on one line; UTF-8 stays UTF-8 (no \u escapes), a byte that is
// not UTF-8 becomes U+FFFD so that the text stays valid JSON.
std::string JsonText(const Json& json);

// A measured number (seconds) as the tools print it: six significant digits,
// a whole number without a fraction ("2", "0.25", "1.5e-05"); not finite: null.
Json JsonNumber(double value);

// A text, or null when it is empty.
Json JsonTextOrNull(const std::string& text);

// The head every --json object of the command lines starts with: "ok",
// "result" (the kind's name, "ok" on success) and "message" (null when
// empty); the tool's own fields follow.
Json JsonOutcome(bool ok, const std::string& result, const std::string& message);

// A --json object whose record could not be written: not ok, result "record"
// when it was ok, the record's failure added to the message.
void AddRecordFailure(Json& json, const std::string& failure);

}  // namespace kv::cli
