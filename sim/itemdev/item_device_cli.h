// What every item-frame subcommand of kv-sim (item, pd, rf) shares: the
// reply-habit options, kv-sim's own options, stored items given as ID=HEX,
// and serving the device.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/harness/sim_cli.h"
#include "sim/itemdev/item_device.h"

namespace CLI {
class App;
}

namespace kv::sim {

// Adds --reply-command, --reply-id, --echo, --reply-delay and --no-answer.
void addReplyHabitOptions(CLI::App& sub, ReplyHabitTexts& texts);

// The habits the texts name; throws CLI::ValidationError on a bad one.
ReplyHabits replyHabitsOrThrow(const ReplyHabitTexts& texts);

// The reply habits and kv-sim's own options (--fault, --pace, --name, --quiet).
struct ItemDeviceOptions {
    ReplyHabitTexts habits;
    SimCliOptions shared;
};
void addItemDeviceOptions(CLI::App& sub, ItemDeviceOptions& options);

// Items given as ID=HEXBYTES; throws CLI::ValidationError naming `option` on a bad one.
std::map<uint16_t, std::vector<uint8_t>> itemsOrThrow(const std::vector<std::string>& texts, const char* option);

// For a subcommand callback: the device with the habits the options name, its
// request lines logged (unless --quiet) where `logRequests`, served until a
// signal (see serveDeviceOrThrow).
void serveItemDeviceOrThrow(std::unique_ptr<ItemDevice> model, const ItemDeviceOptions& options, bool logRequests,
                            const std::string& description);

}  // namespace kv::sim
