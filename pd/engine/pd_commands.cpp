/*
 * Builds the downloader box's request frames from the item table, runs each through one
 * transaction with RunTransaction, and turns the reply into a bool, an optional value or an
 * OptionReply. Every command goes through Exchange, so every command uses the TryAnyway
 * closed-port policy. Value items are encoded by the table's width and byte order in AppendValue.
 * The channel-status pair is used in order: QueryChannelStatus fills a reply, and
 * EvaluateChannelStatus turns that reply into the link record's progress without sending anything.
 */
#include "pd/engine/pd_commands.h"

#include <climits>
#include <fstream>
#include <sstream>

#include "common/serial/transaction.h"

namespace kv::pd {

using kv::serial::AppendItem;
using kv::serial::AppendQueryItem;
using kv::serial::MakeRequest;
using kv::serial::RunTransaction;
using kv::serial::S_ProtocolDataDef;
using kv::serial::STATUS_ACCEPTED;

namespace {

// An identifier with no row, or a row of width 0, gets a query item and the value is dropped.
// Otherwise the value travels in the row's width and order: ITEM_CHECK_VALUE (width 2,
// little-endian) with 0x1234 sends 0x34 0x12.
void AppendValue(S_ProtocolFrameDef& frame, uint16_t identifier, uint32_t value) {
    const ItemRow* row = FindItemRow(identifier);
    if (row == nullptr || row->width == 0) {
        AppendQueryItem(frame, identifier);
        return;
    }
    const std::array<uint8_t, 4> bytes = ItemValueBytes(*row, value);
    AppendItem(frame, identifier, bytes.data(), row->width);
}

// The single place where the closed-port policy is chosen for every command in this file.
bool Exchange(ItemLink& link, const S_ProtocolFrameDef& request, S_ProtocolFrameDef& reply) {
    return RunTransaction(link, request, reply, kv::serial::ClosedPortPolicy::TryAnyway);
}

// False both when the transaction fails and when the reply breaks the single-identifier rule.
bool SendSingle(ItemLink& link, uint16_t identifier, uint32_t value) {
    S_ProtocolFrameDef reply;
    if (!Exchange(link, ValueRequest(identifier, value), reply)) return false;
    return SingleIdentifierAccepted(reply, identifier);
}

}  // namespace

S_ProtocolFrameDef ValueRequest(uint16_t identifier, uint32_t value) {
    const ItemRow* row = FindItemRow(identifier);
    // The command comes from the item's row, and CMD_WRITE is used for identifiers without one.
    S_ProtocolFrameDef frame = MakeRequest(row != nullptr ? row->command : kv::serial::CMD_WRITE);
    AppendValue(frame, identifier, value);
    return frame;
}

// The last deciding item wins, and only the low 16 bits of the identifier are compared. The reply
// [accepted 3, refused 9] gives false for 3, while [refused 9, accepted 3] gives true. An empty
// reply gives false.
bool SingleIdentifierAccepted(const S_ProtocolFrameDef& reply, uint16_t identifier) {
    bool accepted = false;
    for (const S_ProtocolDataDef& item : reply.items) {
        if (item.status != STATUS_ACCEPTED) accepted = false;
        else if ((item.identifier & 0xFFFF) == identifier) accepted = true;
    }
    return accepted;
}

// ITEM_DEVICE_TYPE has width 0, so the 0 is not sent and the request is a CMD_READ query. Any one
// matching item is enough.
bool IdentifyDownloader(ItemLink& link) {
    S_ProtocolFrameDef reply;
    if (!Exchange(link, ValueRequest(ITEM_DEVICE_TYPE, 0), reply)) return false;
    for (const S_ProtocolDataDef& item : reply.items) {
        if (item.status == STATUS_ACCEPTED && (item.identifier & 0xFFFF) == ITEM_DEVICE_TYPE &&
            kv::serial::ItemDataSize(item) >= 1 && item.data[0] == DEVICE_DOWNLOADER)
            return true;
    }
    return false;
}

// Returns the first accepted device-type byte whatever its value, unlike IdentifyDownloader.
std::optional<uint8_t> QueryDeviceType(ItemLink& link) {
    S_ProtocolFrameDef reply;
    if (!Exchange(link, ValueRequest(ITEM_DEVICE_TYPE, 0), reply)) return std::nullopt;
    for (const S_ProtocolDataDef& item : reply.items) {
        if (item.status == STATUS_ACCEPTED && (item.identifier & 0xFFFF) == ITEM_DEVICE_TYPE &&
            kv::serial::ItemDataSize(item) >= 1)
            return item.data[0];
    }
    return std::nullopt;
}

// Only space, tab, vertical tab and form feed are skipped; a line starting with a CR or newline
// gives 0.
int32_t LeadingDecimal(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\v' || line[i] == '\f')) ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
        negative = line[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        value = value * 10 + (line[i] - '0');
        // Saturating at 2^31 keeps the int64 from overflowing on long digit runs and still lets
        // "-2147483648" reach INT32_MIN exactly.
        if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    // A positive 2^31 becomes INT32_MAX, so "99999999999" gives 2147483647 and "-99999999999"
    // gives INT32_MIN.
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    return static_cast<int32_t>(value);
}

ConfigValues ParseConfigText(const std::string& text) {
    ConfigValues values;
    std::istringstream in(text);
    std::string line;
    // Only the first two lines are read. A line without digits still sets its value, to 0, while
    // an empty text sets neither value.
    for (int n = 0; n < 2 && std::getline(in, line); ++n) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const int32_t v = LeadingDecimal(line);
        // Only the low 8 bits are kept: "300" gives 44, and "-1" gives 255.
        if (n == 0) values.configByte = static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFF);
        else values.configWord = static_cast<uint32_t>(v);
    }
    return values;
}

std::optional<ConfigValues> ReadConfigFile(const std::string& path) {
    // Opened in binary mode, so a CR before each newline stays in the text; ParseConfigText strips
    // it.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ParseConfigText(text.str());
}

S_ProtocolFrameDef ConfigurationRequest(const ConfigValues& values) {
    S_ProtocolFrameDef frame = MakeRequest(kv::serial::CMD_WRITE);
    // Only present values are appended, so an empty file yields a write request with no items.
    if (values.configByte) AppendValue(frame, ITEM_CONFIG_BYTE, *values.configByte);
    if (values.configWord) AppendValue(frame, ITEM_CONFIG_WORD, *values.configWord);
    return frame;
}

bool SendConfiguration(ItemLink& link, const std::string& path) {
    const std::optional<ConfigValues> values = ReadConfigFile(path);
    if (!values) return false;
    S_ProtocolFrameDef reply;
    if (!Exchange(link, ConfigurationRequest(*values), reply)) return false;
    // Only the last reply item is judged, so an earlier refused item does not fail the call. An
    // empty reply gives false.
    return !reply.items.empty() && reply.items.back().status == STATUS_ACCEPTED;
}

namespace {

OptionReply SendOption(ItemLink& link, uint16_t identifier, bool on) {
    S_ProtocolFrameDef reply;
    // A failed transaction is NoAnswer. A reply that breaks the single-identifier rule is Refused.
    if (!Exchange(link, ValueRequest(identifier, on ? 1 : 0), reply)) return OptionReply::NoAnswer;
    return SingleIdentifierAccepted(reply, identifier) ? OptionReply::Accepted : OptionReply::Refused;
}

}  // namespace

OptionReply SetEncryption(ItemLink& link, bool on) { return SendOption(link, ITEM_ENCRYPTION, on); }
OptionReply SetTargetPower(ItemLink& link, bool on) { return SendOption(link, ITEM_TARGET_POWER, on); }
OptionReply SetRollingCodeEnable(ItemLink& link, bool on) { return SendOption(link, ITEM_ROLLING_CODE_ENABLE, on); }

// Both items are 4 bytes big-endian. Every reply item must be accepted, whatever its identifier,
// and an empty reply counts as Refused.
OptionReply SetRollingCode(ItemLink& link, uint32_t address, uint32_t content) {
    S_ProtocolFrameDef request = MakeRequest(kv::serial::CMD_WRITE);
    AppendValue(request, ITEM_ROLLING_CODE_ADDRESS, address);
    AppendValue(request, ITEM_ROLLING_CODE_CONTENT, content);
    S_ProtocolFrameDef reply;
    if (!Exchange(link, request, reply)) return OptionReply::NoAnswer;
    bool accepted = !reply.items.empty();
    for (const S_ProtocolDataDef& item : reply.items)
        if (item.status != STATUS_ACCEPTED) accepted = false;
    return accepted ? OptionReply::Accepted : OptionReply::Refused;
}

bool SetWorkMode(ItemLink& link, uint8_t mode) { return SendSingle(link, ITEM_WORK_MODE, mode); }
bool StartDownload(ItemLink& link) { return SendSingle(link, ITEM_START_DOWNLOAD, 1); }
bool SetMaxBurnCount(ItemLink& link, uint32_t count) { return SendSingle(link, ITEM_MAX_BURN_COUNT, count); }

bool SetCheckValue(ItemLink& link, DownloaderLink& downloader, uint16_t value) {
    // The value is stored before sending, so the record holds it even when the box refuses it or
    // does not answer.
    downloader.checkValue.store(value);
    return SendSingle(link, ITEM_CHECK_VALUE, value);
}

S_ProtocolFrameDef ChannelStatusRequest() {
    S_ProtocolFrameDef frame = MakeRequest(kv::serial::CMD_READ);
    // Queries the identifiers 0x0100 through 0x010D under CMD_READ.
    for (int slot = 0; slot < STATUS_SLOTS; ++slot) AppendQueryItem(frame, ITEM_CHANNEL_STATUS + slot);
    return frame;
}

// The reply is left in `reply` whatever the outcome; the caller must check the return value before
// trusting it.
bool QueryChannelStatus(ItemLink& link, S_ProtocolFrameDef& reply) {
    if (!Exchange(link, ChannelStatusRequest(), reply)) return false;
    for (const S_ProtocolDataDef& item : reply.items)
        if (item.status == STATUS_ACCEPTED) return true;
    return false;
}

// Every state of 100 or more adds 5 and counts as finished, which includes failed (101) and not
// connected (102). Lower states add state / 20, so states 1 to 19 add nothing. Fourteen finished
// slots give 30 + 14 × 5 = 100. Twelve finished slots and two at 50 give 30 + 60 + 4 = 94, and
// finished is false. A reply without an accepted state item gives 30 and true.
bool EvaluateChannelStatus(const S_ProtocolFrameDef& reply, DownloaderLink& downloader) {
    int progress = 30;
    bool finished = true;
    for (const S_ProtocolDataDef& item : reply.items) {
        const std::optional<uint8_t> state = ChannelStateOfItem(item);
        if (!state) continue;
        if (*state >= CHANNEL_STATE_SUCCESS) {
            progress += 5;
        } else {
            progress += *state / 20;
            finished = false;
        }
    }
    downloader.progress.store(progress < 100 ? progress : 100);  // a box with more slots than asked for
    return finished;
}

}  // namespace kv::pd
