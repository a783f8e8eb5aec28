/*
 * Looks up rows in the constant item and channel-state tables and derives what the commands, the
 * display and the log need from them: value bytes, display rows, status slots and failure kind
 * names.
 */
#include "pd/engine/pd_items.h"

#include "pd/engine/pd_effects.h"
#include "pd/engine/pd_result.h"

namespace kv::pd {

// A linear scan of the twelve rows. Channel-status identifiers have no row, so they give nullptr.
const ItemRow* FindItemRow(uint16_t identifier) {
    for (const ItemRow& row : PD_ITEMS)
        if (row.identifier == identifier) return &row;
    return nullptr;
}

std::array<uint8_t, 4> ItemValueBytes(const ItemRow& row, uint32_t value) {
    std::array<uint8_t, 4> bytes{};
    for (size_t i = 0; i < row.width && i < bytes.size(); ++i) {
        // ITEM_MAX_BURN_COUNT (width 4, big-endian) with 0x01020304 gives 01 02 03 04. Bytes
        // beyond the width stay 0.
        const size_t shift = row.order == ByteOrder::LittleEndian ? 8 * i : 8 * (row.width - 1 - i);
        bytes[i] = static_cast<uint8_t>(value >> shift);
    }
    return bytes;
}

const ChannelStateRow& ChannelStateOf(uint8_t state) {
    // Returns the first row whose inclusive range holds the state.
    for (const ChannelStateRow& row : CHANNEL_STATES)
        if (state >= row.low && state <= row.high) return row;
    return CHANNEL_STATES.back();  // not reached: the rows cover 0..255
}

std::optional<uint8_t> ChannelStateOfItem(const kv::serial::S_ProtocolDataDef& item) {
    if (item.status != kv::serial::STATUS_ACCEPTED || kv::serial::ItemDataSize(item) < 1) return std::nullopt;
    return item.data[0];
}

std::optional<int> StatusSlotOf(uint32_t identifier) {
    // Only the low 16 bits count: 0x0001010A gives slot 10, and 0x010E is outside the range.
    const uint32_t id = identifier & 0xFFFF;
    if (id < ITEM_CHANNEL_STATUS || id >= ITEM_CHANNEL_STATUS + STATUS_SLOTS) return std::nullopt;
    return static_cast<int>(id - ITEM_CHANNEL_STATUS);
}

ChannelDisplay DisplayOfState(uint8_t state) {
    const ChannelStateRow& row = ChannelStateOf(state);
    // SetToState rows (states 0..100) move the bar to the state itself. Keep rows (101 and above)
    // give -1, so the bar keeps its value.
    return {row.text, row.lamp, row.bar == BarRule::SetToState ? static_cast<int>(state) : -1};
}

ChannelDisplay IdleDisplay() { return DisplayOfState(CHANNEL_STATE_IDLE); }

const char* KindName(PdFailure failure) {
    switch (failure) {
    case PdFailure::None: return "ok";
    case PdFailure::StartCheck: return "start_check";
    case PdFailure::AlreadyRunning: return "already_running";
    case PdFailure::LogFile: return "log_file";
    case PdFailure::FirmwareFile: return "firmware_file";
    case PdFailure::NotIdentified: return "not_identified";
    case PdFailure::Configuration: return "configuration";
    case PdFailure::WorkMode: return "work_mode";
    case PdFailure::Transfer: return "transfer";
    case PdFailure::MaxBurnCount: return "max_burn_count";
    case PdFailure::StartRefused: return "start_refused";
    case PdFailure::StatusQuery: return "status_query";
    case PdFailure::PollTimeout: return "poll_timeout";
    case PdFailure::Cancelled: return "cancelled";
    case PdFailure::LinkLost: return "link_lost";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

}  // namespace kv::pd
