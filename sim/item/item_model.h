// A simple device speaking the item-frame protocol. It holds configured items
// (identifier -> data bytes), answers a read with the stored data, stores what
// a write carries and accepts firmware blocks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/itemdev/item_device.h"

namespace kv::sim {

class ItemModel : public ItemDevice {
public:
    using ItemMap = std::map<uint16_t, std::vector<uint8_t>>;

    // The default device knows item 1 with the value 01.
    explicit ItemModel(ItemMap items = {{1, {0x01}}});

    std::string name() const override { return "item-device"; }

    // Inspection, safe from any thread.
    ItemMap items() const;

private:
    ItemMap items_;
};

}  // namespace kv::sim
