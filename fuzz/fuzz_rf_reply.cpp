// The RF pages' reply decoding over any reply a transaction could bring: the
// first byte chooses the page (even: receiver, odd: transmitter), the rest is
// parsed as the reply frame and put onto a page whose controls all hold
// values no reply writes.
//
// Properties: only the controls that the reply's accepted items name (with
// data, on this page) change, and each changed control is reported; a hex
// item fills edit k only when one of its items carries k + 1 bytes; the
// failure flag is set exactly when an item was refused; lists stay within
// their entries, hex edits read "0x" and two upper-case digits, the cycle
// period is a decimal below 65536.
#include <cstdint>
#include <set>
#include <string>

#include "fuzz_check.h"
#include "item_frame.h"
#include "rf_pages.h"

using namespace kv::rf;
using namespace kv::serial;

namespace {

bool isByteText(const std::string& t) {
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    return t.size() == 4 && t[0] == '0' && t[1] == 'x' && hex(t[2]) && hex(t[3]);
}

bool isPeriodText(const std::string& t) {
    if (t.empty() || t.size() > 5 || (t.size() > 1 && t[0] == '0')) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    return std::stoul(t) < 65536;
}

// Every control of the page holding a value that no reply can give it.
PageSettings sentinelPage(RfBoard board) {
    PageSettings s(board);
    for (const SettingRow& row : s.table().rows)
        for (int k = 0; k < row.count; ++k) {
            if (row.kind == ControlKind::Edit) s.setText(row.control + k, "untouched");
            if (row.kind == ControlKind::Check) s.setIndex(row.control, 1);
            // Lists stay unselected (-1): a reply never deselects.
        }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > FRAME_BUFFER_SIZE + 1) return 0;
    const RfBoard board = (data[0] & 1) ? RfBoard::Transmitter : RfBoard::Receiver;
    S_ProtocolFrameDef reply;
    ParseFrame(data + 1, size - 1, reply);

    const PageSettings before = sentinelPage(board);
    PageSettings after = before;
    bool failed = false;
    std::set<int> reported;
    for (const S_ProtocolDataDef& item : reply.items)
        for (int control : ApplyReplyItem(item, after, failed)) reported.insert(control);

    // What the reply may change: per control, whether an accepted item names it with enough data.
    bool refused = false;
    std::set<int> named;
    for (const S_ProtocolDataDef& item : reply.items) {
        if (item.status != STATUS_ACCEPTED) {
            refused = true;
            continue;
        }
        const SettingRow* row = RowOfItem(after.table(), static_cast<uint16_t>(item.identifier & 0xFFFF));
        const size_t count = ItemDataSize(item);
        if (row == nullptr || count == 0) continue;
        const int edits = row->rule == ValueRule::HexBytes ? row->count : 1;
        for (int k = 0; k < edits && static_cast<size_t>(k) < count; ++k) named.insert(row->control + k);
    }
    FUZZ_CHECK(failed == refused);

    for (const SettingRow& row : after.table().rows)
        for (int k = 0; k < row.count; ++k) {
            const int control = row.control + k;
            const bool changed = row.kind == ControlKind::Edit ? after.text(control) != before.text(control)
                                                               : after.index(control) != before.index(control);
            if (changed) FUZZ_CHECK(named.count(control) == 1 && reported.count(control) == 1);
            if (named.count(control) == 0) FUZZ_CHECK(!changed && reported.count(control) == 0);
            if (row.kind == ControlKind::List)
                FUZZ_CHECK(after.index(control) >= -1 && after.index(control) < static_cast<int>(row.entries.size()));
            if (row.kind == ControlKind::Edit && changed)
                FUZZ_CHECK(row.rule == ValueRule::Period ? isPeriodText(after.text(control))
                                                         : isByteText(after.text(control)));
        }
    return 0;
}
