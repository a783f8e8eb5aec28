#include "rf_page_text.h"

#include <algorithm>
#include <cctype>

namespace kv::rf::cli {

namespace {

constexpr RfBoard BOARDS[] = {RfBoard::Receiver, RfBoard::Transmitter};

bool endsWithColon(std::string_view label) {
    return (!label.empty() && label.back() == ':') || (label.size() >= 3 && label.substr(label.size() - 3) == "：");
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool allDigits(const std::string& text) {
    return !text.empty() && text.size() < 6 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::string entryList(std::span<const std::string_view> entries) {
    std::string out;
    for (std::string_view e : entries) out += (out.empty() ? "" : ", ") + std::string(e);
    return out;
}

// What one row's controls show.
std::string rowText(const SettingRow& row, const PageSettings& state) {
    switch (row.kind) {
        case ControlKind::List:
            return ShownText(state, row.control);
        case ControlKind::Check:
            return state.index(row.control) != 0 ? "on" : "off";
        case ControlKind::Edit: {
            std::string out;
            for (int k = 0; k < row.count; ++k) out += (k == 0 ? "" : ",") + state.text(row.control + k);
            return out;
        }
    }
    return {};
}

}  // namespace

std::string PageText(const PageSettings& state) {
    std::string out;
    for (const SettingRow& row : state.table().rows) {
        const std::string label = row.labelControl != 0 ? LabelText(state, row.labelControl) : std::string(row.text);
        out += label + (endsWithColon(label) ? "" : ":");
        const std::string shown = rowText(row, state);
        if (!shown.empty()) out += " " + shown;
        out += "\n";
    }
    return out;
}

kv::cli::Json PageJson(const PageSettings& state) {
    kv::cli::Json json = kv::cli::Json::Object();
    json.set("device", std::string(BoardName(state.board())));
    const auto& rows = state.table().rows;
    for (size_t i = 0; i < rows.size(); ++i) {
        const SettingRow& row = rows[i];
        switch (row.kind) {
            case ControlKind::List: {
                const int index = state.index(row.control);
                json.set(std::string(row.key),
                         index < 0 ? kv::cli::Json() : kv::cli::Json(std::string(row.entries[size_t(index)])));
                break;
            }
            case ControlKind::Check:
                json.set(std::string(row.key), state.index(row.control) != 0);
                break;
            case ControlKind::Edit: {
                // Rows that share a key (the RSSI edits) and rows of several
                // edits give one array.
                const bool shared = (i + 1 < rows.size() && rows[i + 1].key == row.key) ||
                                    (i > 0 && rows[i - 1].key == row.key);
                if (row.count == 1 && !shared) {
                    json.set(std::string(row.key), state.text(row.control));
                    break;
                }
                kv::cli::Json array = kv::cli::Json::Array();
                if (const kv::cli::Json* existing = json.find(std::string(row.key))) array = *existing;
                for (int k = 0; k < row.count; ++k) array.push(state.text(row.control + k));
                json.set(std::string(row.key), array);
                break;
            }
        }
    }
    return json;
}

bool ApplyAssignment(const Assignment& change, PageSettings& state, std::string& error) {
    const std::string board(BoardName(state.board()));
    const SettingRow* row = RowOfKey(state.table(), change.key);
    if (row == nullptr) {
        error = change.key + ": the " + board + " has no such setting";
        return false;
    }
    if (!row->writable) {
        if (change.fromProfile) return true;
        error = change.key + ": read-only on the " + board;
        return false;
    }
    if (change.texts.empty()) {
        error = change.key + ": no value";
        return false;
    }
    if (row->kind != ControlKind::Edit && change.texts.size() != 1) {
        error = change.key + ": one value only";
        return false;
    }
    const std::string& text = change.texts[0];
    switch (row->kind) {
        case ControlKind::List: {
            for (size_t i = 0; i < row->entries.size(); ++i)
                if (row->entries[i] == text) return state.setIndex(row->control, int(i));
            if (allDigits(text) && std::stoi(text) < int(row->entries.size()))
                return state.setIndex(row->control, std::stoi(text));
            error = change.key + ": \"" + text + "\" is not an entry (" + entryList(row->entries) + ", or 0 to " +
                    std::to_string(row->entries.size() - 1) + ")";
            return false;
        }
        case ControlKind::Check: {
            const std::string v = lower(text);
            if (v == "on" || v == "true" || v == "1") return state.setIndex(row->control, 1);
            if (v == "off" || v == "false" || v == "0") return state.setIndex(row->control, 0);
            error = change.key + ": \"" + text + "\" is not on, off, true, false, 1 or 0";
            return false;
        }
        case ControlKind::Edit: {
            if (change.texts.size() > size_t(row->count)) {
                error = change.key + ": the " + board + " has " + std::to_string(row->count) + " edits, " +
                        std::to_string(change.texts.size()) + " texts given";
                return false;
            }
            for (size_t k = 0; k < change.texts.size(); ++k) state.setText(row->control + int(k), change.texts[k]);
            return true;
        }
    }
    return false;
}

bool CheckAssignment(const Assignment& change, std::string& error) {
    std::string firstError;
    bool known = false;
    for (RfBoard board : BOARDS) {
        PageSettings state(board);
        if (RowOfKey(state.table(), change.key) == nullptr) continue;
        known = true;
        std::string why;
        if (ApplyAssignment(change, state, why)) return true;
        if (firstError.empty()) firstError = why;
    }
    error = known ? firstError : change.key + ": no such setting";
    return false;
}

}  // namespace kv::rf::cli
