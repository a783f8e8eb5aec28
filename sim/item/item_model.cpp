/*
 * Gives ItemModel its behaviour by registering one handler per command with onOther. A read
 * returns the stored bytes, or STATUS_UNKNOWN_ITEM when the identifier is absent; a write stores
 * the item's data; a file-data block gets an empty reply. items() returns a copy of the map taken
 * under mutex_.
 */
#include "sim/item/item_model.h"

namespace kv::sim {

using kv::serial::CMD_FILE_DATA;
using kv::serial::CMD_READ;
using kv::serial::CMD_WRITE;

ItemModel::ItemModel(ItemMap items) : items_(std::move(items)) {
    onOther(CMD_READ, [this](const Item& request) {
        ItemReply r;
        const auto it = items_.find(uint16_t(request.identifier));
        if (it == items_.end()) {
            r.status = STATUS_UNKNOWN_ITEM;
        } else {
            r.data = it->second;
        }
        return r;
    });
    onOther(CMD_WRITE, [this](const Item& request) {
        // Only ItemDataSize(request) bytes are stored, and they replace any earlier value; the
        // identifier is narrowed to uint16_t just as in the read.
        items_[uint16_t(request.identifier)].assign(request.data.begin(),
                                                    request.data.begin() + long(kv::serial::ItemDataSize(request)));
        return ItemReply{};
    });
    onOther(CMD_FILE_DATA, [](const Item&) { return ItemReply{}; });
}

ItemModel::ItemMap ItemModel::items() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_;
}

}  // namespace kv::sim
