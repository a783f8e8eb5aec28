// The eight-channel production downloader box on the item-device base: it
// identifies itself, stores the configuration, the options and the work mode,
// receives the firmware blocks in order, checks the check value against the
// CRC-16/X-25 of what arrived and, online, runs its channels after the start
// command, each climbing at a set speed to its planned end.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/itemdev/item_device.h"

namespace kv::sim {

// How one channel (slot) behaves after the start.
struct ChannelPlan {
    enum class Kind { Ok, Fail, Absent, Stuck };
    Kind kind = Kind::Ok;
    int at = 0;  // Fail: the percentage at which it fails; Stuck: where it stops climbing
};

// "ok", "fail@40", "absent", "stuck" (at 50) or "stuck@N".
bool parseChannelPlan(const std::string& text, ChannelPlan& plan, std::string& error);
// A comma-separated list of up to 14 plans.
bool parseChannelPlans(const std::string& text, std::vector<ChannelPlan>& plans, std::string& error);

struct PdBoxOptions {
    uint8_t deviceType = 1;
    std::vector<ChannelPlan> channels;  // slot 0 upwards; missing slots are "ok"
    int slotCount = 8;                  // status slots that answer: 8, or up to 14
    double speed = 20.0;                // percent per second while a channel climbs
    std::set<uint16_t> refuse;          // items always refused
    std::map<uint16_t, int> refuseBlock;  // block number -> sends refused (-1: every one)
};

class PdBoxModel : public ItemDevice {
public:
    explicit PdBoxModel(PdBoxOptions options = {});

    std::string name() const override { return "pd-box"; }

    // What the box holds, safe from any thread.
    struct Stored {
        std::optional<uint8_t> configByte;
        std::optional<uint32_t> configWord;
        std::optional<bool> encryption;
        std::optional<bool> targetPower;
        std::optional<bool> rollingCodeEnable;
        std::optional<uint32_t> rollingAddress;
        std::optional<uint32_t> rollingContent;
        uint8_t workMode = 0;
        std::optional<uint32_t> maxBurnCount;
        std::vector<uint8_t> image;        // the blocks received, in order
        int blocks = 0;                    // blocks in the image
        std::optional<uint16_t> checkValue;  // the accepted check value
        bool started = false;
    };
    Stored stored() const;

    // The state byte a slot reports now.
    uint8_t slotState(int slot) const;

private:
    using Clock = std::chrono::steady_clock;

    void handle(uint8_t command, uint16_t identifier, ItemHandler handler);
    ItemReply receiveBlock(const Item& item);
    uint8_t slotStateLocked(int slot) const;
    std::optional<Frame> answer(const Frame& request) override;
    std::string describe(const Frame& request) const override;
    void note(std::string text) const;

    PdBoxOptions options_;
    Stored stored_;
    uint16_t lastBlock_ = 0;
    size_t lastBlockSize_ = 0;
    Clock::time_point startedAt_{};
    std::map<uint16_t, int> blockRefusals_;
    mutable std::vector<std::string> notes_;  // what the last request did, for its log line
};

}  // namespace kv::sim
