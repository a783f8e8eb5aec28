// kv-rfconfig's readers of changes: KEY=VALUE arguments (the input's lines
// after a first byte that is even) or a profile (odd: the rest is the JSON
// text), put onto both boards' pages.
//
// Property: either a usage error, or, on each board, either a refusal with a
// reason or a page state that writes and reads back the same: the board
// echoes the write request, the reply is put onto a fresh page, and that page
// writes the same bytes for every setting the input changed (the cycle period
// modulo 65536, as a page shows it). And the page printed as --json and read
// back as a profile shows what it showed.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "item_frame.h"
#include "rf_cli_args.h"
#include "rf_page_text.h"
#include "rf_pages.h"

using namespace kv::rf;
using namespace kv::rf::cli;
using namespace kv::serial;

namespace {

std::vector<uint8_t> itemData(const S_ProtocolFrameDef& frame, uint16_t id) {
    const S_ProtocolDataDef* item = FindItem(frame, id);
    if (item == nullptr) return {};
    return std::vector<uint8_t>(item->data.begin(), item->data.begin() + long(ItemDataSize(*item)));
}

void checkBoard(RfBoard board, const std::vector<Assignment>& changes) {
    PageSettings state(board);
    std::set<std::string> keys;
    for (const Assignment& change : changes) {
        std::string error;
        if (!ApplyAssignment(change, state, error)) {
            FUZZ_CHECK(!error.empty());
            return;
        }
        keys.insert(change.key);
    }
    const S_ProtocolFrameDef request = ApplyRequest(state);
    // The board takes everything and answers with what it was sent.
    S_ProtocolFrameDef echo = MakeReply(CMD_WRITE);
    for (const S_ProtocolDataDef& item : request.items)
        AppendReplyItem(echo, item.identifier, STATUS_ACCEPTED, item.data.data(), ItemDataSize(item));
    PageSettings readBack(board);
    bool failed = false;
    for (const S_ProtocolDataDef& item : echo.items) ApplyReplyItem(item, readBack, failed);
    FUZZ_CHECK(!failed);
    const S_ProtocolFrameDef again = ApplyRequest(readBack);
    for (const std::string& key : keys) {
        const SettingRow* row = RowOfKey(state.table(), key);
        if (row == nullptr || !row->writable) continue;
        std::vector<uint8_t> sent = itemData(request, row->item);
        const std::vector<uint8_t> resent = itemData(again, row->item);
        if (row->rule == ValueRule::Period) sent[0] = sent[1] = 0;
        FUZZ_CHECK(sent == resent);
    }

    // The page as --json prints it, read back as a profile, shows the same.
    std::optional<RfBoard> named;
    std::vector<Assignment> profile;
    std::string error;
    FUZZ_CHECK(ParseProfile(PageJson(state).dump(), named, profile, error));
    FUZZ_CHECK(named == board);
    PageSettings copy(board);
    for (const Assignment& change : profile) FUZZ_CHECK(ApplyAssignment(change, copy, error));
    for (const SettingRow& row : state.table().rows)
        for (int k = 0; row.writable && k < row.count; ++k)
            FUZZ_CHECK(ShownText(copy, row.control + k) == ShownText(state, row.control + k));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<Assignment> changes;
    if (data[0] & 1) {
        std::optional<RfBoard> board;
        std::string error;
        if (!ParseProfile(text, board, changes, error)) {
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
            if (!ParseAssignment(text.substr(start, end - start), change, error)) {
                FUZZ_CHECK(!error.empty());
                return 0;
            }
            changes.push_back(change);
            start = end + 1;
        }
    }
    checkBoard(RfBoard::Receiver, changes);
    checkBoard(RfBoard::Transmitter, changes);
    return 0;
}
