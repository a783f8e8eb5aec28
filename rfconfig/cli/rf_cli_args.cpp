/*
 * Turns the changes of a write into checked assignments, from a KEY=VALUE argument or from a JSON
 * profile shaped as `query --json` prints it. Both paths end in CheckAssignment, which tests a
 * change against both boards' settings. A profile is read in two passes: first its "raw" object,
 * whose items become byte-for-byte assignments, then every other top-level key as text. A text
 * setting whose key "raw" also carries is still checked but then dropped, and the raw assignments
 * are appended after the text ones.
 */
#include "rfconfig/cli/rf_cli_args.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "rfconfig/cli/rf_page_text.h"

namespace kv::rf::cli {

namespace {

// Settings that take several comma-separated texts.
bool isMultiText(const std::string& key) { return key == "code_value" || key == "data" || key == "rssi"; }

// Always yields at least one part: "" gives one empty part, and "a,,b," gives "a", "", "b", "".
std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // On the last part comma is npos, so the length is huge and substr takes the rest of the
        // text.
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return parts;
}

}  // namespace

bool ParseAssignment(const std::string& text, Assignment& out, std::string& error) {
    const size_t eq = text.find('=');
    // A leading '=' is refused, so a key is never empty; an empty value ("key=") still gives one
    // empty text.
    if (eq == std::string::npos || eq == 0) {
        error = "a change is KEY=VALUE: \"" + text + "\"";
        return false;
    }
    out.key = text.substr(0, eq);
    const std::string value = text.substr(eq + 1);
    // Only the multi-text keys are split; any other value keeps its commas inside its one text.
    out.texts = isMultiText(out.key) ? splitCommas(value) : std::vector<std::string>{value};
    out.fromProfile = false;
    return CheckAssignment(out, error);
}

bool ParseProfile(std::string_view text, std::optional<RfBoard>& board, std::vector<Assignment>& out,
                  std::string& error) {
    using Json = nlohmann::ordered_json;  // the file's order
    Json json;
    try {
        json = Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& e) {
        // Where the reader stopped, as an editor shows it.
        const size_t at = std::min<size_t>(e.byte > 0 ? e.byte - 1 : 0, text.size());
        size_t line = 1, column = 1;
        for (size_t i = 0; i < at; ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 1;
            } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                ++column;
            }
        }
        error = "not JSON (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
        return false;
    } catch (const Json::exception&) {
        // The text is JSON but the reader cannot hold it: a number past
        // what a double carries (1e999).
        error = "not JSON this tool can read: a number out of range";
        return false;
    }
    if (!json.is_object()) {
        error = "a profile is a JSON object";
        return false;
    }
    // Cleared first, so a profile without "device" leaves no board from an earlier call.
    board.reset();
    // Raw bytes first: a setting they carry is written from them.
    std::vector<Assignment> raw;
    // A null "raw" is the same as none.
    if (const auto it = json.find("raw"); it != json.end() && !it->is_null()) {
        if (!it->is_object()) {
            error = "raw: an object of hex texts";
            return false;
        }
        for (const auto& [key, value] : it->items()) {
            const std::optional<uint16_t> item = ItemOfRawKey(key);
            if (!item) {
                error = "raw: no such item \"" + key + "\"";
                return false;
            }
            std::optional<std::vector<uint8_t>> bytes;
            // A value that is not a string leaves bytes empty and gets the same error as bad hex.
            if (value.is_string()) bytes = ReadRawHex(value.get<std::string>());
            if (!bytes) {
                error = "raw: " + key + ": hex digits, two per byte, 1 to " + std::to_string(MAX_RAW_BYTES) + " bytes";
                return false;
            }
            // Items no page writes (the type, RSSI) have nothing to check.
            bool onAPage = false;
            for (RfBoard b : {RfBoard::Receiver, RfBoard::Transmitter})
                onAPage = onAPage || RowOfKey(PageTableOf(b), key) != nullptr;
            // An item on neither board's page is accepted but adds no change.
            if (!onAPage) continue;
            Assignment change;
            change.key = key;
            change.fromProfile = true;
            change.raw = std::move(bytes);
            if (!CheckAssignment(change, error)) return false;
            raw.push_back(std::move(change));
        }
    }
    // Second pass over every top-level key, in the file's order; "raw" has been handled above.
    for (const auto& [key, value] : json.items()) {
        // The outcome fields of `query --json` are skipped so its output can be read back as a
        // profile.
        if (key == "raw" || key == "ok" || key == "result" || key == "message") continue;
        if (key == "device") {
            if (value.is_string() && value.get<std::string>() == "receiver") {
                board = RfBoard::Receiver;
            } else if (value.is_string() && value.get<std::string>() == "transmitter") {
                board = RfBoard::Transmitter;
            } else {
                error = "device: \"receiver\" or \"transmitter\"";
                return false;
            }
            continue;
        }
        if (value.is_null()) continue;  // an unselected list: left as the board has it
        Assignment change;
        change.key = key;
        change.fromProfile = true;
        // Strings are kept, booleans become "on" or "off", and integers become their decimal
        // digits. Fractions, objects, arrays and null are refused.
        auto textOf = [&](const Json& v, std::string& t) {
            if (v.is_string()) {
                t = v.get<std::string>();
            } else if (v.is_boolean()) {
                t = v.get<bool>() ? "on" : "off";
            } else if (v.is_number_integer()) {
                t = v.dump();
            } else {
                return false;
            }
            return true;
        };
        // Each element goes through textOf, so a nested array or object refuses the whole key.
        if (value.is_array()) {
            for (const Json& item : value) {
                std::string t;
                if (!textOf(item, t)) {
                    error = key + ": an array of texts";
                    return false;
                }
                change.texts.push_back(t);
            }
        } else {
            std::string t;
            if (!textOf(value, t)) {
                error = key + ": a text, true/false or an entry's index";
                return false;
            }
            change.texts.push_back(t);
        }
        // The texts are checked even when raw bytes will replace them, so a bad text fails the
        // profile.
        if (!CheckAssignment(change, error)) return false;
        const bool hasRaw =
            std::any_of(raw.begin(), raw.end(), [&change](const Assignment& r) { return r.key == change.key; });
        // With raw {"x": ...} and "x": "on", only the raw change for x reaches out.
        if (!hasRaw) out.push_back(std::move(change));
    }
    // Appended to what out already holds; the raw changes come last, in the order of the "raw"
    // object.
    for (Assignment& change : raw) out.push_back(std::move(change));
    return true;
}

}  // namespace kv::rf::cli
