/*
 * Describes the receiver and the transmitter settings page as constant tables, and works on a
 * page's control values through them. Each PageTable ties its rows, each mapping one or more
 * controls to one item under a value rule, to the request order, the typical values, the buttons
 * and the visibility, enable and label rules. PageSettings keeps one slot per control, in row
 * order. The request builders read that state through EncodeRow, and replies flow back through
 * ApplyReplyItem and ApplyItemData, which report the controls they changed. The rule queries,
 * labels and messages only read the state; CompareWriteBack compares a write request with its
 * reply and leaves the state alone.
 */
#include "rfconfig/engine/rf_pages.h"

#include <algorithm>

namespace kv::rf {

namespace {

using kv::serial::S_ProtocolDataDef;
using kv::serial::S_ProtocolFrameDef;
using sv = std::string_view;

// ---- List entries ----

constexpr sv WORK_MODES[] = {"标准监听模式", "轮询扫描模式", "间歇运行模式"};
// EncodeRow sends a list's selected index as its byte: directly for ListIndex rows, and through
// RateValueOfIndex for RATES. setIndex refuses an index past the last entry.
constexpr sv ON_TIMES[] = {"0.5ms", "1ms", "2ms", "4ms"};
constexpr sv OFF_TIMES[] = {"2ms", "4ms", "8ms", "16ms"};
constexpr sv RATES[] = {"1K", "2K", "3K", "4K", "5K", "6K", "7K", "8K"};
constexpr sv CODE_LENGTHS[] = {"16bit", "32bit"};
// The two pages list the edge codings in opposite orders.
constexpr sv RX_EDGE_CODINGS[] = {"上升沿为0，下降沿为1", "上升沿为1，下降沿为0"};
// Nonzero rows send the index as the byte and read any nonzero byte back as index 1, so byte 1
// selects the second entry of whichever list the page uses.
constexpr sv TX_EDGE_CODINGS[] = {"上升沿为1，下降沿为0", "上升沿为0，下降沿为1"};
// Entries for rows that are not lists. setIndex never consults them: it refuses edits and limits
// checks to 0 and 1.
constexpr std::span<const sv> NONE{};

// ---- Receiver ----

constexpr SettingRow RX_ROWS[] = {
    {"work_mode", ControlKind::List, CTL_RX_WORK_MODE, 1, ITEM_WORK_MODE, ValueRule::ListIndex, true, WORK_MODES, "工作模式", 0},
    {"on_time", ControlKind::List, CTL_RX_ON_TIME, 1, ITEM_ON_TIME, ValueRule::ListIndex, true, ON_TIMES, "开启时间", CTL_RX_ON_TIME_LABEL},
    {"off_time", ControlKind::List, CTL_RX_OFF_TIME, 1, ITEM_OFF_TIME, ValueRule::ListIndex, true, OFF_TIMES, "关闭时间", CTL_RX_OFF_TIME_LABEL},
    {"rate", ControlKind::List, CTL_RX_RATE, 1, ITEM_RATE, ValueRule::Rate, true, RATES, "速   率", 0},
    {"manchester", ControlKind::Check, CTL_RX_MANCHESTER, 1, ITEM_MANCHESTER, ValueRule::CheckState, true, NONE, "曼彻斯特编码使能", 0},
    {"edge_coding", ControlKind::List, CTL_RX_EDGE_CODING, 1, ITEM_EDGE_CODING, ValueRule::Nonzero, true, RX_EDGE_CODINGS, "编码方式", 0},
    {"double_wakeup", ControlKind::Check, CTL_RX_DOUBLE_WAKEUP, 1, ITEM_DOUBLE_WAKEUP, ValueRule::CheckState, true, NONE, "对码双唤醒使能", 0},
    {"code_length", ControlKind::List, CTL_RX_CODE_LENGTH, 1, ITEM_CODE_LENGTH, ValueRule::Nonzero, true, CODE_LENGTHS, "对码长度", 0},
    {"code_value", ControlKind::Edit, CTL_RX_CODE_VALUE, 2, ITEM_CODE_VALUE, ValueRule::HexBytes, true, NONE, "对码值(hex)", 0},
    {"ch1_enable", ControlKind::Check, CTL_RX_CH1_ENABLE, 1, ITEM_CH1_ENABLE, ValueRule::CheckState, true, NONE, "通道一使能", 0},
    {"ch2_enable", ControlKind::Check, CTL_RX_CH2_ENABLE, 1, ITEM_CH2_ENABLE, ValueRule::CheckState, true, NONE, "通道二使能", 0},
    {"ch3_enable", ControlKind::Check, CTL_RX_CH3_ENABLE, 1, ITEM_CH3_ENABLE, ValueRule::CheckState, true, NONE, "通道三使能", 0},
    {"rssi", ControlKind::Edit, CTL_RX_RSSI, 1, ITEM_CH1_RSSI, ValueRule::HexBytes, false, NONE, "通道一RSSI：", 0},
    {"rssi", ControlKind::Edit, CTL_RX_RSSI + 1, 1, ITEM_CH2_RSSI, ValueRule::HexBytes, false, NONE, "通道二RSSI：", 0},
    {"rssi", ControlKind::Edit, CTL_RX_RSSI + 2, 1, ITEM_CH3_RSSI, ValueRule::HexBytes, false, NONE, "通道三RSSI：", 0},
    {"data", ControlKind::Edit, CTL_RX_DATA, 8, ITEM_DATA, ValueRule::HexBytes, false, NONE, "数据(hex):", CTL_RX_DATA_LABEL},
};

// QueryRequest asks for these items in this order. ApplyRequest writes only the writable rows
// among them, so this page queries the three RSSI items and ITEM_DATA but never writes them.
constexpr uint16_t RX_REQUEST_ORDER[] = {
    ITEM_WORK_MODE, ITEM_ON_TIME,    ITEM_OFF_TIME,   ITEM_RATE,       ITEM_MANCHESTER, ITEM_EDGE_CODING,
    ITEM_DOUBLE_WAKEUP, ITEM_CODE_LENGTH, ITEM_CODE_VALUE, ITEM_DATA,   ITEM_CH1_ENABLE, ITEM_CH2_ENABLE,
    ITEM_CH3_ENABLE, ITEM_CH1_RSSI,   ITEM_CH2_RSSI,   ITEM_CH3_RSSI,
};

// Shared one-byte payloads for the typical tables below.
constexpr uint8_t V0[] = {0};
constexpr uint8_t V1[] = {1};
constexpr uint8_t V2[] = {2};
constexpr uint8_t V3[] = {3};
constexpr uint8_t V31[] = {31};
constexpr uint8_t RX_TYPICAL_CODE[] = {0x96, 0x69};
constexpr uint8_t TX_TYPICAL_CODE[] = {0x96, 0x69, 0x96, 0x69};
constexpr uint8_t TX_TYPICAL_DATA[] = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38};
constexpr uint8_t TX_TYPICAL_PERIOD[] = {0x00, 0x00, 0x03, 0xE8};  // 1000 ms

// TypicalRequest writes these bytes verbatim, in this order. Rate byte 31 decodes to list index 0
// through RateIndexOfValue. The receiver's typical write leaves out ITEM_DATA and the RSSI items.
constexpr TypicalValue RX_TYPICAL[] = {
    {ITEM_WORK_MODE, V2},     {ITEM_ON_TIME, V2},       {ITEM_OFF_TIME, V3},
    {ITEM_RATE, V31},         {ITEM_MANCHESTER, V1},    {ITEM_EDGE_CODING, V1},
    {ITEM_DOUBLE_WAKEUP, V0}, {ITEM_CODE_LENGTH, V0},   {ITEM_CODE_VALUE, RX_TYPICAL_CODE},
    {ITEM_CH1_ENABLE, V1},    {ITEM_CH2_ENABLE, V1},    {ITEM_CH3_ENABLE, V1},
};

// The trigger indexes at which a rule turns its target off; with OFF_AT_0_1, both index 0 and
// index 1 do.
constexpr int OFF_AT_0[] = {0};
constexpr int OFF_AT_0_1[] = {0, 1};

// With the work mode at index 0, the on-time label and list are hidden; at index 0 or 1 the
// off-time ones are hidden too. The last rule carries onUntilSet: edge coding stays enabled until
// the Manchester check has been set, by the user or by a reply, and is disabled whenever that
// check is then unchecked.
constexpr ControlRule RX_RULES[] = {
    {CTL_RX_WORK_MODE, CTL_RX_ON_TIME_LABEL, RuleEffect::Visible, OFF_AT_0, false},
    {CTL_RX_WORK_MODE, CTL_RX_ON_TIME, RuleEffect::Visible, OFF_AT_0, false},
    {CTL_RX_WORK_MODE, CTL_RX_OFF_TIME_LABEL, RuleEffect::Visible, OFF_AT_0_1, false},
    {CTL_RX_WORK_MODE, CTL_RX_OFF_TIME, RuleEffect::Visible, OFF_AT_0_1, false},
    {CTL_RX_MANCHESTER, CTL_RX_EDGE_CODING, RuleEffect::Enabled, OFF_AT_0, true},
};

// LabelText gives the on-time label its first text while the work mode is at index 1, and its
// second at any other index, no selection included.
constexpr LabelRule RX_LABEL_RULES[] = {
    {CTL_RX_ON_TIME_LABEL, CTL_RX_WORK_MODE, 1, "扫描周期", "开启时间"},
};

// ---- Transmitter ----

constexpr SettingRow TX_ROWS[] = {
    {"rate", ControlKind::List, CTL_TX_RATE, 1, ITEM_RATE, ValueRule::Rate, true, RATES, "速率", 0},
    {"manchester", ControlKind::Check, CTL_TX_MANCHESTER, 1, ITEM_MANCHESTER, ValueRule::CheckState, true, NONE, "曼彻斯特编码使能", 0},
    {"edge_coding", ControlKind::List, CTL_TX_EDGE_CODING, 1, ITEM_EDGE_CODING, ValueRule::Nonzero, true, TX_EDGE_CODINGS, "编码方式", 0},
    {"double_wakeup", ControlKind::Check, CTL_TX_DOUBLE_WAKEUP, 1, ITEM_DOUBLE_WAKEUP, ValueRule::CheckState, true, NONE, "对码双唤醒", 0},
    {"code_length", ControlKind::List, CTL_TX_CODE_LENGTH, 1, ITEM_CODE_LENGTH, ValueRule::Nonzero, true, CODE_LENGTHS, "对码长度", 0},
    {"code_value", ControlKind::Edit, CTL_TX_CODE_VALUE, 4, ITEM_CODE_VALUE, ValueRule::HexBytes, true, NONE, "对码值(hex)", 0},
    {"data", ControlKind::Edit, CTL_TX_DATA, 8, ITEM_DATA, ValueRule::HexBytes, true, NONE, "数据(hex)", 0},
    {"buzzer", ControlKind::Check, CTL_TX_BUZZER, 1, ITEM_BUZZER, ValueRule::CheckState, true, NONE, "蜂鸣器使能", 0},
    {"cycle_period", ControlKind::Edit, CTL_TX_CYCLE_PERIOD, 1, ITEM_CYCLE_PERIOD, ValueRule::Period, true, NONE, "循环周期(ms)", 0},
};

constexpr uint16_t TX_REQUEST_ORDER[] = {
    ITEM_RATE, ITEM_MANCHESTER, ITEM_EDGE_CODING, ITEM_DOUBLE_WAKEUP, ITEM_CODE_LENGTH,
    ITEM_CODE_VALUE, ITEM_DATA, ITEM_BUZZER, ITEM_CYCLE_PERIOD,
};

constexpr TypicalValue TX_TYPICAL[] = {
    {ITEM_RATE, V31},        {ITEM_MANCHESTER, V1},  {ITEM_EDGE_CODING, V1},
    {ITEM_DOUBLE_WAKEUP, V0}, {ITEM_CODE_LENGTH, V0}, {ITEM_CODE_VALUE, TX_TYPICAL_CODE},
    {ITEM_DATA, TX_TYPICAL_DATA}, {ITEM_BUZZER, V1}, {ITEM_CYCLE_PERIOD, TX_TYPICAL_PERIOD},
};

// At code-length index 0 the third and fourth code-value edits are hidden. EncodeRow still sends
// all four bytes, and UnreadableEditMessage still checks them.
constexpr ControlRule TX_RULES[] = {
    {CTL_TX_CODE_LENGTH, CTL_TX_CODE_VALUE + 2, RuleEffect::Visible, OFF_AT_0, false},
    {CTL_TX_CODE_LENGTH, CTL_TX_CODE_VALUE + 3, RuleEffect::Visible, OFF_AT_0, false},
    {CTL_TX_MANCHESTER, CTL_TX_EDGE_CODING, RuleEffect::Enabled, OFF_AT_0, true},
};

// The buttons' failure texts; RefusedMessage starts from them and appends the refused items'
// names.
constexpr sv QUERY_FAILED = "查询失败，请重试！";
constexpr sv WRITE_FAILED = "设置失败，请重试！";
constexpr sv TYPICAL_FAILED = "默认值设置失败，请重试！";

// ButtonOf indexes these buttons by the operation's numeric value, so each entry's position must
// equal its operation's value.
constexpr PageTable RECEIVER_PAGE{
    RfBoard::Receiver,
    "接收器",
    RX_ROWS,
    RX_REQUEST_ORDER,
    RX_TYPICAL,
    {{{PageOperation::Typical, CTL_RX_TYPICAL, "典型配置", TYPICAL_FAILED},
      {PageOperation::Query, CTL_RX_QUERY, "查询", QUERY_FAILED},
      {PageOperation::Write, CTL_RX_WRITE, "设置", WRITE_FAILED}}},
    RX_RULES,
    RX_LABEL_RULES,
};

// No label rules: LabelText falls back to the row whose labelControl matches, and no transmitter
// row names one.
constexpr PageTable TRANSMITTER_PAGE{
    RfBoard::Transmitter,
    "发射器配置",
    TX_ROWS,
    TX_REQUEST_ORDER,
    TX_TYPICAL,
    {{{PageOperation::Typical, CTL_TX_TYPICAL, "典型值", TYPICAL_FAILED},
      {PageOperation::Query, CTL_TX_QUERY, "查询", QUERY_FAILED},
      {PageOperation::Write, CTL_TX_WRITE, "设置", WRITE_FAILED}}},
    TX_RULES,
    {},
};

// No selection (-1) is sent as 0xFF; a valid index is sent as itself.
uint8_t listByte(int index) { return index < 0 ? 0xFF : static_cast<uint8_t>(index); }

bool inValues(std::span<const int> values, int value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// Any rule on this target and effect whose trigger index is among its offValues vetoes, and a
// control with no such rule is always allowed. A list with no selection, or an edit trigger, reads
// as -1; that matches none of the shown offValues, so its targets stay on.
bool ruleAllows(const PageSettings& state, int control, RuleEffect effect) {
    for (const ControlRule& rule : state.table().rules) {
        if (rule.target != control || rule.effect != effect) continue;
        if (rule.onUntilSet && !state.isSet(rule.trigger)) continue;
        if (inValues(rule.offValues, state.index(rule.trigger))) return false;
    }
    return true;
}

}  // namespace

// Any board other than Receiver gets the transmitter table.
const PageTable& PageTableOf(RfBoard board) {
    return board == RfBoard::Receiver ? RECEIVER_PAGE : TRANSMITTER_PAGE;
}

const PageButton& ButtonOf(const PageTable& table, PageOperation operation) {
    return table.buttons[static_cast<size_t>(operation)];
}

// A row covers the controls from control to control+count-1, so CTL_TX_CODE_VALUE+3 finds the
// transmitter's code-value row.
const SettingRow* RowOfControl(const PageTable& table, int control) {
    for (const SettingRow& row : table.rows)
        if (control >= row.control && control < row.control + row.count) return &row;
    return nullptr;
}

// Gives the first match only. The receiver's three RSSI rows share the key "rssi", so this finds
// channel one's row.
const SettingRow* RowOfKey(const PageTable& table, std::string_view key) {
    for (const SettingRow& row : table.rows)
        if (row.key == key) return &row;
    return nullptr;
}

// Gives the first row carrying the item; each shown table has at most one row per item.
const SettingRow* RowOfItem(const PageTable& table, uint16_t item) {
    for (const SettingRow& row : table.rows)
        if (row.item == item) return &row;
    return nullptr;
}

// Index i maps to 32/(i+1)-1 in integer division, so index 0 gives 31, 1 gives 15 and 3 gives 7;
// no selection gives 0xFF.
uint8_t RateValueOfIndex(int index) {
    if (index < 0) return 0xFF;
    return static_cast<uint8_t>(32 / (index + 1) - 1);
}

int RateIndexOfValue(uint8_t value) {
    // Taken as an unsigned 16-bit number: values above 31 give 0 - 1, far beyond the list.
    const auto index = static_cast<uint16_t>(32 / (value + 1) - 1);
    // Value 31 gives 32/32-1 = 0, and 15 gives 1; 0xFF gives 65535 and comes back as -1.
    return index < 8 ? index : -1;
}

// ---- PageSettings ----

PageSettings::PageSettings(RfBoard board) : board_(board) {
    // One slot per control, in row order: 24 on the receiver and 19 on the transmitter, both
    // within the reserve.
    values_.reserve(32);
    for (const SettingRow& row : table().rows)
        for (int k = 0; k < row.count; ++k) {
            Value v;
            // Checks start unchecked (0); lists and edits start with index -1 and an empty text.
            // No slot counts as set yet.
            v.index = row.kind == ControlKind::Check ? 0 : -1;
            values_.push_back(v);
        }
}

const PageTable& PageSettings::table() const { return PageTableOf(board_); }

// slot is the sum of the counts of the rows before the match, plus the offset within it: on the
// receiver, CTL_RX_CODE_VALUE+1 gives 8+1 = 9. slot means something only when the result is
// non-null.
const SettingRow* PageSettings::find(int control, size_t& slot) const {
    slot = 0;
    for (const SettingRow& row : table().rows) {
        if (control >= row.control && control < row.control + row.count) {
            slot += size_t(control - row.control);
            return &row;
        }
        slot += size_t(row.count);
    }
    return nullptr;
}

// Gives -1 both for an unknown control and for an edit, so callers cannot tell these from a list
// with no selection.
int PageSettings::index(int control) const {
    size_t slot = 0;
    const SettingRow* row = find(control, slot);
    if (row == nullptr || row->kind == ControlKind::Edit) return -1;
    return values_[slot].index;
}

// Non-edits and unknown controls get a reference to one shared empty string, which stays valid
// after the call.
const std::string& PageSettings::text(int control) const {
    static const std::string EMPTY;
    size_t slot = 0;
    const SettingRow* row = find(control, slot);
    if (row == nullptr || row->kind != ControlKind::Edit) return EMPTY;
    return values_[slot].text;
}

// True only after a setIndex or setText accepted a value for this control.
bool PageSettings::isSet(int control) const {
    size_t slot = 0;
    return find(control, slot) != nullptr && values_[slot].set;
}

// Lists accept -1 (no selection) up to the last entry's index, and checks only 0 and 1. Edits and
// unknown controls are refused and nothing changes.
bool PageSettings::setIndex(int control, int index) {
    size_t slot = 0;
    const SettingRow* row = find(control, slot);
    if (row == nullptr) return false;
    if (row->kind == ControlKind::List) {
        if (index < -1 || index >= static_cast<int>(row->entries.size())) return false;
    } else if (row->kind == ControlKind::Check) {
        if (index != 0 && index != 1) return false;
    } else {
        return false;
    }
    values_[slot].index = index;
    values_[slot].set = true;
    return true;
}

// Stores any text unchecked; UnreadableEditMessage and EncodeRow judge later whether it reads as a
// value.
bool PageSettings::setText(int control, std::string text) {
    size_t slot = 0;
    const SettingRow* row = find(control, slot);
    if (row == nullptr || row->kind != ControlKind::Edit) return false;
    values_[slot].text = std::move(text);
    values_[slot].set = true;
    return true;
}

// ---- Rules ----

bool IsControlVisible(const PageSettings& state, int control) {
    return ruleAllows(state, control, RuleEffect::Visible);
}

bool IsControlEnabled(const PageSettings& state, int control) {
    return ruleAllows(state, control, RuleEffect::Enabled);
}

// A label rule decides first; failing that, the text of the row that names this label control; an
// unknown label gives an empty string.
std::string LabelText(const PageSettings& state, int labelControl) {
    for (const LabelRule& rule : state.table().labelRules)
        if (rule.label == labelControl)
            return std::string(state.index(rule.trigger) == rule.value ? rule.textAtValue : rule.textOtherwise);
    for (const SettingRow& row : state.table().rows)
        if (row.labelControl == labelControl) return std::string(row.text);
    return {};
}

// Gives the row's data bytes as ApplyRequest sends them. ListIndex, Nonzero and CheckState rows
// send the index as one byte, with -1 sent as 0xFF.
std::vector<uint8_t> EncodeRow(const SettingRow& row, const PageSettings& state) {
    switch (row.rule) {
        case ValueRule::ListIndex:
        case ValueRule::Nonzero:
        case ValueRule::CheckState:
            return {listByte(state.index(row.control))};
        case ValueRule::Rate:
            return {RateValueOfIndex(state.index(row.control))};
        case ValueRule::HexBytes: {
            std::vector<uint8_t> bytes;
            bytes.reserve(size_t(row.count));
            for (int k = 0; k < row.count; ++k) {
                const std::string& text = state.text(row.control + k);
                // The strict reader goes first; a text it refuses falls back to the lenient
                // reading, so "0x1FF" sends 0xFF and an empty edit sends 0x00.
                bytes.push_back(ReadHexByte(text).value_or(HexTextByte(text)));
            }
            return bytes;
        }
        case ValueRule::Period: {
            // Four big-endian bytes of the two's-complement value: "70000" gives 00 01 11 70, "-1"
            // gives FF FF FF FF.
            const auto value = static_cast<uint32_t>(DecimalTextValue(state.text(row.control)));
            return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                    static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        }
    }
    return {};
}

// Returns the prompt for the first writable edit whose text is not Complete, taking rows and then
// edits in order, or an empty string when every one reads. Visibility is not consulted and
// read-only edits are skipped. For a row of several edits, the name also carries the edit's
// 1-based position, 2 for the second code-value edit.
std::string UnreadableEditMessage(const PageSettings& state) {
    for (const SettingRow& row : state.table().rows) {
        if (!row.writable || row.kind != ControlKind::Edit) continue;
        for (int k = 0; k < row.count; ++k) {
            const std::string& text = state.text(row.control + k);
            const TextCheck check = row.rule == ValueRule::Period ? CheckPeriodText(text) : CheckHexByteText(text);
            if (check == TextCheck::Complete) continue;
            std::string name = RowLabel(state, row);
            if (row.count > 1) name += "第" + std::to_string(k + 1) + "项";
            return "请输入" + name + "！";
        }
    }
    return {};
}

// Rows with a label control take its current text, so the receiver's on-time row follows the work
// mode. A trailing ASCII colon, then a trailing full-width colon (three UTF-8 bytes), is cut, at
// most one of each.
std::string RowLabel(const PageSettings& state, const SettingRow& row) {
    std::string label = row.labelControl != 0 ? LabelText(state, row.labelControl) : std::string(row.text);
    if (!label.empty() && label.back() == ':') label.pop_back();
    constexpr std::string_view WIDE_COLON = "：";
    if (label.size() >= WIDE_COLON.size() && label.compare(label.size() - WIDE_COLON.size(), WIDE_COLON.size(), WIDE_COLON) == 0)
        label.resize(label.size() - WIDE_COLON.size());
    return label;
}

// Each name is the page row's label, else the item table's name, else "item N". Duplicates are
// dropped and first-seen order kept. The first name follows a line break and the rest are joined
// by an enumeration comma; with no items the failure text stands alone.
std::string RefusedMessage(const PageSettings& state, PageOperation operation, const std::vector<uint16_t>& items) {
    std::string message(ButtonOf(state.table(), operation).failureMessage);
    std::vector<std::string> names;
    for (uint16_t item : items) {
        std::string name;
        if (const SettingRow* row = RowOfItem(state.table(), item)) {
            name = RowLabel(state, *row);
        } else if (const RfItem* known = FindRfItem(item)) {
            name = std::string(known->name);
        } else {
            name = "item " + std::to_string(item);
        }
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    for (size_t i = 0; i < names.size(); ++i) message += (i == 0 ? "\n" : "、") + names[i];
    return message;
}

// ---- Requests ----

S_ProtocolFrameDef QueryRequest(RfBoard board) {
    S_ProtocolFrameDef frame = kv::serial::MakeRequest(kv::serial::CMD_READ);
    for (uint16_t item : PageTableOf(board).requestOrder) kv::serial::AppendQueryItem(frame, item);
    return frame;
}

// Writes each writable row from the state as it is now, in request order. No readability check
// happens here, so an unreadable edit goes out as EncodeRow's fallback byte.
S_ProtocolFrameDef ApplyRequest(const PageSettings& state) {
    S_ProtocolFrameDef frame = kv::serial::MakeRequest(kv::serial::CMD_WRITE);
    const PageTable& table = state.table();
    for (uint16_t item : table.requestOrder) {
        const SettingRow* row = RowOfItem(table, item);
        if (row == nullptr || !row->writable) continue;
        const std::vector<uint8_t> bytes = EncodeRow(*row, state);
        kv::serial::AppendItem(frame, item, bytes.data(), bytes.size());
    }
    return frame;
}

// The typical bytes go out verbatim; this neither reads nor changes any page state.
S_ProtocolFrameDef TypicalRequest(RfBoard board) {
    S_ProtocolFrameDef frame = kv::serial::MakeRequest(kv::serial::CMD_WRITE);
    for (const TypicalValue& value : PageTableOf(board).typical)
        kv::serial::AppendItem(frame, value.item, value.data.data(), value.data.size());
    return frame;
}

// ---- Replies ----

std::vector<int> ApplyReplyItem(const S_ProtocolDataDef& item, PageSettings& state, bool& failed) {
    // A refused item only sets failed and never clears it, so the caller starts with false and
    // collects the flag over the whole reply. Only the identifier's low 16 bits select the item.
    if (item.status != kv::serial::STATUS_ACCEPTED) {
        failed = true;
        return {};
    }
    std::vector<int> changed;
    ApplyItemData(static_cast<uint16_t>(item.identifier & 0xFFFF), item.data.data(), kv::serial::ItemDataSize(item),
                  state, changed);
    return changed;
}

// Empty data and items without a row on this page are ignored. An out-of-range list byte or an
// unknown rate byte leaves its control as it was; changed gains only the controls whose value was
// accepted.
void ApplyItemData(uint16_t item, const uint8_t* data, size_t count, PageSettings& state, std::vector<int>& changed) {
    if (count == 0) return;
    const SettingRow* row = RowOfItem(state.table(), item);
    if (row == nullptr) return;

    const uint8_t first = data[0];
    auto select = [&](int index) {
        if (state.setIndex(row->control, index)) changed.push_back(row->control);
    };
    switch (row->rule) {
        case ValueRule::ListIndex:
            if (first < row->entries.size()) select(first);
            break;
        case ValueRule::Nonzero:
        case ValueRule::CheckState:
            select(first != 0 ? 1 : 0);
            break;
        case ValueRule::Rate:
            if (const int index = RateIndexOfValue(first); index >= 0) select(index);
            break;
        case ValueRule::HexBytes:
            // Fills at most as many edits as the reply has bytes: a transmitter code-value reply
            // of 96 69 sets the first two edits to "0x96" and "0x69" and leaves the other two as
            // they were.
            for (int k = 0; k < row->count && static_cast<size_t>(k) < count; ++k)
                if (state.setText(row->control + k, ByteText(data[k]))) changed.push_back(row->control + k);
            break;
        case ValueRule::Period:
            // All the data bytes make one number, so a short reply such as 03 E8 still shows 1000.
            if (state.setText(row->control, PeriodText(data, count))) changed.push_back(row->control);
            break;
    }
}

// Lists the accepted reply items that were also in the request but came back with other bytes or
// another length than were sent. The name is the row's key, else the item table's name, else
// empty.
std::vector<WriteMismatch> CompareWriteBack(RfBoard board, const S_ProtocolFrameDef& request,
                                            const S_ProtocolFrameDef& reply) {
    std::vector<WriteMismatch> out;
    const PageTable& table = PageTableOf(board);
    for (const S_ProtocolDataDef& answered : reply.items) {
        if (answered.status != kv::serial::STATUS_ACCEPTED) continue;
        // Looked up with the full identifier, while the mismatch records only its low 16 bits.
        const S_ProtocolDataDef* sent = kv::serial::FindItem(request, answered.identifier);
        if (sent == nullptr) continue;
        const size_t sentCount = kv::serial::ItemDataSize(*sent);
        const size_t answeredCount = kv::serial::ItemDataSize(answered);
        if (sentCount == answeredCount && std::equal(sent->data.begin(), sent->data.begin() + sentCount,
                                                     answered.data.begin()))
            continue;
        const auto id = static_cast<uint16_t>(answered.identifier & 0xFFFF);
        const SettingRow* row = RowOfItem(table, id);
        const RfItem* rfItem = FindRfItem(id);
        out.push_back({id, row != nullptr ? row->key : (rfItem != nullptr ? rfItem->name : sv{}),
                       std::vector<uint8_t>(sent->data.begin(), sent->data.begin() + sentCount),
                       std::vector<uint8_t>(answered.data.begin(), answered.data.begin() + answeredCount)});
    }
    return out;
}

// The control's value as text: a list's entry text, or empty with no selection; a check as "1" or
// "0"; an edit's own text. Unknown controls give an empty string.
std::string ShownText(const PageSettings& state, int control) {
    const SettingRow* row = RowOfControl(state.table(), control);
    if (row == nullptr) return {};
    switch (row->kind) {
        case ControlKind::List: {
            const int index = state.index(control);
            return index < 0 ? std::string() : std::string(row->entries[static_cast<size_t>(index)]);
        }
        case ControlKind::Check:
            return state.index(control) != 0 ? "1" : "0";
        case ControlKind::Edit:
            return state.text(control);
    }
    return {};
}

}  // namespace kv::rf
