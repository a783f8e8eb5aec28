/*
 * Connects kv-sim's item-frame subcommands to ItemDevice. The reply-habit options are declared as
 * raw texts and turned into ReplyHabits through parseReplyHabits, and the configured device is
 * handed to the shared serving routine. Parse failures become CLI::ValidationError, so CLI11
 * reports them like any other command-line error.
 */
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
    // The range check caps the delay at 60 s here; parseReplyHabits itself only checks that it is
    // not negative.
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

void addItemDeviceOptions(CLI::App& sub, ItemDeviceOptions& options) {
    addReplyHabitOptions(sub, options.habits);
    addSharedOptions(sub, options.shared);
}

// A repeated identifier keeps the value given last.
std::map<uint16_t, std::vector<uint8_t>> itemsOrThrow(const std::vector<std::string>& texts, const char* option) {
    std::map<uint16_t, std::vector<uint8_t>> items;
    for (const std::string& text : texts) {
        uint16_t id = 0;
        std::vector<uint8_t> data;
        std::string error;
        if (!parseItemArgument(text, id, data, error)) throw CLI::ValidationError(option, error);
        items[id] = std::move(data);
    }
    return items;
}

// The habits and the log are set before serving, because serveDeviceOrThrow takes ownership of the
// model.
void serveItemDeviceOrThrow(std::unique_ptr<ItemDevice> model, const ItemDeviceOptions& options, bool logRequests,
                            const std::string& description) {
    model->setReplyHabits(replyHabitsOrThrow(options.habits));
    if (logRequests && !options.shared.quiet) model->setLog([](const std::string& line) { logLine(line); });
    serveDeviceOrThrow(std::move(model), options.shared, description);
}

}  // namespace kv::sim
