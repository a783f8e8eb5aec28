#include "sim/itemdev/item_device_cli.h"

#include <CLI/CLI.hpp>

namespace kv::sim {

void addReplyHabitOptions(CLI::App& sub, ReplyHabitTexts& texts) {
    sub.add_option("--reply-command", texts.command,
                   "answer requests of command REQ with command byte REPLY: REQ=REPLY, e.g. 2=0x82 (repeatable)");
    sub.add_option("--reply-id", texts.identifier,
                   "every reply item to a request of command CMD carries identifier ID: CMD=ID, e.g. 3=0 "
                   "(repeatable)");
    sub.add_flag("--echo", texts.echo, "give back each request as it was sent before the reply (half-duplex line)");
    sub.add_option("--reply-delay", texts.replyDelayMs, "milliseconds the device takes to answer")
        ->check(CLI::Range(0, 60000))
        ->capture_default_str();
    sub.add_option("--no-answer", texts.noAnswer,
                   "stay silent to every request carrying this item: ID or CMD:ID, e.g. 27 or 3:2 (repeatable)");
}

ReplyHabits replyHabitsOrThrow(const ReplyHabitTexts& texts) {
    ReplyHabits habits;
    std::string error;
    if (!parseReplyHabits(texts, habits, error)) throw CLI::ValidationError("reply habits", error);
    return habits;
}

}  // namespace kv::sim
