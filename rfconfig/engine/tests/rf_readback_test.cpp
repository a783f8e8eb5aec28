// Every value a page can show reads back as itself: set on the page, written
// with 设置 to a simulated board (in process), queried on a fresh page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/serial/testing/fake_item_link.h"
#include "rfconfig/engine/rf_engine.h"
#include "rfconfig/engine/testing/recording_rf_effects.h"
#include "sim/rf/rf_board_model.h"

namespace kv::rf {
namespace {

using kv::serial::testing::FakeItemLink;
using testing::RecordingRfEffects;

// A simulated board answering through a fake link, no port in between.
struct SimBoard {
    explicit SimBoard(RfBoard board) : model(options(board)), link([this](const std::vector<uint8_t>& request) {
        std::vector<kv::sim::Output> out;
        model.receive(request.data(), request.size(), out);
        std::vector<uint8_t> bytes;
        for (const kv::sim::Output& o : out) bytes.insert(bytes.end(), o.bytes.begin(), o.bytes.end());
        return bytes.empty() ? std::nullopt : std::optional<std::vector<uint8_t>>(bytes);
    }) {}
    static kv::sim::RfBoardOptions options(RfBoard board) {
        kv::sim::RfBoardOptions o;
        o.kind = board == RfBoard::Transmitter ? kv::sim::RfBoardKind::Transmitter : kv::sim::RfBoardKind::Receiver;
        o.shortPeriodTimer = false;  // a board that keeps the period it is given
        return o;
    }
    kv::sim::RfBoardModel model;
    FakeItemLink link;
};

// The values a control can show: every entry, both states, the edges of an edit.
struct Shown {
    int control;
    int index;         // lists and check boxes
    std::string text;  // edits
};
std::vector<Shown> valuesOf(const SettingRow& row) {
    std::vector<Shown> out;
    switch (row.kind) {
        case ControlKind::List:
            for (int i = 0; i < int(row.entries.size()); ++i) out.push_back({row.control, i, {}});
            break;
        case ControlKind::Check:
            out.push_back({row.control, 0, {}});
            out.push_back({row.control, 1, {}});
            break;
        case ControlKind::Edit:
            for (int k = 0; k < row.count; ++k) {
                if (row.rule == ValueRule::Period) {
                    for (const char* t : {"0", "1", "-1", "65535", "65536", "70000", "2147483647", "-2147483648"})
                        out.push_back({row.control, -1, t});
                } else {
                    for (const char* t : {"0x00", "0x01", "0x7F", "0x80", "0xFF"}) out.push_back({row.control + k, -1, t});
                }
            }
            break;
    }
    return out;
}

std::string shownOf(const PageSettings& s, const SettingRow& row, int control) {
    return row.kind == ControlKind::Edit ? s.text(control) : ShownText(s, control);
}

TEST(RfReadBack, EveryValueAPageCanShowReadsBackAsItself) {
    for (RfBoard board : {RfBoard::Receiver, RfBoard::Transmitter}) {
        SimBoard sim(board);
        RfLink link(sim.link);
        RecordingRfEffects effects;
        RfPage page(board, link, effects);
        ASSERT_TRUE(page.QuerySettings().ok());
        std::vector<std::string> sharedDivider;
        for (const SettingRow& row : page.table().rows) {
            if (!row.writable) continue;
            for (const Shown& v : valuesOf(row)) {
                const bool set = row.kind == ControlKind::Edit ? page.setText(v.control, v.text)
                                                               : page.setIndex(v.control, v.index);
                ASSERT_TRUE(set) << row.key;
                const std::string meant = shownOf(page.settings(), row, v.control);
                const RfResult written = page.ApplySettings();
                ASSERT_TRUE(written.ok()) << row.key << " " << meant << ": " << written.message;
                EXPECT_TRUE(written.mismatches.empty()) << row.key << " " << meant;

                RfPage fresh(board, link, effects);
                ASSERT_TRUE(fresh.QuerySettings().ok());
                const std::string read = shownOf(fresh.settings(), row, v.control);
                if (read != meant) sharedDivider.push_back(std::string(row.key) + ":" + meant + "->" + read);
            }
        }
        // "7K" and "8K" share the divider 3 (32/7-1 = 32/8-1); 3 reads as "8K".
        EXPECT_EQ(sharedDivider, std::vector<std::string>{"rate:7K->8K"}) << BoardName(board);
    }
}

}  // namespace
}  // namespace kv::rf
