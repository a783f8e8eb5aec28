// kv-rfconfig's readers of changes: KEY=VALUE arguments (the input's lines
// after a first byte whose bit 0 is clear) or a profile (bit 0 set: the rest
// is the JSON text, raw values included), put onto one board's page (bit 1:
// transmitter).
//
// Properties: either a usage error with a reason, or a refusal on the board
// with a reason, or:
// - every edit text the readers took reads whole with the strict readers, and
//   reads back as itself once shown as the board would show it;
// - the page writes and reads back the same: each writable row's bytes, put
//   onto a fresh page as a reply, encode to the same bytes again;
// - `write` sends exactly the raw bytes a profile named, the bytes the page
//   encodes for the other named rows, and the reported bytes for the rest;
// - the page printed as --json and read back as a profile shows what it
//   showed; raw bytes read back as themselves.
// No item record is built: rows and values are compared as byte strings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "rfconfig/cli/rf_cli_args.h"
#include "rfconfig/cli/rf_page_text.h"
#include "rfconfig/engine/rf_pages.h"

using namespace kv::rf;
using namespace kv::rf::cli;

namespace {

// A board's report that differs from anything a page writes: every writable
// item with bytes of its width counting up from 0xA0.
std::vector<RawValue> reportOf(RfBoard board) {
    std::vector<RawValue> out;
    for (const uint16_t item : PageTableOf(board).requestOrder) {
        const RfItem* known = FindRfItem(item);
        std::vector<uint8_t> data(board == RfBoard::Transmitter ? known->transmitterWidth : known->receiverWidth);
        for (size_t k = 0; k < data.size(); ++k) data[k] = uint8_t(0xA0 + k);
        out.push_back({item, data});
    }
    return out;
}

const Assignment* lastChangeOf(const std::vector<Assignment>& changes, std::string_view key) {
    const Assignment* last = nullptr;
    for (const Assignment& c : changes)
        if (c.key == key) last = &c;
    return last;
}

void checkBoard(RfBoard board, const std::vector<Assignment>& changes) {
    PageSettings state(board);
    for (const Assignment& change : changes) {
        std::string error;
        if (!ApplyAssignment(change, state, error)) {
            FUZZ_CHECK(!error.empty());
            return;
        }
        const SettingRow* row = RowOfKey(state.table(), change.key);
        if (row == nullptr || !row->writable || change.raw || row->kind != ControlKind::Edit) continue;
        for (const std::string& text : change.texts) {
            if (text.empty() && change.fromProfile) continue;
            if (row->rule == ValueRule::Period) {
                const std::optional<int32_t> value = ReadPeriod(text);
                FUZZ_CHECK(value.has_value());
                const auto bits = static_cast<uint32_t>(*value);
                const uint8_t bytes[] = {uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)};
                FUZZ_CHECK(ReadPeriod(PeriodText(bytes, 4)) == value);
            } else {
                const std::optional<uint8_t> value = ReadHexByte(text);
                FUZZ_CHECK(value.has_value() && ReadHexByte(ByteText(*value)) == value);
            }
        }
    }

    // Written, answered with the same bytes, shown on a fresh page, written again.
    PageSettings readBack(board);
    std::vector<int> changed;
    for (const SettingRow& row : state.table().rows) {
        if (!row.writable) continue;
        const std::vector<uint8_t> bytes = EncodeRow(row, state);
        ApplyItemData(row.item, bytes.data(), bytes.size(), readBack, changed);
    }
    for (const SettingRow& row : state.table().rows) {
        // An unselected list sends 0xFF, which no list shows.
        if (row.writable && (row.kind != ControlKind::List || state.index(row.control) >= 0))
            FUZZ_CHECK(EncodeRow(row, readBack) == EncodeRow(row, state));
    }

    // What `write` sends over a board's report.
    const std::vector<RawValue> reported = reportOf(board);
    std::vector<RawValue> values;
    std::vector<uint16_t> missing;
    std::string error;
    FUZZ_CHECK(WriteValues(board, reported, changes, values, missing, error));
    size_t v = 0;
    for (const uint16_t item : state.table().requestOrder) {
        const SettingRow* row = RowOfItem(state.table(), item);
        if (row == nullptr || !row->writable) continue;
        FUZZ_CHECK(v < values.size() && values[v].item == item);
        const std::vector<uint8_t>& sent = values[v++].data;
        const Assignment* last = lastChangeOf(changes, row->key);
        const std::vector<uint8_t>* base = nullptr;
        for (const RawValue& r : reported)
            if (r.item == item) base = &r.data;
        if (last == nullptr) {
            FUZZ_CHECK(sent == *base);
        } else if (last->raw) {
            FUZZ_CHECK(sent == *last->raw);
        } else if (row->kind != ControlKind::Edit) {
            FUZZ_CHECK(sent == EncodeRow(*row, state));
        } else if (row->rule == ValueRule::Period) {
            FUZZ_CHECK(sent.size() == 4 || (last->texts.at(0).empty() && sent == *base));
        } else {
            FUZZ_CHECK(sent.size() == base->size());
            for (size_t k = 0; k < last->texts.size(); ++k)
                if (!last->texts[k].empty()) FUZZ_CHECK(ReadHexByte(last->texts[k]) == sent.at(k));
        }
    }
    FUZZ_CHECK(v == values.size());

    // The page as --json prints it, read back as a profile.
    std::optional<RfBoard> named;
    std::vector<Assignment> profile;
    FUZZ_CHECK(ParseProfile(PageJson(state).dump(), named, profile, error));
    FUZZ_CHECK(named == board);
    PageSettings shownCopy(board);
    for (const Assignment& change : profile) FUZZ_CHECK(ApplyAssignment(change, shownCopy, error));
    for (const SettingRow& row : state.table().rows)
        for (int k = 0; row.writable && k < row.count; ++k)
            FUZZ_CHECK(ShownText(shownCopy, row.control + k) == ShownText(state, row.control + k));
    // Raw bytes as a profile carries them read back as themselves.
    for (const RawValue& value : values)
        FUZZ_CHECK(ReadRawHex(RawHexText(value.data.data(), value.data.size())) == value.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    // The input is read in place; only each KEY=VALUE line becomes a string.
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const RfBoard board = (data[0] & 2) ? RfBoard::Transmitter : RfBoard::Receiver;
    std::vector<Assignment> changes;
    if (data[0] & 1) {
        std::optional<RfBoard> named;
        std::string error;
        if (!ParseProfile(text, named, changes, error)) {
            FUZZ_CHECK(!error.empty());
            return 0;
        }
    } else {
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            Assignment change;
            std::string error;
            if (!ParseAssignment(std::string(text.substr(start, end - start)), change, error)) {
                FUZZ_CHECK(!error.empty());
                return 0;
            }
            changes.push_back(std::move(change));
            start = end + 1;
        }
    }
    checkBoard(board, changes);
    return 0;
}
