/*
 * Turns a board's page state into the text and JSON the command line prints, and turns
 * command-line or profile assignments into page changes and write requests. PageSettings is the
 * shared model: ConfirmedPage builds it from the items a board reported, ApplyAssignment puts one
 * change onto it, and PageText and PageJson read it row by row in table order. WriteValues checks
 * every change on a scratch page first. It then walks the board's request order, starting each
 * writable row's item from its reported bytes and letting the named changes replace them.
 * WriteRequestOf packs the result into one write request. RawKey and ItemOfRawKey map item numbers
 * to the keys used under "raw" and in profiles.
 */
#include "rfconfig/cli/rf_page_text.h"

#include "common/cli/json_text.h"

#include <algorithm>
#include <cctype>

namespace kv::rf::cli {

namespace {

using Json = nlohmann::ordered_json;

// The order in which CheckAssignment tries the boards; when a key exists on both and both refuse
// it, the receiver's reason is the one reported.
constexpr RfBoard BOARDS[] = {RfBoard::Receiver, RfBoard::Transmitter};

bool endsWithColon(std::string_view label) {
    // The full-width colon is three bytes in UTF-8, so it is compared against the label's last
    // three bytes.
    return (!label.empty() && label.back() == ':') || (label.size() >= 3 && label.substr(label.size() - 3) == "：");
}

std::string lower(std::string text) {
    // Lowers byte by byte; the cast to unsigned char keeps tolower's argument in range for the
    // bytes of UTF-8 text.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string entryList(std::span<const std::string_view> entries) {
    std::string out;
    for (std::string_view e : entries) out += (out.empty() ? "" : ", ") + std::string(e);
    return out;
}

// A list entry by its text or its index (decimal digits only); -1 when neither.
int listIndexOf(const SettingRow& row, const std::string& text) {
    // Entry text is tried before the index reading, so an entry whose text is digits matches as
    // text; e.g. with entries {1K, 2K}, "2K" gives 1, "1" gives 1 and "2" gives -1.
    for (size_t i = 0; i < row.entries.size(); ++i)
        if (row.entries[i] == text) return int(i);
    // Only one to three decimal digits get through, so stoi below can neither throw nor overflow;
    // "0x1" and "1000" both give -1.
    if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), [](unsigned char c) {
            return std::isdigit(c) != 0;
        }))
        return -1;
    const int index = std::stoi(text);
    return index < int(row.entries.size()) ? index : -1;
}

// A check box's word as 0 or 1; -1 for any other word.
int checkStateOf(const std::string& text) {
    // Case is ignored, so "ON" and "True" both read as 1.
    const std::string v = lower(text);
    if (v == "on" || v == "true" || v == "1") return 1;
    if (v == "off" || v == "false" || v == "0") return 0;
    return -1;
}

// Whether an edit's text reads whole, with the reason when not.
bool editTextReads(const SettingRow& row, const std::string& text, std::string& error) {
    // Period rows read the text as a period; every other edit reads it as one hex byte.
    if (row.rule == ValueRule::Period) {
        if (ReadPeriod(text)) return true;
        error = std::string(row.key) + ": \"" + text + "\" is not a period in ms (a signed 32-bit decimal number)";
        return false;
    }
    if (ReadHexByte(text)) return true;
    error = std::string(row.key) + ": \"" + text + "\" is not a hex byte (0 to FF, an optional 0x)";
    return false;
}

// What one row's controls show; empty for a list or check box no reply set.
std::string rowText(const SettingRow& row, const PageSettings& state) {
    switch (row.kind) {
        case ControlKind::List:
            return ShownText(state, row.control);
        case ControlKind::Check:
            // A check box that no reply has set prints nothing rather than off.
            if (!state.isSet(row.control)) return {};
            return state.index(row.control) != 0 ? "on" : "off";
        case ControlKind::Edit: {
            std::string out;
            // The row's edits are the controls control through control+count-1; e.g. two edits
            // holding "0x12" and "0x34" give "0x12,0x34".
            for (int k = 0; k < row.count; ++k) out += (k == 0 ? "" : ",") + state.text(row.control + k);
            return out;
        }
    }
    return {};
}

// Returns a pointer into `reported`, which is valid only while that vector is unchanged; null when
// the item was not reported.
const std::vector<uint8_t>* reportedData(const std::vector<RawValue>& reported, uint16_t item) {
    const std::vector<uint8_t>* found = nullptr;
    for (const RawValue& value : reported)
        if (value.item == item) found = &value.data;  // the last one decides, as on the page
    return found;
}

}  // namespace

std::string PageText(const PageSettings& state) {
    std::string out;
    for (const SettingRow& row : state.table().rows) {
        // A row with a label control takes its label from the page through LabelText; otherwise it
        // uses the row's fixed text.
        const std::string label = row.labelControl != 0 ? LabelText(state, row.labelControl) : std::string(row.text);
        // A colon is added only when the label has none, so "Rate" becomes "Rate:" while a label
        // that already ends in a full-width colon is left alone.
        out += label + (endsWithColon(label) ? "" : ":");
        const std::string shown = rowText(row, state);
        // An empty shown text leaves the bare label and colon, which is how a refused item
        // appears.
        if (!shown.empty()) out += " " + shown;
        out += "\n";
    }
    return out;
}

Json OutcomeJson(const std::string& result, const std::string& message) {
    // ok is true only for the exact string "ok"; any other result name makes it false.
    return kv::cli::JsonOutcome(result == "ok", result, message);
}

Json PageJson(const PageSettings& state, const std::vector<RawValue>& raw, const std::string& result,
              const std::string& message) {
    // ordered_json keeps insertion order, so the outcome keys come first, then device, then the
    // rows in table order, then raw.
    Json json = OutcomeJson(result, message);
    json["device"] = std::string(BoardName(state.board()));
    const auto& rows = state.table().rows;
    for (size_t i = 0; i < rows.size(); ++i) {
        const SettingRow& row = rows[i];
        const std::string key(row.key);
        switch (row.kind) {
            case ControlKind::List: {
                const int index = state.index(row.control);
                // A negative index, meaning no reply set the list, becomes null; any other index
                // is used directly into the row's entries.
                json[key] = index < 0 ? Json() : Json(std::string(row.entries[size_t(index)]));
                break;
            }
            case ControlKind::Check:
                json[key] = state.isSet(row.control) ? Json(state.index(row.control) != 0) : Json();
                break;
            case ControlKind::Edit: {
                // Rows that share a key (the RSSI edits) and rows of several
                // edits give one array.
                const bool shared = (i + 1 < rows.size() && rows[i + 1].key == row.key) ||
                                    (i > 0 && rows[i - 1].key == row.key);
                // Sharing is judged only against the neighbouring rows, so rows with one key must
                // sit next to each other in the table; e.g. three adjacent single-edit RSSI rows
                // give one array of three texts, the first row creating it and the others
                // appending.
                if (row.count == 1 && !shared) {
                    json[key] = state.text(row.control);
                    break;
                }
                if (!json.contains(key)) json[key] = Json::array();
                for (int k = 0; k < row.count; ++k) json[key].push_back(state.text(row.control + k));
                break;
            }
        }
    }
    Json rawJson = Json::object();
    // An item that was reported twice keeps its last data here.
    for (const RawValue& value : raw) rawJson[RawKey(value.item)] = RawHexText(value.data.data(), value.data.size());
    json["raw"] = std::move(rawJson);
    return json;
}

std::string RawKey(uint16_t item) {
    const RfItem* known = FindRfItem(item);
    // An item missing from the item table gets "item_" and its decimal number, a key that
    // ItemOfRawKey cannot map back.
    if (known == nullptr) return "item_" + std::to_string(item);
    std::string name = lower(std::string(known->name));
    constexpr std::string_view PREFIX = "item_";
    // The prefix is stripped after lowering, so a name that begins "ITEM_" loses it; a name
    // without the prefix is kept whole.
    return name.compare(0, PREFIX.size(), PREFIX) == 0 ? name.substr(PREFIX.size()) : name;
}

std::optional<uint16_t> ItemOfRawKey(const std::string& key) {
    // A linear scan that builds each known item's key; the first item whose key matches wins.
    for (const RfItem& item : RfItems())
        if (RawKey(item.identifier) == key) return item.identifier;
    return std::nullopt;
}

PageSettings ConfirmedPage(RfBoard board, const std::vector<RawValue>& reported) {
    PageSettings state(board);
    std::vector<int> changed;
    // Items go onto a fresh page in reported order, so a later report of the same item overrides
    // an earlier one; the changed list is not used.
    for (const RawValue& value : reported) ApplyItemData(value.item, value.data.data(), value.data.size(), state, changed);
    return state;
}

// The checks run in a fixed order: an unknown key, a read-only setting, the raw length, missing or
// surplus texts, then the reading for the row's kind. The first failure sets error.
bool ApplyAssignment(const Assignment& change, PageSettings& state, std::string& error) {
    const std::string board(BoardName(state.board()));
    const SettingRow* row = RowOfKey(state.table(), change.key);
    if (row == nullptr) {
        error = change.key + ": the " + board + " has no such setting";
        return false;
    }
    if (!row->writable) {
        // A profile carries read-only settings that a board reported, and these are accepted
        // without touching the page; a command line that names one is refused.
        if (change.fromProfile) return true;
        error = change.key + ": read-only on the " + board;
        return false;
    }
    if (change.raw) {
        // Raw bytes go to the board as they are; the page shows what it can of them.
        if (change.raw->empty() || change.raw->size() > MAX_RAW_BYTES) {
            error = change.key + ": raw data of 1 to " + std::to_string(MAX_RAW_BYTES) + " bytes";
            return false;
        }
        std::vector<int> changed;
        // Raw data goes through the same decoding as a board's reply; however it reads, the result
        // is true.
        ApplyItemData(row->item, change.raw->data(), change.raw->size(), state, changed);
        return true;
    }
    if (change.texts.empty()) {
        error = change.key + ": no value";
        return false;
    }
    // Lists and check boxes take exactly one text; only edits may take several.
    if (row->kind != ControlKind::Edit && change.texts.size() != 1) {
        error = change.key + ": one value only";
        return false;
    }
    const std::string& text = change.texts[0];
    switch (row->kind) {
        case ControlKind::List: {
            const int index = listIndexOf(*row, text);
            if (index >= 0) return state.setIndex(row->control, index);
            error = change.key + ": \"" + text + "\" is not an entry (" + entryList(row->entries) + ", or 0 to " +
                    std::to_string(row->entries.size() - 1) + ")";
            return false;
        }
        case ControlKind::Check: {
            const int on = checkStateOf(text);
            if (on >= 0) return state.setIndex(row->control, on);
            error = change.key + ": \"" + text + "\" is not on, off, true, false, 1 or 0";
            return false;
        }
        case ControlKind::Edit: {
            // Fewer texts than edits is allowed: the edits after the last text keep their current
            // text.
            if (change.texts.size() > size_t(row->count)) {
                error = change.key + ": the " + board + " has " + std::to_string(row->count) + " edits, " +
                        std::to_string(change.texts.size()) + " texts given";
                return false;
            }
            // Every text is read before any is set, so one bad text leaves the page unchanged.
            // E.g. a profile's {"0x12", "", "0x56"} on four edits sets edits 0 and 2 and leaves
            // edits 1 and 3 alone.
            for (size_t k = 0; k < change.texts.size(); ++k) {
                if (change.fromProfile && change.texts[k].empty()) continue;  // an edit the board did not fill
                if (!editTextReads(*row, change.texts[k], error)) return false;
            }
            for (size_t k = 0; k < change.texts.size(); ++k)
                if (!(change.fromProfile && change.texts[k].empty())) state.setText(row->control + int(k), change.texts[k]);
            return true;
        }
    }
    return false;
}

bool CheckAssignment(const Assignment& change, std::string& error) {
    std::string firstError;
    bool known = false;
    for (RfBoard board : BOARDS) {
        // A board without the key is skipped. Each board that has it gets a fresh default page, so
        // the check does not depend on any board's state.
        if (RowOfKey(PageTableOf(board), change.key) == nullptr) continue;
        PageSettings state(board);
        known = true;
        std::string why;
        if (ApplyAssignment(change, state, why)) return true;
        if (firstError.empty()) firstError = why;
    }
    // When neither board has the key, the generic message is used; otherwise the reason comes from
    // the first board, in BOARDS order, that has it.
    error = known ? firstError : change.key + ": no such setting";
    return false;
}

bool WriteValues(RfBoard board, const std::vector<RawValue>& reported, const std::vector<Assignment>& changes,
                 std::vector<RawValue>& values, std::vector<uint16_t>& missing, std::string& error) {
    // Both outputs are emptied first, so a refusal in the checks below returns with both empty.
    values.clear();
    missing.clear();
    // Every change must be one this board can take (a setting of the other
    // board is refused, not dropped).
    for (const Assignment& change : changes) {
        // A change whose key this board lacks, or whose value it cannot read, fails here, before
        // any item is built.
        PageSettings probe(board);
        if (!ApplyAssignment(change, probe, error)) return false;
    }
    const PageTable& table = PageTableOf(board);
    // Items follow the table's request order; rows that are missing or not writable are skipped.
    for (uint16_t item : table.requestOrder) {
        const SettingRow* row = RowOfItem(table, item);
        if (row == nullptr || !row->writable) continue;
        std::optional<std::vector<uint8_t>> bytes;
        // The base is a copy of the last data reported for the item, or nothing if the item was
        // not reported.
        if (const std::vector<uint8_t>* board_ = reportedData(reported, item)) bytes = *board_;
        // Every change that names this row applies in turn, so a later change for the same key
        // overrides an earlier one.
        for (const Assignment& change : changes) {
            if (change.key != row->key) continue;
            PageSettings probe(board);  // the change checked as on the page
            if (!ApplyAssignment(change, probe, error)) return false;
            // Raw bytes replace the base whole, whatever their length.
            if (change.raw) {
                bytes = *change.raw;
                continue;
            }
            // Period rows are encoded from the probe page; a profile's empty period keeps the
            // reported bytes.
            if (row->rule == ValueRule::Period) {
                if (change.fromProfile && change.texts.at(0).empty()) continue;  // the board did not fill it
                bytes = EncodeRow(*row, probe);
                continue;
            }
            // Lists and check boxes are encoded from the probe page, which holds this change
            // alone.
            if (row->kind != ControlKind::Edit) {
                bytes = EncodeRow(*row, probe);
                continue;
            }
            // Hex edits: the named ones over the reported bytes; a reply of
            // another length gives no base for the edits not named.
            std::vector<std::optional<uint8_t>> edits(size_t(row->count));
            // The reported bytes serve as a base only when there is one byte per edit. E.g. two
            // edits reported as 12 34 with code_value=0x96 give 96 34, while a three-byte report
            // leaves the second edit unknown.
            if (bytes && bytes->size() == size_t(row->count))
                for (size_t k = 0; k < edits.size(); ++k) edits[k] = (*bytes)[k];
            // A text that ReadHexByte does not read leaves that edit on its base.
            for (size_t k = 0; k < change.texts.size(); ++k)
                if (auto value = ReadHexByte(change.texts[k])) edits[k] = *value;
            if (std::all_of(edits.begin(), edits.end(), [](const auto& e) { return e.has_value(); })) {
                bytes = std::vector<uint8_t>();
                for (const auto& e : edits) bytes->push_back(*e);
            } else {
                // If any edit is still unknown, the item's bytes are dropped, so the item goes to
                // missing rather than being sent partly filled.
                bytes.reset();
            }
        }
        // An item that was neither reported nor fully named is listed as missing and not sent.
        if (!bytes) {
            missing.push_back(item);
            continue;
        }
        values.push_back({item, std::move(*bytes)});
    }
    // values holds every item that could be built even when this returns false; error is not set
    // for missing items.
    return missing.empty();
}

kv::serial::S_ProtocolFrameDef WriteRequestOf(const std::vector<RawValue>& values) {
    // One write request holds every value in the order given, which for WriteValues' output is the
    // request order.
    kv::serial::S_ProtocolFrameDef request = kv::serial::MakeRequest(kv::serial::CMD_WRITE);
    request.items.reserve(values.size());
    for (const RawValue& value : values) kv::serial::AppendItem(request, value.item, value.data.data(), value.data.size());
    return request;
}

}  // namespace kv::rf::cli
