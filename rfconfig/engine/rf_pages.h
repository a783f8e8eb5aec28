// The two settings pages as data: their controls (identifiers, kinds, texts,
// list entries), the item each setting travels in and how, the requests of the
// three page buttons, the reply rules, and the visibility and enabling rules.
// The receiver and the transmitter differ only by the rows of these tables;
// one set of functions serves both.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/serial/item_frame.h"
#include "rfconfig/engine/rf_items.h"

namespace kv::rf {

// ---- Control identifiers ----

// Receiver page.
constexpr int CTL_RX_WORK_MODE = 1026;
constexpr int CTL_RX_ON_TIME = 1027;
constexpr int CTL_RX_OFF_TIME = 1028;
constexpr int CTL_RX_RATE = 1029;
constexpr int CTL_RX_MANCHESTER = 1030;
constexpr int CTL_RX_EDGE_CODING = 1031;
constexpr int CTL_RX_DOUBLE_WAKEUP = 1032;
constexpr int CTL_RX_CODE_LENGTH = 1033;
constexpr int CTL_RX_CODE_VALUE = 1034;  // and 1035
constexpr int CTL_RX_CH1_ENABLE = 1038;
constexpr int CTL_RX_CH2_ENABLE = 1039;
constexpr int CTL_RX_CH3_ENABLE = 1040;
constexpr int CTL_RX_RSSI = 1045;        // 1045 to 1047, channels 1 to 3
constexpr int CTL_RX_DATA = 1048;        // 1048 to 1055
constexpr int CTL_RX_TYPICAL = 1056;
constexpr int CTL_RX_QUERY = 1057;
constexpr int CTL_RX_WRITE = 1058;
constexpr int CTL_RX_DATA_LABEL = 1060;
constexpr int CTL_RX_ON_TIME_LABEL = 1077;
constexpr int CTL_RX_OFF_TIME_LABEL = 1078;

// Transmitter page.
constexpr int CTL_TX_RATE = 1004;
constexpr int CTL_TX_MANCHESTER = 1005;
constexpr int CTL_TX_EDGE_CODING = 1006;
constexpr int CTL_TX_DOUBLE_WAKEUP = 1007;
constexpr int CTL_TX_CODE_LENGTH = 1008;
constexpr int CTL_TX_CODE_VALUE = 1009;  // 1009 to 1012
constexpr int CTL_TX_DATA = 1013;        // 1013 to 1020
constexpr int CTL_TX_BUZZER = 1021;
constexpr int CTL_TX_CYCLE_PERIOD = 1022;
constexpr int CTL_TX_TYPICAL = 1023;
constexpr int CTL_TX_QUERY = 1024;
constexpr int CTL_TX_WRITE = 1025;

// ---- Rows ----

enum class ControlKind {
    List,   // drop-down list, value = selected index or -1
    Check,  // check box, value 0 or 1
    Edit,   // edit, value = its text
};

// How a setting's reply value reaches its control, and how the control's
// value is written.
enum class ValueRule {
    ListIndex,   // 1 byte = list index; a reply beyond the last entry is ignored
    Nonzero,     // list of two: reply nonzero selects the second entry, zero the first
    Rate,        // rate list: written 32/(index+1)-1, read back by the rate table
    CheckState,  // 1 byte = check state; reply nonzero checks
    HexBytes,    // one byte per edit, "0x" and two hex digits; a short reply fills what it carries
    Period,      // 4 bytes, the signed decimal text big-endian; a reply shown as the signed 32-bit value
};

// One setting: its controls and its item. The three RSSI edits are three rows
// (three items) that share the key "rssi".
struct SettingRow {
    std::string_view key;         // the setting's name on the command line ("work_mode")
    ControlKind kind;
    int control;                  // the control; edits: the first of `count` consecutive ids
    int count;                    // controls in the row (1, or the number of edits)
    uint16_t item;
    ValueRule rule;
    bool writable;                // carried by the write and typical-values requests
    std::span<const std::string_view> entries;  // list entries, in list order
    std::string_view text;        // label, or the check box's own text
    int labelControl;             // the label's identifier when it has one, else 0
};

enum class PageOperation { Typical, Query, Write };  // the buttons, left to right
constexpr std::array<PageOperation, 3> PAGE_OPERATIONS{PageOperation::Typical, PageOperation::Query,
                                                       PageOperation::Write};

struct PageButton {
    PageOperation operation;
    int control;
    std::string_view text;            // "查询"
    std::string_view failureMessage;  // shown when a reply item failed
};

struct TypicalValue {
    uint16_t item;
    std::span<const uint8_t> data;
};

// A control that another one shows, hides, enables or disables.
enum class RuleEffect { Visible, Enabled };
struct ControlRule {
    int trigger;                     // the list or check box whose value decides
    int target;
    RuleEffect effect;
    std::span<const int> offValues;  // the trigger values that hide or disable the target
    bool onUntilSet;                 // the target stays on until the trigger is first set
};
// A label whose text follows a list.
struct LabelRule {
    int label;
    int trigger;
    int value;
    std::string_view textAtValue;
    std::string_view textOtherwise;
};

struct PageTable {
    RfBoard board;
    std::string_view groupTitle;              // "接收器"
    std::span<const SettingRow> rows;         // the window's order
    std::span<const uint16_t> requestOrder;   // items of the query; writes take the writable ones
    std::span<const TypicalValue> typical;    // the typical-values request, in request order
    std::array<PageButton, 3> buttons;        // in PAGE_OPERATIONS order
    std::span<const ControlRule> rules;
    std::span<const LabelRule> labelRules;
};

const PageTable& PageTableOf(RfBoard board);
const PageButton& ButtonOf(const PageTable& table, PageOperation operation);
// The row of a control (any of a row's edits), or nullptr.
const SettingRow* RowOfControl(const PageTable& table, int control);
const SettingRow* RowOfKey(const PageTable& table, std::string_view key);
const SettingRow* RowOfItem(const PageTable& table, uint16_t item);

// The rate list both ways: the byte "1K".."8K" (index 0..7) writes, and the
// index a reply value selects, or -1 when it leaves the list unchanged.
uint8_t RateValueOfIndex(int index);
int RateIndexOfValue(uint8_t value);

// ---- Page state ----

// The page as its controls hold it: each list's selected index (-1 none),
// each check box 0 or 1, each edit's text. At start lists are unselected,
// checks clear and edits empty. Plain value; not thread-safe by itself.
class PageSettings {
public:
    explicit PageSettings(RfBoard board);

    RfBoard board() const { return board_; }
    const PageTable& table() const;

    // List index or check state; -1 for a control that is neither.
    int index(int control) const;
    // Edit text; empty for a control that is not an edit.
    const std::string& text(int control) const;
    // Whether a reply or the user has set the control since start.
    bool isSet(int control) const;

    // False (nothing changed) for a control of another kind, a list index
    // outside -1..entries-1 or a check state other than 0 and 1.
    bool setIndex(int control, int index);
    bool setText(int control, std::string text);

    bool operator==(const PageSettings& other) const = default;

private:
    struct Value {
        int index = -1;
        std::string text;
        bool set = false;
        bool operator==(const Value& other) const = default;
    };
    // The row of a control and its value, or nullptr.
    const SettingRow* find(int control, size_t& slot) const;

    RfBoard board_;
    std::vector<Value> values_;  // one per control, in row order
};

struct ReceiverSettings : PageSettings {
    ReceiverSettings() : PageSettings(RfBoard::Receiver) {}
};
struct TransmitterSettings : PageSettings {
    TransmitterSettings() : PageSettings(RfBoard::Transmitter) {}
};

// ---- Visibility and enabling ----

// Whether a control is shown and enabled as the page's rules make it for
// this state (controls without a rule: both true). The window applies these
// after every change of the state, the user's and a reply's.
bool IsControlVisible(const PageSettings& state, int control);
bool IsControlEnabled(const PageSettings& state, int control);
// The text of a label: the rule's text where a label rule covers it, else
// the row's label text; empty for an unknown control.
std::string LabelText(const PageSettings& state, int labelControl);

// ---- Requests and replies ----

kv::serial::S_ProtocolFrameDef QueryRequest(RfBoard board);
// The write request: the writable settings from the state, lists without a
// selection as 0xFF.
kv::serial::S_ProtocolFrameDef ApplyRequest(const PageSettings& state);
kv::serial::S_ProtocolFrameDef TypicalRequest(RfBoard board);

// The bytes a writable row sends from the state (a list without a selection
// 0xFF; edits read by the strict readers where they can, otherwise as the
// standard conversions read them).
std::vector<uint8_t> EncodeRow(const SettingRow& row, const PageSettings& state);

// One reply item onto the state: an item with a nonzero status sets `failed`
// and changes nothing; an item without data, or of an identifier the page
// does not show, changes nothing; any other sets its controls by the row's
// rule. Returns the controls it set, in order.
std::vector<int> ApplyReplyItem(const kv::serial::S_ProtocolDataDef& item, PageSettings& state, bool& failed);
// The same for an accepted item's data: the controls set, appended to `changed`.
void ApplyItemData(uint16_t item, const uint8_t* data, size_t count, PageSettings& state, std::vector<int>& changed);

// The first writable edit whose text does not read whole as a value (an
// empty edit included), as the message that names it; empty when every
// edit reads ("请输入循环周期(ms)！", "请输入数据(hex)第3项！").
std::string UnreadableEditMessage(const PageSettings& state);

// A row's label as messages name it: the label's current text, without a
// trailing colon.
std::string RowLabel(const PageSettings& state, const SettingRow& row);
// The message for refused reply items: the operation's text, then the
// labels of the refused settings (item names where the page has no row),
// "查询失败，请重试！\n蜂鸣器使能、速率".
std::string RefusedMessage(const PageSettings& state, PageOperation operation, const std::vector<uint16_t>& items);

// A setting the board answered with other bytes than the request carried.
struct WriteMismatch {
    uint16_t item;
    std::string_view key;        // the row's key
    std::vector<uint8_t> sent;
    std::vector<uint8_t> answered;
};
// The accepted reply items of a write whose data differ from what the request
// sent for the same item (a reply without such an item is not a mismatch).
std::vector<WriteMismatch> CompareWriteBack(RfBoard board, const kv::serial::S_ProtocolFrameDef& request,
                                            const kv::serial::S_ProtocolFrameDef& reply);

// What a control shows, as text: a list its entry ("" when none is selected),
// a check box "1" or "0", an edit its text.
std::string ShownText(const PageSettings& state, int control);

}  // namespace kv::rf
