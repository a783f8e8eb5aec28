/*
 * Simulates a programming box reached over item frames. Writes set the work mode and configuration
 * values, file-data items carry the firmware image block by block, and a check-value write
 * compares a CRC over that image. A start write (online) or a maximum-burn-count write (offline)
 * then begins the work, each requiring the step before it. After an online start, channel status
 * reads report progress that grows with the device clock according to each channel's plan. Every
 * handler goes through handle, which applies the refusal list, and runs under the base mutex_;
 * handlers leave fragments in notes_, which describe joins into the request's log line.
 */
#include "sim/pd/pd_box_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "common/image/crc16.h"
#include "common/serial/item_frame.h"

namespace kv::sim {

using kv::serial::CMD_FILE_DATA;
using kv::serial::CMD_READ;
using kv::serial::CMD_WRITE;

namespace {

// The box's own item table, written out here and not taken from the
// downloader's engine: a wrong identifier there must show as a refused item
// against this box, not be copied by it.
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
// Slots 0..13 answer at identifiers 0x0100..0x010D.
constexpr uint16_t ITEM_CHANNEL_STATUS = 0x0100;  // + slot 0..13
constexpr int STATUS_SLOTS = 14;

constexpr uint8_t WORK_MODE_ONLINE = 1;
constexpr uint8_t WORK_MODE_OFFLINE = 2;

// Channel states beyond the progress 0..99.
constexpr uint8_t CHANNEL_STATE_SUCCESS = 100;
constexpr uint8_t CHANNEL_STATE_FAILED = 101;
constexpr uint8_t CHANNEL_STATE_NOT_CONNECTED = 102;

// The percentage where a plain "stuck" channel stops.
constexpr int STUCK_DEFAULT = 50;

size_t dataSize(const ItemDevice::Item& item) { return kv::serial::ItemDataSize(item); }

// A value of exactly `width` data bytes, big-endian; nothing otherwise.
std::optional<uint32_t> valueOf(const ItemDevice::Item& item, size_t width) {
    // A wrong width is refused outright, so a 4-byte write to a one-byte item is a bad value
    // rather than truncated.
    if (dataSize(item) != width) return std::nullopt;
    return bigEndianValue(item.data.data(), width);
}

ItemDevice::ItemReply badValue() { return {STATUS_BAD_VALUE, {}}; }

// "0x", eight hex digits and the terminator fit the 16-byte buffer.
std::string hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

}  // namespace

// The part before '@' is the kind and the part after it a decimal percentage 1..99. ok and absent
// take no percentage, fail needs one and stuck may have one. "fail@40" gives Fail at 40 and
// "stuck" gives Stuck at STUCK_DEFAULT, while "ok@5" and "fail" are refused. Without '@', substr
// takes the whole text.
bool parseChannelPlan(const std::string& text, ChannelPlan& plan, std::string& error) {
    const size_t at = text.find('@');
    const std::string kind = text.substr(0, at);
    int value = -1;
    if (at != std::string::npos) {
        const std::string number = text.substr(at + 1);
        char* end = nullptr;
        const long v = std::strtol(number.c_str(), &end, 10);
        if (number.empty() || *end != '\0' || v < 1 || v > 99) {
            error = "a channel's percentage is 1..99: \"" + text + "\"";
            return false;
        }
        value = static_cast<int>(v);
    }
    if (kind == "ok" && value < 0) {
        plan = {ChannelPlan::Kind::Ok, 0};
    } else if (kind == "absent" && value < 0) {
        plan = {ChannelPlan::Kind::Absent, 0};
    } else if (kind == "fail" && value > 0) {
        plan = {ChannelPlan::Kind::Fail, value};
    } else if (kind == "stuck") {
        plan = {ChannelPlan::Kind::Stuck, value > 0 ? value : STUCK_DEFAULT};
    } else {
        error = "a channel is ok, fail@N, absent, stuck or stuck@N: \"" + text + "\"";
        return false;
    }
    return true;
}

// Splits on commas and parses each piece. An empty text, or an empty piece from a doubled or
// trailing comma, fails in parseChannelPlan. plans is cleared first and may hold the pieces parsed
// before a failure.
bool parseChannelPlans(const std::string& text, std::vector<ChannelPlan>& plans, std::string& error) {
    plans.clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        ChannelPlan plan;
        if (!parseChannelPlan(text.substr(start, comma - start), plan, error)) return false;
        plans.push_back(plan);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (plans.size() > STATUS_SLOTS) {
        error = "at most 14 channels";
        return false;
    }
    return true;
}

PdBoxModel::PdBoxModel(PdBoxOptions options) : options_(std::move(options)) {
    // A slot count beyond the 14 status items is cut to 14, so no handler lands past 0x010D.
    options_.slotCount = std::clamp(options_.slotCount, 0, STATUS_SLOTS);
    // A working copy: receiveBlock counts refusals down in it and leaves the options as given.
    blockRefusals_ = options_.refuseBlock;

    handle(CMD_READ, ITEM_DEVICE_TYPE, [this](const Item&) {
        note("identify: device type " + std::to_string(options_.deviceType));
        return ItemReply{kv::serial::STATUS_ACCEPTED, {options_.deviceType}};
    });
    // Only slots below slotCount get a handler; a read of a higher slot is answered as unknown by
    // the base table.
    for (int slot = 0; slot < options_.slotCount; ++slot) {
        handle(CMD_READ, static_cast<uint16_t>(ITEM_CHANNEL_STATUS + slot), [this, slot](const Item&) {
            return ItemReply{kv::serial::STATUS_ACCEPTED, {slotStateLocked(slot)}};
        });
    }

    // Values the box only keeps: a write of `width` bytes that `take` stores,
    // giving the log line, or refuses (nothing).
    using Take = std::function<std::optional<std::string>(uint32_t)>;
    // keep refuses when the width is wrong or take returns nothing. Otherwise the returned line
    // becomes a note and the item is accepted.
    const auto keep = [this](uint16_t id, size_t width, Take take) {
        handle(CMD_WRITE, id, [this, width, take](const Item& item) {
            const auto v = valueOf(item, width);
            const std::optional<std::string> line = v ? take(*v) : std::nullopt;
            if (!line) return badValue();
            note(*line);
            return ItemReply{};
        });
    };
    keep(ITEM_CONFIG_BYTE, 1, [this](uint32_t v) {
        stored_.configByte = static_cast<uint8_t>(v);
        return "configuration byte " + std::to_string(v);
    });
    keep(ITEM_CONFIG_WORD, 4, [this](uint32_t v) {
        stored_.configWord = v;
        // The word is logged as signed: 0xFFFFFFFF shows as -1.
        return "configuration word " + std::to_string(static_cast<int32_t>(v));
    });
    struct Flag {
        uint16_t id;
        std::optional<bool> Stored::*field;
        const char* name;
    };
    // Each flag writes through a pointer to a Stored member; values other than 0 and 1 are
    // refused.
    for (const Flag& f : {Flag{ITEM_ENCRYPTION, &Stored::encryption, "encryption"},
                          Flag{ITEM_TARGET_POWER, &Stored::targetPower, "target power"},
                          Flag{ITEM_ROLLING_CODE_ENABLE, &Stored::rollingCodeEnable, "rolling code"}}) {
        keep(f.id, 1, [this, f](uint32_t v) -> std::optional<std::string> {
            if (v > 1) return std::nullopt;
            stored_.*(f.field) = v == 1;
            return std::string(f.name) + (v == 1 ? " on" : " off");
        });
    }
    keep(ITEM_ROLLING_CODE_ADDRESS, 4, [this](uint32_t v) {
        stored_.rollingAddress = v;
        return "rolling code address " + hex32(v);
    });
    keep(ITEM_ROLLING_CODE_CONTENT, 4, [this](uint32_t v) {
        stored_.rollingContent = v;
        return "content " + hex32(v);
    });
    handle(CMD_WRITE, ITEM_WORK_MODE, [this](const Item& item) {
        const auto v = valueOf(item, 1);
        if (!v || (*v != WORK_MODE_ONLINE && *v != WORK_MODE_OFFLINE)) return badValue();
        // A new work mode begins a new download: the image starts again.
        stored_.workMode = static_cast<uint8_t>(*v);
        // started and maxBurnCount are cleared as well, so channel status falls back to 0 until
        // the next start after a new check.
        stored_.image.clear();
        stored_.blocks = 0;
        stored_.checkValue.reset();
        stored_.started = false;
        stored_.maxBurnCount.reset();
        note(*v == WORK_MODE_ONLINE ? "work mode online" : "work mode offline");
        return ItemReply{};
    });
    handle(CMD_WRITE, ITEM_CHECK_VALUE, [this](const Item& item) {
        if (dataSize(item) != 2) return badValue();
        // These two bytes are little-endian, unlike the other values: data 34 12 gives 0x1234.
        const uint16_t value = static_cast<uint16_t>(item.data[0] | item.data[1] << 8);
        const uint16_t crc = kv::image::Crc16X25(stored_.image.data(), stored_.image.size());
        char text[96];
        std::snprintf(text, sizeof text, "check value 0x%04X over %zu bytes: %s", value, stored_.image.size(),
                      value == crc ? "matches" : "differs");
        note(text);
        // The comparison is logged before the verdict. An empty image is refused even when the
        // value equals the CRC of no bytes.
        if (value != crc || stored_.image.empty()) return badValue();
        stored_.checkValue = value;
        return ItemReply{};
    });
    handle(CMD_WRITE, ITEM_START_DOWNLOAD, [this](const Item& item) {
        const auto v = valueOf(item, 1);
        // Start needs value 1, online mode and an accepted check value; startedAt_ becomes the
        // zero point of every channel's progress.
        if (!v || *v != 1 || stored_.workMode != WORK_MODE_ONLINE || !stored_.checkValue) {
            note("start refused (no checked firmware, or not online)");
            return badValue();
        }
        stored_.started = true;
        startedAt_ = now();
        note("start: channels running");
        return ItemReply{};
    });
    handle(CMD_WRITE, ITEM_MAX_BURN_COUNT, [this](const Item& item) {
        const auto v = valueOf(item, 4);
        // The offline counterpart of start: it needs offline mode and a checked image.
        if (!v || stored_.workMode != WORK_MODE_OFFLINE || !stored_.checkValue) {
            note("maximum burn count refused (no checked firmware, or not offline)");
            return badValue();
        }
        stored_.maxBurnCount = *v;
        note("maximum burn count " + std::to_string(*v));
        return ItemReply{};
    });
    // Every file-data item goes to receiveBlock, whatever its identifier, and receiveBlock reads
    // the identifier as the block number.
    onOther(CMD_FILE_DATA, [this](const Item& item) { return receiveBlock(item); });
}

// The refusal list is consulted on every call, so a refused item never reaches its handler and
// changes no state.
void PdBoxModel::handle(uint8_t command, uint16_t identifier, ItemHandler handler) {
    // An item the box was told to refuse is refused before anything is stored.
    on(command, identifier, [this, identifier, handler = std::move(handler)](const Item& item) {
        if (options_.refuse.count(identifier) == 0) return handler(item);
        note("item " + std::to_string(identifier) + " refused");
        return badValue();
    });
}

void PdBoxModel::note(std::string text) const { notes_.push_back(std::move(text)); }

// Blocks come in order: block 1 starts the image, each next number (8 or 16
// bits wide, so compared modulo 256) adds a block, the last number again
// replaces the last block (its reply was lost and the tool sent it again).
ItemDevice::ItemReply PdBoxModel::receiveBlock(const Item& item) {
    // A refusal count above 0 is used up one per attempt, a negative count refuses that block
    // every time, and 0 lets it through. With a count of 2, the block is refused twice and taken
    // on the third sending.
    const uint16_t number = static_cast<uint16_t>(item.identifier);
    const size_t size = dataSize(item);
    const auto refusal = blockRefusals_.find(number);
    if (refusal != blockRefusals_.end() && refusal->second != 0) {
        if (refusal->second > 0) --refusal->second;
        note("block " + std::to_string(number) + " refused");
        return badValue();
    }
    // Only the low byte is compared, so after block 255 both 256 and 0 count as next.
    const bool next = stored_.blocks > 0 && (number & 0xFF) == ((lastBlock_ + 1) & 0xFF);
    const bool again = stored_.blocks > 0 && number == lastBlock_;
    // Checked before any state change, so an empty block leaves the image as it was.
    if (size == 0) {
        note("block " + std::to_string(number) + " without data refused");
        return badValue();
    }
    if (again) {
        // Drops the previous copy of the last block before its data is appended again, so a resent
        // block is not counted twice.
        stored_.image.resize(stored_.image.size() - lastBlockSize_);
        --stored_.blocks;
    } else if (!next) {
        // Block 1, when it is neither next nor again, restarts the image; any other number is out
        // of order.
        if (number != 1) {
            note("block " + std::to_string(number) + " out of order refused");
            return badValue();
        }
        stored_.image.clear();
        stored_.blocks = 0;
    }
    stored_.image.insert(stored_.image.end(), item.data.begin(), item.data.begin() + static_cast<long>(size));
    ++stored_.blocks;
    // Any new block voids an earlier check value, so start again needs a matching check write.
    stored_.checkValue.reset();
    lastBlock_ = number;
    lastBlockSize_ = size;
    note("block " + std::to_string(number) + ": " + std::to_string(size) + " bytes" + (again ? " again" : "") +
         " (" + std::to_string(stored_.image.size()) + " in all)");
    return ItemReply{};
}

// A slot beyond the plan list uses a default ChannelPlan. Absent channels report not connected
// even before start, and all others report 0 until started. The level is the seconds since start
// times speed, floored and at least 1: with speed 10, 4.5 s gives 45. Ok turns into success from
// 100, fail@40 into failed from 40, and stuck@50 stays at 50.
uint8_t PdBoxModel::slotStateLocked(int slot) const {
    const ChannelPlan plan =
        slot < static_cast<int>(options_.channels.size()) ? options_.channels[static_cast<size_t>(slot)] : ChannelPlan{};
    if (plan.kind == ChannelPlan::Kind::Absent) return CHANNEL_STATE_NOT_CONNECTED;
    if (!stored_.started) return 0;
    const double seconds = std::chrono::duration<double>(now() - startedAt_).count();
    const int level = std::max(1, static_cast<int>(std::floor(seconds * options_.speed)));
    switch (plan.kind) {
    case ChannelPlan::Kind::Ok: return level >= 100 ? CHANNEL_STATE_SUCCESS : static_cast<uint8_t>(level);
    case ChannelPlan::Kind::Fail: return level >= plan.at ? CHANNEL_STATE_FAILED : static_cast<uint8_t>(level);
    case ChannelPlan::Kind::Stuck: return static_cast<uint8_t>(std::min(level, plan.at));
    case ChannelPlan::Kind::Absent: break;
    }
    return CHANNEL_STATE_NOT_CONNECTED;
}

uint8_t PdBoxModel::slotState(int slot) const {
    // The locking form for outside callers; handlers and describe already hold mutex_ and use
    // slotStateLocked.
    std::lock_guard lock(mutex_);
    return slotStateLocked(slot);
}

PdBoxModel::Stored PdBoxModel::stored() const {
    std::lock_guard lock(mutex_);
    return stored_;
}

// Notes are cleared before the handlers run, so a request's line holds only its own notes even
// when describe was not called for the previous request.
std::optional<ItemDevice::Frame> PdBoxModel::answer(const Frame& request) {
    notes_.clear();  // a quiet device never asks for its log lines
    return ItemDevice::answer(request);
}

// A read whose first item is a channel status gets "status:" and each item's slot state, with "-"
// for an identifier outside the configured slots; a read of 0x0100 and 0x0101 at 45 and not
// connected gives "status: 45 102". Notes follow, joined by ", ", and a request with neither gets
// the base line.
std::string PdBoxModel::describe(const Frame& request) const {
    std::string line;
    if (request.command == CMD_READ && !request.items.empty() &&
        (request.items.front().identifier & 0xFFFF) >= ITEM_CHANNEL_STATUS) {
        line = "status:";
        for (const Item& item : request.items) {
            const int slot = static_cast<int>((item.identifier & 0xFFFF) - ITEM_CHANNEL_STATUS);
            line += slot >= 0 && slot < options_.slotCount ? " " + std::to_string(slotStateLocked(slot)) : " -";
        }
    }
    for (const std::string& n : notes_) line += (line.empty() ? "" : ", ") + n;
    // Clearing after use keeps these notes out of the next request's line.
    notes_.clear();
    if (line.empty()) line = ItemDevice::describe(request);
    return line;
}

}  // namespace kv::sim
