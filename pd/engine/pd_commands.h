// The downloader box's commands: each builds one request, runs one transaction
// (three attempts, trying even on a closed port) and judges the reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/serial/item_frame.h"
#include "common/serial/item_link.h"
#include "pd/engine/pd_items.h"

namespace kv::pd {

using kv::serial::ItemLink;
using kv::serial::S_ProtocolFrameDef;

// The request every command sends (for tests and the simulator's checks).
S_ProtocolFrameDef ValueRequest(uint16_t identifier, uint32_t value);

// The single-identifier rule: false to start with; along the reply items a
// refused item sets false, an accepted item with the identifier sets true,
// other items change nothing.
bool SingleIdentifierAccepted(const S_ProtocolFrameDef& reply, uint16_t identifier);

// True when some reply item is accepted, has identifier 1 and the first data
// byte DEVICE_DOWNLOADER.
bool IdentifyDownloader(ItemLink& link);
// The device type the reply's first accepted device-type item reports, or
// nothing (failed transaction, refused, no data). For showing, not judging.
std::optional<uint8_t> QueryDeviceType(ItemLink& link);

// The configuration file's values: the leading decimal integer of line 1 (its
// low 8 bits) and of line 2 (a signed 32-bit value). A file of one line has no
// word, an empty file neither.
struct ConfigValues {
    std::optional<uint8_t> configByte;
    std::optional<uint32_t> configWord;
};
// Reads the file (line ends removed, further lines ignored); nothing when it
// does not exist or cannot be opened.
std::optional<ConfigValues> ReadConfigFile(const std::string& path);
// The same over the file's text.
ConfigValues ParseConfigText(const std::string& text);
// The leading decimal integer of a line: blanks skipped, an optional sign,
// digits up to the first other character; no digits give 0; a value beyond
// 32 bits is clamped to the signed 32-bit range.
int32_t LeadingDecimal(const std::string& line);
// The request SendConfiguration sends for these values.
S_ProtocolFrameDef ConfigurationRequest(const ConfigValues& values);

// Sends the file's values in one request. False, with nothing sent, when the
// file cannot be read; else true when the last reply item is accepted.
bool SendConfiguration(ItemLink& link, const std::string& path);

// How the box answered an option: the run does not judge a refusal, but a box
// that does not answer at all is gone.
enum class OptionReply { Accepted, Refused, NoAnswer };

// One byte, 1 on and 0 off; Accepted when the single-identifier rule holds.
OptionReply SetEncryption(ItemLink& link, bool on);
OptionReply SetTargetPower(ItemLink& link, bool on);
OptionReply SetRollingCodeEnable(ItemLink& link, bool on);
// Address, then content, in one request; Accepted when both items are.
OptionReply SetRollingCode(ItemLink& link, uint32_t address, uint32_t content);

// Judged by the single-identifier rule.
bool SetWorkMode(ItemLink& link, uint8_t mode);
bool StartDownload(ItemLink& link);
bool SetMaxBurnCount(ItemLink& link, uint32_t count);
// Stores the value as the link record's check value first, then sends it low
// byte first.
bool SetCheckValue(ItemLink& link, DownloaderLink& downloader, uint16_t value);

// The query of the fourteen status slots (a 75-byte frame).
S_ProtocolFrameDef ChannelStatusRequest();
// Leaves the reply in `reply` (empty when the transaction failed). True when
// at least one reply item is accepted.
bool QueryChannelStatus(ItemLink& link, S_ProtocolFrameDef& reply);

// Sets the progress to 30 plus each accepted slot's share (5 when finished,
// state / 20 while not) and gives true when no accepted slot is below 100.
// Sends nothing. Items without a state byte are skipped.
bool EvaluateChannelStatus(const S_ProtocolFrameDef& reply, DownloaderLink& downloader);

}  // namespace kv::pd
