// A simple device speaking the item-frame protocol: 0xBB, command, 16-bit
// big-endian payload length, items, 0x55. It holds configured items
// (identifier -> data bytes), answers a read with the stored data, stores what
// a write carries and accepts firmware blocks.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "device_model.h"

namespace kv::sim {

class ItemModel : public DeviceModel {
public:
    using ItemMap = std::map<uint16_t, std::vector<uint8_t>>;

    // The default device knows item 1 with the value 01.
    explicit ItemModel(ItemMap items = {{1, {0x01}}});

    void receive(const uint8_t* data, size_t count, std::vector<Output>& out) override;
    std::string name() const override { return "item-device"; }

    // Inspection, safe from any thread.
    ItemMap items() const;
    int requests() const;                              // complete request frames answered
    std::vector<std::vector<uint8_t>> requestFrames() const;  // every request, in order
    uint64_t discardedBytes() const;                   // bytes skipped while resynchronising

    // Frames longer than this are taken for garbage (the longest request is 1023 bytes).
    static constexpr size_t kMaxFrame = 1024;

private:
    std::vector<uint8_t> answer(const std::vector<uint8_t>& frame);

    mutable std::mutex mutex_;
    ItemMap items_;
    std::vector<uint8_t> pending_;
    std::vector<std::vector<uint8_t>> requests_;
    uint64_t discarded_ = 0;
};

// "ID=HEXBYTES": the identifier in decimal or 0x-hex (0..65535), the value as
// hex digit pairs (may be empty), e.g. "1=01", "0x18=0000C350".
bool parseItemSpec(const std::string& text, uint16_t& id, std::vector<uint8_t>& data,
                   std::string& error);

}  // namespace kv::sim
