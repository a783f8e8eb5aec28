// The downloader box's items and its channel states as constant data, and the
// DownloaderLink record of a run.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/serial/item_frame.h"

namespace kv::pd {

using kv::serial::CMD_FILE_DATA;
using kv::serial::CMD_READ;
using kv::serial::CMD_WRITE;

// Item identifiers.
constexpr uint16_t ITEM_DEVICE_TYPE = 0x0001;
constexpr uint16_t ITEM_WORK_MODE = 0x0003;
constexpr uint16_t ITEM_START_DOWNLOAD = 0x0004;
constexpr uint16_t ITEM_CHECK_VALUE = 0x0005;
constexpr uint16_t ITEM_MAX_BURN_COUNT = 0x000F;
constexpr uint16_t ITEM_CONFIG_BYTE = 0x0014;
constexpr uint16_t ITEM_CONFIG_WORD = 0x0015;
constexpr uint16_t ITEM_ENCRYPTION = 0x0016;
constexpr uint16_t ITEM_ROLLING_CODE_ENABLE = 0x0017;
constexpr uint16_t ITEM_ROLLING_CODE_ADDRESS = 0x0018;
constexpr uint16_t ITEM_ROLLING_CODE_CONTENT = 0x0019;
constexpr uint16_t ITEM_TARGET_POWER = 0x001A;
constexpr uint16_t ITEM_CHANNEL_STATUS = 0x0100;  // + slot 0..13

constexpr uint8_t DEVICE_DOWNLOADER = 1;
constexpr uint8_t WORK_MODE_ONLINE = 1;
constexpr uint8_t WORK_MODE_OFFLINE = 2;

constexpr int CHANNEL_COUNT = 8;   // shown: "通道01" .. "通道08"
constexpr int STATUS_SLOTS = 14;   // asked for and counted

constexpr uint8_t CHANNEL_STATE_IDLE = 0;
constexpr uint8_t CHANNEL_STATE_SUCCESS = 100;
constexpr uint8_t CHANNEL_STATE_FAILED = 101;
constexpr uint8_t CHANNEL_STATE_NOT_CONNECTED = 102;

enum class ByteOrder { BigEndian, LittleEndian };

// One row of the item table: how a value item travels.
struct ItemRow {
    uint16_t identifier;
    const char* name;
    uint8_t command;
    uint8_t width;  // data bytes in the request; 0: a query item without data
    ByteOrder order;
};

constexpr std::array<ItemRow, 12> PD_ITEMS{{
    {ITEM_DEVICE_TYPE, "ITEM_DEVICE_TYPE", CMD_READ, 0, ByteOrder::BigEndian},
    {ITEM_WORK_MODE, "ITEM_WORK_MODE", CMD_WRITE, 1, ByteOrder::BigEndian},
    {ITEM_START_DOWNLOAD, "ITEM_START_DOWNLOAD", CMD_WRITE, 1, ByteOrder::BigEndian},
    {ITEM_CHECK_VALUE, "ITEM_CHECK_VALUE", CMD_WRITE, 2, ByteOrder::LittleEndian},
    {ITEM_MAX_BURN_COUNT, "ITEM_MAX_BURN_COUNT", CMD_WRITE, 4, ByteOrder::BigEndian},
    {ITEM_CONFIG_BYTE, "ITEM_CONFIG_BYTE", CMD_WRITE, 1, ByteOrder::BigEndian},
    {ITEM_CONFIG_WORD, "ITEM_CONFIG_WORD", CMD_WRITE, 4, ByteOrder::BigEndian},
    {ITEM_ENCRYPTION, "ITEM_ENCRYPTION", CMD_WRITE, 1, ByteOrder::BigEndian},
    {ITEM_ROLLING_CODE_ENABLE, "ITEM_ROLLING_CODE_ENABLE", CMD_WRITE, 1, ByteOrder::BigEndian},
    {ITEM_ROLLING_CODE_ADDRESS, "ITEM_ROLLING_CODE_ADDRESS", CMD_WRITE, 4, ByteOrder::BigEndian},
    {ITEM_ROLLING_CODE_CONTENT, "ITEM_ROLLING_CODE_CONTENT", CMD_WRITE, 4, ByteOrder::BigEndian},
    {ITEM_TARGET_POWER, "ITEM_TARGET_POWER", CMD_WRITE, 1, ByteOrder::BigEndian},
}};

// The row of an identifier (channel-status slots have none), or nullptr.
const ItemRow* FindItemRow(uint16_t identifier);

// The value as the item table says it travels: `width` bytes in its order.
std::array<uint8_t, 4> ItemValueBytes(const ItemRow& row, uint32_t value);

// Lamp colours of the channel display.
enum class Lamp { Grey, Green, Red, Yellow };

// What a channel-status bar does on a state.
enum class BarRule { SetToState, Keep };

// What a state means for a run's result.
enum class ChannelOutcome { Idle, Busy, Success, NotConnected, Failed };

// One row of the channel-state table: a range of state bytes and how it is
// shown, logged and judged.
struct ChannelStateRow {
    uint8_t low;
    uint8_t high;
    const char* text;     // status text of the channel display
    Lamp lamp;
    BarRule bar;
    ChannelOutcome outcome;
    const char* logText;  // result in the production log; nullptr: no line
};

constexpr std::array<ChannelStateRow, 6> CHANNEL_STATES{{
    {0, 0, "未下载", Lamp::Grey, BarRule::SetToState, ChannelOutcome::Idle, nullptr},
    {1, 99, "下载中", Lamp::Yellow, BarRule::SetToState, ChannelOutcome::Busy, nullptr},
    {100, 100, "成功", Lamp::Green, BarRule::SetToState, ChannelOutcome::Success, "成功"},
    {101, 101, "失败", Lamp::Red, BarRule::Keep, ChannelOutcome::Failed, "失败"},
    {102, 102, "未连接", Lamp::Grey, BarRule::Keep, ChannelOutcome::NotConnected, "未连接"},
    {103, 255, "失败", Lamp::Red, BarRule::Keep, ChannelOutcome::Failed, "失败"},
}};

// The row that covers a state byte (every byte has one).
const ChannelStateRow& ChannelStateOf(uint8_t state);

// The channel state an item of a status reply reports: its first data byte
// when the box accepted the item and it carries one; nothing otherwise.
std::optional<uint8_t> ChannelStateOfItem(const kv::serial::S_ProtocolDataDef& item);

// The status slot (0..13) an item identifier names, or nothing.
std::optional<int> StatusSlotOf(uint32_t identifier);

// The record of a run on one box: its progress in percent (0..100) and the
// check value last given to SetCheckValue. The progress is read by the thread
// that mirrors it into the overall bar while the run's worker writes it. The
// program makes one per box it drives and hands it to the run.
struct DownloaderLink {
    std::atomic<int> progress{0};
    std::atomic<uint32_t> checkValue{0};
};

}  // namespace kv::pd
