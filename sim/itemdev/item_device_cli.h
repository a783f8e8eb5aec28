// The reply-habit options every item-frame subcommand of kv-sim shares.
#pragma once

#include "sim/itemdev/item_device.h"

namespace CLI {
class App;
}

namespace kv::sim {

// Adds --reply-command, --reply-id, --echo, --reply-delay and --no-answer.
void addReplyHabitOptions(CLI::App& sub, ReplyHabitTexts& texts);

// The habits the texts name; throws CLI::ValidationError on a bad one.
ReplyHabits replyHabitsOrThrow(const ReplyHabitTexts& texts);

}  // namespace kv::sim
