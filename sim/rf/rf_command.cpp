/*
 * Adds the "rf" subcommand to a CLI11 app and turns its options into an RfBoardModel served as an
 * item device. The options are parsed into a Settings object held by a shared_ptr, so the option
 * bindings and the callback can use it after registerRfCommand returns. The callback runs only
 * after parsing, so it sees the final values.
 */
#include <CLI/CLI.hpp>
#include <memory>

#include "sim/rf/rf_board_model.h"
#include "sim/itemdev/item_device_cli.h"
#include "sim/harness/sim_cli.h"

namespace kv::sim {

void registerRfCommand(CLI::App& app) {
    struct Settings {
        std::string type = "receiver";
        // -1 means no --device-type was given, and the board reports its kind's own type.
        int deviceType = -1;
        std::vector<std::string> sets;
        std::vector<std::string> refuse;
        ItemDeviceOptions device;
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
    addItemDeviceOptions(*sub, settings->device);
    sub->callback([settings] {
        RfBoardOptions options;
        parseRfBoardKind(settings->type, options.kind);
        options.deviceType = settings->deviceType;
        options.set = itemsOrThrow(settings->sets, "--set");
        for (const std::string& text : settings->refuse) {
            uint16_t id = 0;
            std::vector<uint8_t> data;
            std::string error;
            // --refuse takes only an ID. The "=" is appended so the ID parses as an item with
            // empty data, for example "32" becomes "32=" and gives id 32. The data is discarded.
            if (!parseItemArgument(text + "=", id, data, error)) throw CLI::ValidationError("--refuse", error);
            options.refuse.insert(id);
        }
        const std::string description = "simulated KV3040 RF " + settings->type;
        serveItemDeviceOrThrow(std::make_unique<RfBoardModel>(std::move(options)), settings->device, true, description);
    });
}

}  // namespace kv::sim
