/*
 * Adds the "item" subcommand, whose --item texts and device options are kept in a Settings object
 * shared with the callback, because CLI11 fills them during parsing and the callback runs later.
 * The callback turns the texts into an ItemMap and serves an ItemModel until it is stopped.
 */
#include <CLI/CLI.hpp>
#include <memory>

#include "sim/item/item_model.h"
#include "sim/itemdev/item_device_cli.h"
#include "sim/harness/sim_cli.h"

namespace kv::sim {

void registerItemCommand(CLI::App& app) {
    struct Settings {
        std::vector<std::string> items;
        ItemDeviceOptions device;
    };
    auto settings = std::make_shared<Settings>();
    CLI::App* sub = app.add_subcommand("item", "a simple item-frame device (0xBB ... 0x55 frames)");
    sub->add_option("--item", settings->items,
                    "a stored item as ID=HEXBYTES (repeatable; default 1=01)");
    addItemDeviceOptions(*sub, settings->device);
    sub->callback([settings] {
        ItemModel::ItemMap items = itemsOrThrow(settings->items, "--item");
        // No --item at all falls back to item 1 with the single byte 01, the model's default.
        if (items.empty()) items[1] = {0x01};
        serveItemDeviceOrThrow(std::make_unique<ItemModel>(std::move(items)), settings->device, false,
                               "simulated item-frame device");
    });
}

}  // namespace kv::sim
