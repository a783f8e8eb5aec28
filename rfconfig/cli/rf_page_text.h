// A settings page as the command line shows and changes it: one line per
// control in the window's order, the --json object with the raw bytes the
// board reported, the assignments of `write` checked and put onto the page's
// state, and the write request that changes only what was named.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "common/serial/item_frame.h"
#include "rfconfig/cli/rf_cli_args.h"
#include "rfconfig/engine/rf_engine.h"
#include "rfconfig/engine/rf_pages.h"

namespace kv::rf::cli {

// "label: shown" lines, each ending "\n". Lists show their entry, check
// boxes on or off, edits their texts (several joined by commas); a control
// that no reply has set shows nothing.
std::string PageText(const PageSettings& state);

// {"ok", "result", "message", "device", key: value ..., "raw": {...}}: lists their
// entry text, check boxes true or false, edits their text, several edits
// (and the three RSSI edits) an array of texts; a list or check box that no
// reply has set is null. "raw" holds the data of every item in `raw` as hex
// ("rate": "0A"), keyed by the item's name (RawKey). `result` is the kind's
// name ("ok" when ok); `message` empty: null.
nlohmann::ordered_json PageJson(const PageSettings& state, const std::vector<RawValue>& raw = {},
                                const std::string& result = "ok", const std::string& message = {});
// The object of a command that shows no page: ok when `result` is "ok".
nlohmann::ordered_json OutcomeJson(const std::string& result, const std::string& message);

// The key of an item in "raw" and in profiles: its name in lower case
// without "ITEM_" ("cycle_period", "ch1_rssi"); the setting's key where a
// page shows it.
std::string RawKey(uint16_t item);
// The item of a raw key, or nothing.
std::optional<uint16_t> ItemOfRawKey(const std::string& key);

// The page as the board confirmed it: a fresh page with the data of every
// reported item put onto it.
PageSettings ConfirmedPage(RfBoard board, const std::vector<RawValue>& reported);

// An assignment onto this page: a list index by entry text or index, a
// check state, edit texts read as strictly as the window's validators (a
// profile's empty edit text leaves that edit alone). False with the reason
// (a key the board does not have, a read-only setting, a value that is not
// an entry, too many texts, a text that does not read). Read-only settings
// of a profile are skipped.
bool ApplyAssignment(const Assignment& change, PageSettings& state, std::string& error);

// Whether a key names a setting of either board, and whether a text is a
// value that setting can take on at least one board.
bool CheckAssignment(const Assignment& change, std::string& error);

// What `write` sends: every writable item of the page in request order.
// The items the changes name carry the changes (raw bytes as they are, a
// partial list of edits over the reported bytes); every other item carries
// the bytes the board reported, unchanged. False, with the items that were
// neither named whole nor reported in `missing`, or with an error.
bool WriteValues(RfBoard board, const std::vector<RawValue>& reported, const std::vector<Assignment>& changes,
                 std::vector<RawValue>& values, std::vector<uint16_t>& missing, std::string& error);
// Those values as a write request.
kv::serial::S_ProtocolFrameDef WriteRequestOf(const std::vector<RawValue>& values);

}  // namespace kv::rf::cli
