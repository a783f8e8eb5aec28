/*
 * Simulates an RF board, transmitter or receiver, from a fixed item table. The table gives each
 * item's presence on each kind, its width, whether it is writable and a cap. The store starts from
 * the kind's defaults, with options.set entries laid over them, and the constructor registers read
 * and write as the handlers for CMD_READ and CMD_WRITE. A read answers the device type from a
 * field, the RSSI items as their stored base plus a time-driven wobble, and anything else from the
 * store. A write passes refusal, writability, exact width, the cap and the rate list before it
 * stores and echoes the kept bytes, and describe turns a request into a log line using the table
 * names.
 */
#include "sim/rf/rf_board_model.h"
#include "common/base/hex_text.h"

#include <algorithm>

namespace kv::sim {

using kv::serial::CMD_READ;
using kv::serial::CMD_WRITE;

namespace {

// The board's items (identifier, data bytes), read-only ones marked; the
// board's own list, kept apart from the tool's tables.
struct BoardItem {
    uint16_t id;
    const char* name;
    uint8_t width;
    // onTransmitter and onReceiver say on which kind the item exists, as read by hasItem.
    bool onTransmitter;
    bool onReceiver;
    bool writable;
    // Only data[0] is compared against maxValue, so the cap applies to one-byte items.
    int maxValue;  // largest value a one-byte item takes; -1: any
};

constexpr uint16_t DEVICE_TYPE = 1;
constexpr uint16_t RATE = 27;
constexpr uint16_t CYCLE_PERIOD = 33;
constexpr uint16_t CH1_RSSI = 288;
constexpr uint16_t CH3_RSSI = 290;

// Code value and data differ in width between the boards; see widthOn().
constexpr BoardItem ITEMS[] = {
    {DEVICE_TYPE, "DEVICE_TYPE", 1, true, true, false, -1},
    {3, "WORK_MODE", 1, false, true, true, 2},
    {22, "MANCHESTER", 1, true, true, true, -1},
    {RATE, "RATE", 1, true, true, true, -1},
    {28, "EDGE_CODING", 1, true, true, true, 1},
    {29, "CODE_LENGTH", 1, true, true, true, -1},
    {30, "CODE_VALUE", 4, true, true, true, -1},
    {31, "DATA", 8, true, true, true, -1},
    {32, "BUZZER", 1, true, false, true, -1},
    {CYCLE_PERIOD, "CYCLE_PERIOD", 4, true, false, true, -1},
    {34, "ON_TIME", 1, false, true, true, 3},
    {35, "OFF_TIME", 1, false, true, true, 3},
    {37, "DOUBLE_WAKEUP", 1, true, true, true, -1},
    {272, "CH1_ENABLE", 1, false, true, true, -1},
    {273, "CH2_ENABLE", 1, false, true, true, -1},
    {274, "CH3_ENABLE", 1, false, true, true, -1},
    {CH1_RSSI, "CH1_RSSI", 1, false, true, false, -1},
    {289, "CH2_RSSI", 1, false, true, false, -1},
    {CH3_RSSI, "CH3_RSSI", 1, false, true, false, -1},
};

// The rate bytes a rate list entry writes ("1K".."8K").
constexpr uint8_t RATE_VALUES[] = {31, 15, 9, 7, 5, 4, 3};

// A linear scan over ITEMS that returns nullptr for any id not in the table. Write treats such ids
// as unknown, and describe prints them as a number.
const BoardItem* findItem(uint16_t id) {
    for (const BoardItem& item : ITEMS)
        if (item.id == id) return &item;
    return nullptr;
}

bool hasItem(const BoardItem& item, RfBoardKind kind) {
    return kind == RfBoardKind::Transmitter ? item.onTransmitter : item.onReceiver;
}

size_t widthOn(const BoardItem& item, RfBoardKind kind) {
    // Item 30 is four bytes on the transmitter, so a two-byte write is refused there, and a
    // four-byte write is refused on the receiver.
    if (item.id == 30 && kind == RfBoardKind::Receiver) return 2;  // the receiver's code has two bytes
    return item.width;
}

// The receiver's data bytes are what it last received: read-only.
bool writableOn(const BoardItem& item, RfBoardKind kind) {
    if (item.id == 31 && kind == RfBoardKind::Receiver) return false;
    return item.writable;
}

std::string hexText(const std::vector<uint8_t>& bytes) {
    return kv::HexBytes(bytes.data(), bytes.size());
}

}  // namespace

// DEVICE_TYPE is not in either store, because read answers it from deviceType_. Each kind's store
// holds only its own items, so read reports the other kind's items as unknown.
RfBoardModel::Store RfBoardModel::defaults(RfBoardKind kind) {
    if (kind == RfBoardKind::Transmitter)
        return {
            {RATE, {15}},                       // "2K"
            {22, {1}},
            {28, {0}},
            {37, {0}},
            {29, {1}},                          // 32 bit
            {30, {0x12, 0x34, 0x56, 0x78}},
            {31, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
            {32, {0}},
            {33, {0x00, 0x00, 0x01, 0xF4}},     // 500 ms
        };
    return {
        {3, {2}},       {34, {1}},  {35, {2}},  {RATE, {15}}, {22, {1}},  {28, {0}},
        {37, {0}},      {29, {0}},  {30, {0x12, 0x34}},
        {31, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {272, {1}},     {273, {1}}, {274, {0}},
        {CH1_RSSI, {0x52}},         {289, {0x47}},            {CH3_RSSI, {0x3C}},
    };
}

RfBoardModel::RfBoardModel(RfBoardOptions options)
    : kind_(options.kind),
      deviceType_(options.deviceType >= 0 ? uint8_t(options.deviceType)
                                          : (options.kind == RfBoardKind::Transmitter ? 3 : 4)),
      refuse_(std::move(options.refuse)),
      shortPeriodTimer_(options.shortPeriodTimer),
      store_(defaults(options.kind)) {
    // Entries in options.set replace defaults or add new ids. An added id missing from ITEMS can
    // be read back but is refused on write.
    for (auto& [id, data] : options.set) store_[id] = std::move(data);
    onOther(CMD_READ, [this](const Item& request) { return read(uint16_t(request.identifier)); });
    onOther(CMD_WRITE, [this](const Item& request) { return write(uint16_t(request.identifier), request); });
}

std::string RfBoardModel::name() const {
    return kind_ == RfBoardKind::Transmitter ? "rf-transmitter" : "rf-receiver";
}

RfBoardModel::Store RfBoardModel::store() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return store_;
}

std::vector<uint8_t> RfBoardModel::rssiNow(uint16_t id, uint8_t base) const {
    // A slow wobble of a few steps, different per channel: one step every 250 ms.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now() - start_).count();
    static constexpr int WOBBLE[] = {0, 1, 2, 1, 0, -1, -2, -1};
    const long step = elapsed / 250 + (id - CH1_RSSI) * 3;
    // The double modulo keeps the index in 0..7 even for a negative step, and clamp keeps the
    // result within one byte.
    const int value = std::clamp(int(base) + WOBBLE[((step % 8) + 8) % 8], 0, 255);
    return {uint8_t(value)};
}

ItemDevice::ItemReply RfBoardModel::read(uint16_t id) {
    // The wobble clock starts at the first read, not at construction.
    if (!startSet_) {
        start_ = now();
        startSet_ = true;
    }
    ItemReply r;
    // Refusal is checked before the device type, so refusing item 1 hides the device type too.
    if (refuse_.count(id) != 0) {
        r.status = STATUS_BAD_VALUE;
        return r;
    }
    if (id == DEVICE_TYPE) {
        r.data = {deviceType_};
        return r;
    }
    const auto it = store_.find(id);
    if (it == store_.end()) {
        r.status = STATUS_UNKNOWN_ITEM;
        return r;
    }
    const BoardItem* item = findItem(id);
    // Only an RSSI id on a kind that has it gets the wobble, and an empty stored value is returned
    // as it is.
    if (item != nullptr && id >= CH1_RSSI && id <= CH3_RSSI && !it->second.empty() && hasItem(*item, kind_))
        r.data = rssiNow(id, it->second[0]);
    else
        r.data = it->second;
    return r;
}

ItemDevice::ItemReply RfBoardModel::write(uint16_t id, const Item& request) {
    ItemReply r;
    const BoardItem* item = findItem(id);
    // An id must be both in the store (or be DEVICE_TYPE) and in ITEMS. DEVICE_TYPE then fails the
    // writable check with STATUS_BAD_VALUE.
    const bool known = store_.count(id) != 0 || id == DEVICE_TYPE;
    if (!known || item == nullptr) {
        r.status = STATUS_UNKNOWN_ITEM;
        return r;
    }
    const size_t count = kv::serial::ItemDataSize(request);
    const std::vector<uint8_t> data(request.data.begin(), request.data.begin() + long(count));
    // The width must match exactly, and every width is at least 1, so data[0] exists for the
    // checks below.
    bool good = refuse_.count(id) == 0 && writableOn(*item, kind_) && count == widthOn(*item, kind_);
    if (good && item->maxValue >= 0) good = data[0] <= item->maxValue;
    // The rate must be one of the listed bytes, so the default 15 passes and 16 is refused.
    if (good && id == RATE) good = std::find(std::begin(RATE_VALUES), std::end(RATE_VALUES), data[0]) != std::end(RATE_VALUES);
    if (!good) {
        r.status = STATUS_BAD_VALUE;
        return r;
    }
    std::vector<uint8_t> kept = data;
    // The board's period timer counts 16 bits: a longer period is kept modulo 65536.
    if (id == CYCLE_PERIOD && shortPeriodTimer_) kept[0] = kept[1] = 0;
    store_[id] = kept;
    // The reply carries the bytes kept, so a host can see the truncated period.
    r.data = kept;
    return r;
}

std::string RfBoardModel::describe(const Frame& request) const {
    std::string line = request.command == CMD_READ ? "read" : request.command == CMD_WRITE ? "write" : "command " + std::to_string(request.command);
    line += ":";
    for (const Item& item : request.items) {
        const BoardItem* known = findItem(uint16_t(item.identifier));
        line += " ";
        // An id missing from ITEMS is printed as the decimal value of its low 16 bits.
        line += known != nullptr ? known->name : std::to_string(item.identifier & 0xFFFF);
        // Only writes show their data, as hex of the bytes the item carries.
        if (request.command == CMD_WRITE)
            line += "=" + hexText(std::vector<uint8_t>(item.data.begin(),
                                                        item.data.begin() + long(kv::serial::ItemDataSize(item))));
    }
    return line;
}

// The match is exact and case-sensitive, and kind is left untouched when false is returned.
bool parseRfBoardKind(const std::string& text, RfBoardKind& kind) {
    if (text == "receiver") {
        kind = RfBoardKind::Receiver;
        return true;
    }
    if (text == "transmitter") {
        kind = RfBoardKind::Transmitter;
        return true;
    }
    return false;
}

}  // namespace kv::sim
