// A settings page as the command line shows and changes it: one line per
// control in the window's order, the --json object, and the assignments of
// `write` put onto the page's state.
#pragma once

#include <string>
#include <vector>

#include "json.h"
#include "rf_cli_args.h"
#include "rf_pages.h"

namespace kv::rf::cli {

// "label: shown" lines, each ending "\n". Lists show their entry (nothing
// when none is selected), check boxes on or off, edits their texts
// (several joined by commas).
std::string PageText(const PageSettings& state);

// {"device": ..., key: value, ...}: lists their entry text or null, check
// boxes true or false, edits their text, several edits (and the three RSSI
// edits) an array of texts.
kv::cli::Json PageJson(const PageSettings& state);

// The value text of an assignment as a list index, a check state, ... on
// this page. False with the reason (a key the board does not have, a
// read-only setting, a value that is not an entry, too many texts). Read-only
// settings of a profile are skipped.
bool ApplyAssignment(const Assignment& change, PageSettings& state, std::string& error);

// Whether a key names a setting of either board, and whether a text is a
// value that setting can take on at least one board.
bool CheckAssignment(const Assignment& change, std::string& error);

}  // namespace kv::rf::cli
