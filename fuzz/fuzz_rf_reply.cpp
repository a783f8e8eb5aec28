// The RF pages' reply decoding over any reply a transaction could bring: the
// first byte chooses the page (even: receiver, odd: transmitter), the rest is
// a reply frame whose items are walked as the frame parser reads them and put
// onto a page whose controls all hold values no reply writes. The items are
// read in place: no item record is built per item.
//
// Properties: only the controls that the reply's accepted items name (with
// data, on this page) change, and each changed control is reported; a hex
// item fills edit k only when one of its items carries k + 1 bytes; lists
// stay within their entries, hex edits read "0x" and two upper-case digits,
// the cycle period is the signed decimal that writes back the item's four
// bytes (or the number its shorter data make); the refused items' message
// names each refused setting.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/serial/item_frame.h"
#include "fuzz/fuzz_check.h"
#include "rfconfig/engine/rf_pages.h"

using namespace kv::rf;
using namespace kv::serial;

namespace {

bool isByteText(const std::string& t) {
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    return t.size() == 4 && t[0] == '0' && t[1] == 'x' && hex(t[2]) && hex(t[3]);
}

// Every control of a page holding a value that no reply can give it (lists
// stay unselected: a reply never deselects). Built once per board.
const PageSettings& sentinelPage(RfBoard board) {
    static const std::array<PageSettings, 2> pages = [] {
        std::array<PageSettings, 2> p{PageSettings(RfBoard::Receiver), PageSettings(RfBoard::Transmitter)};
        for (PageSettings& s : p)
            for (const SettingRow& row : s.table().rows)
                for (int k = 0; k < row.count; ++k) {
                    if (row.kind == ControlKind::Edit) s.setText(row.control + k, "untouched");
                    if (row.kind == ControlKind::Check) s.setIndex(row.control, 1);
                }
        return p;
    }();
    return pages[board == RfBoard::Transmitter ? 1 : 0];
}

struct Named {
    int control;
    const uint8_t* data;  // the last item that names it
    size_t count;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > FRAME_BUFFER_SIZE + 1) return 0;
    const RfBoard board = (data[0] & 1) ? RfBoard::Transmitter : RfBoard::Receiver;
    const uint8_t* frame = data + 1;
    const size_t length = size - 1;

    // Kept across inputs so that their storage is reused: an input allocates
    // nothing of its own unless a message is built.
    const PageSettings& before = sentinelPage(board);
    static PageSettings after(RfBoard::Receiver);
    static std::vector<int> reported;
    static std::vector<Named> named;
    static std::vector<uint16_t> refused;
    after = before;
    reported.clear();
    named.clear();
    refused.clear();
    // The items as ParseFrame reads them: a whole header before the end
    // byte, a length of at least 5, data that fit in the frame.
    for (size_t p = 4; length >= FRAME_OVERHEAD && p < length - 1;) {
        if (p + ITEM_HEADER_SIZE > length) break;
        const size_t n = size_t(frame[p]) * 256 + frame[p + 1];
        if (n < ITEM_HEADER_SIZE) break;
        const auto id = uint16_t(frame[p + 2] * 256 + frame[p + 3]);
        const uint8_t status = frame[p + 4];
        p += ITEM_HEADER_SIZE;
        const size_t count = n - ITEM_HEADER_SIZE;
        if (count > length - p) {
            if (status != STATUS_ACCEPTED) refused.push_back(id);
            break;  // kept without data: changes nothing
        }
        if (status != STATUS_ACCEPTED) {
            refused.push_back(id);
        } else {
            ApplyItemData(id, frame + p, count, after, reported);
            const SettingRow* row = RowOfItem(after.table(), id);
            if (row != nullptr && count > 0) {
                const int edits = row->rule == ValueRule::HexBytes ? row->count : 1;
                for (int k = 0; k < edits && size_t(k) < count; ++k) named.push_back({row->control + k, frame + p, count});
            }
        }
        p += count;
    }
    // Per control (identifiers 1000 to 1127): the last item that names it, whether it was reported.
    constexpr int FIRST_CONTROL = 1000;
    std::array<const Named*, 128> lastNamed{};
    std::array<bool, 128> reportedControl{};
    for (const Named& n : named) lastNamed.at(size_t(n.control - FIRST_CONTROL)) = &n;
    for (int c : reported) reportedControl.at(size_t(c - FIRST_CONTROL)) = true;
    auto lastNaming = [&](int control) { return lastNamed.at(size_t(control - FIRST_CONTROL)); };
    auto wasReported = [&](int control) { return reportedControl.at(size_t(control - FIRST_CONTROL)); };

    for (const SettingRow& row : after.table().rows)
        for (int k = 0; k < row.count; ++k) {
            const int control = row.control + k;
            const bool changed = row.kind == ControlKind::Edit ? after.text(control) != before.text(control)
                                                               : after.index(control) != before.index(control);
            const Named* by = lastNaming(control);
            if (changed) FUZZ_CHECK(by != nullptr && wasReported(control));
            if (by == nullptr) FUZZ_CHECK(!changed && !wasReported(control));
            if (row.kind == ControlKind::List)
                FUZZ_CHECK(after.index(control) >= -1 && after.index(control) < static_cast<int>(row.entries.size()));
            if (row.kind != ControlKind::Edit || by == nullptr) continue;
            const std::string& text = after.text(control);
            if (row.rule != ValueRule::Period) {
                FUZZ_CHECK(isByteText(text) && ReadHexByte(text) == by->data[k]);
                continue;
            }
            // The period's text writes back the item's bytes when it had four.
            const std::optional<int32_t> value = ReadPeriod(text);
            FUZZ_CHECK(value.has_value());
            const auto bits = static_cast<uint32_t>(*value);
            if (by->count == 4) {
                FUZZ_CHECK(by->data[0] == uint8_t(bits >> 24) && by->data[1] == uint8_t(bits >> 16) &&
                           by->data[2] == uint8_t(bits >> 8) && by->data[3] == uint8_t(bits));
                const std::vector<uint8_t> again = EncodeRow(row, after);
                FUZZ_CHECK(again.size() == 4 && std::equal(again.begin(), again.end(), by->data));
            }
        }

    if (!refused.empty()) {
        const std::string message = RefusedMessage(after, PageOperation::Query, refused);
        FUZZ_CHECK(message.rfind("查询失败，请重试！\n", 0) == 0);
        for (uint16_t id : refused)
            if (const SettingRow* row = RowOfItem(after.table(), id))
                FUZZ_CHECK(message.find(RowLabel(after, *row)) != std::string::npos);
    }
    return 0;
}
