#include <CLI/CLI.hpp>
#include <memory>

#include "sim/item/item_model.h"
#include "sim/itemdev/item_device_cli.h"
#include "sim/harness/sim_cli.h"

namespace kv::sim {

void registerItemCommand(CLI::App& app) {
    struct Settings {
        std::vector<std::string> items;
        ReplyHabitTexts habits;
        SimCliOptions shared;
    };
    auto settings = std::make_shared<Settings>();
    CLI::App* sub = app.add_subcommand("item", "a simple item-frame device (0xBB ... 0x55 frames)");
    sub->add_option("--item", settings->items,
                    "a stored item as ID=HEXBYTES (repeatable; default 1=01)");
    addReplyHabitOptions(*sub, settings->habits);
    addSharedOptions(*sub, settings->shared);
    sub->callback([settings] {
        ItemModel::ItemMap items;
        for (const std::string& itemText : settings->items) {
            uint16_t id = 0;
            std::vector<uint8_t> data;
            std::string error;
            if (!parseItemArgument(itemText, id, data, error)) throw CLI::ValidationError("--item", error);
            items[id] = std::move(data);
        }
        if (items.empty()) items[1] = {0x01};
        auto model = std::make_unique<ItemModel>(std::move(items));
        model->setReplyHabits(replyHabitsOrThrow(settings->habits));
        serveDeviceOrThrow(std::move(model), settings->shared,
                           "simulated item-frame device");
    });
}

}  // namespace kv::sim
