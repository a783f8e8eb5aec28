#include <CLI/CLI.hpp>
#include <memory>

#include "sim/rf/rf_board_model.h"
#include "sim/itemdev/item_device_cli.h"
#include "sim/harness/sim_cli.h"

namespace kv::sim {

void registerRfCommand(CLI::App& app) {
    struct Settings {
        std::string type = "receiver";
        int deviceType = -1;
        std::vector<std::string> sets;
        std::vector<std::string> refuse;
        ReplyHabitTexts habits;
        SimCliOptions shared;
    };
    auto settings = std::make_shared<Settings>();
    CLI::App* sub = app.add_subcommand("rf", "a KV3040 RF board, transmitter or receiver (item frames)");
    sub->add_option("--type", settings->type, "receiver or transmitter")
        ->check(CLI::IsMember({"receiver", "transmitter"}))
        ->capture_default_str();
    sub->add_option("--device-type", settings->deviceType,
                    "the device type the board reports (default 3 transmitter, 4 receiver)")
        ->check(CLI::Range(0, 255));
    sub->add_option("--set", settings->sets, "a stored setting as ID=HEXBYTES, e.g. 27=1F (repeatable)");
    sub->add_option("--refuse", settings->refuse, "an item the board refuses with status 2 (repeatable)");
    addReplyHabitOptions(*sub, settings->habits);
    addSharedOptions(*sub, settings->shared);
    sub->callback([settings] {
        RfBoardOptions options;
        parseRfBoardKind(settings->type, options.kind);
        options.deviceType = settings->deviceType;
        for (const std::string& text : settings->sets) {
            uint16_t id = 0;
            std::vector<uint8_t> data;
            std::string error;
            if (!parseItemArgument(text, id, data, error)) throw CLI::ValidationError("--set", error);
            options.set[id] = std::move(data);
        }
        for (const std::string& text : settings->refuse) {
            uint16_t id = 0;
            std::vector<uint8_t> data;
            std::string error;
            if (!parseItemArgument(text + "=", id, data, error)) throw CLI::ValidationError("--refuse", error);
            options.refuse.insert(id);
        }
        const std::string description = "simulated KV3040 RF " + settings->type;
        auto model = std::make_unique<RfBoardModel>(std::move(options));
        model->setReplyHabits(replyHabitsOrThrow(settings->habits));
        if (!settings->shared.quiet) model->setLog([](const std::string& line) { logLine(line); });
        serveDeviceOrThrow(std::move(model), settings->shared, description);
    });
}

}  // namespace kv::sim
