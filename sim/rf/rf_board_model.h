// A simulated KV3040 RF board, transmitter or receiver: it reports its device
// type, keeps a store of settings with plausible defaults, reads and writes
// its own items, refuses items it does not have (status 1) and values out of
// range (status 2), and answers a write with the value it now holds (its
// cycle-period timer keeps 16 bits of what is written). The
// receiver's RSSI values move a little with time (the device's clock).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/itemdev/item_device.h"

namespace kv::sim {

enum class RfBoardKind { Transmitter, Receiver };

struct RfBoardOptions {
    RfBoardKind kind = RfBoardKind::Receiver;
    int deviceType = -1;                              // -1: 3 for a transmitter, 4 for a receiver
    std::map<uint16_t, std::vector<uint8_t>> set;   // stored values in place of the defaults
    std::set<uint16_t> refuse;                        // items answered with STATUS_BAD_VALUE
    bool shortPeriodTimer = true;                     // false: the cycle period keeps all 32 bits
};

class RfBoardModel : public ItemDevice {
public:
    using Store = std::map<uint16_t, std::vector<uint8_t>>;

    explicit RfBoardModel(RfBoardOptions options);

    std::string name() const override;

    // Inspection, safe from any thread.
    Store store() const;
    uint8_t deviceType() const { return deviceType_; }

    // The settings a fresh board of that kind holds.
    static Store defaults(RfBoardKind kind);

protected:
    std::string describe(const Frame& request) const override;

private:
    ItemReply read(uint16_t id);
    ItemReply write(uint16_t id, const Item& request);
    std::vector<uint8_t> rssiNow(uint16_t id, uint8_t base) const;

    RfBoardKind kind_;
    uint8_t deviceType_;
    std::set<uint16_t> refuse_;
    bool shortPeriodTimer_;
    Store store_;
    std::chrono::steady_clock::time_point start_;
    bool startSet_ = false;
};

// "receiver" / "transmitter"; false for anything else.
bool parseRfBoardKind(const std::string& text, RfBoardKind& kind);

}  // namespace kv::sim
