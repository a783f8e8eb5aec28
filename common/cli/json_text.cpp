/*
 * Builds the nlohmann-based JSON pieces the command lines share: compact text, rounded
 * measurements, nullable texts, the ok/result/message head, and the rule that turns an outcome
 * into a record failure.
 */
#include "common/cli/json_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kv::cli {

// An indent of -1 gives one line, ensure_ascii false keeps UTF-8 bytes as they are, and the
// replace handler writes U+FFFD for invalid bytes.
std::string JsonText(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json JsonNumber(double value) {
    if (!std::isfinite(value)) return Json();
    char text[40];
    // The value is rounded through text to six significant digits: 2.0000001 prints as "2", reads
    // back as 2.0 and becomes the integer 2, while 1.5e-05 stays a double.
    std::snprintf(text, sizeof text, "%.6g", value);
    const double rounded = std::strtod(text, nullptr);
    // nlohmann writes whole doubles with ".0"; the tools never did.
    if (rounded == std::trunc(rounded) && std::fabs(rounded) < 1e15) return Json(static_cast<long long>(rounded));
    return Json(rounded);
}

Json JsonTextOrNull(const std::string& text) { return text.empty() ? Json() : Json(text); }

Json JsonOutcome(bool ok, const std::string& result, const std::string& message) {
    Json json = Json::object();
    json["ok"] = ok;
    json["result"] = result;
    json["message"] = JsonTextOrNull(message);
    return json;
}

void AddRecordFailure(Json& json, const std::string& failure) {
    // The old message and ok are read before they change: message "done" and failure "disk full"
    // give "done; disk full", and a result that already names a failure is kept.
    const Json message = json.value("message", Json());
    if (json.value("ok", false)) json["result"] = "record";
    json["ok"] = false;
    json["message"] = message.is_string() ? message.get<std::string>() + "; " + failure : failure;
}

}  // namespace kv::cli
