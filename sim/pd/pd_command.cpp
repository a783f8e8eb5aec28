/*
 * Registers the "pd" subcommand. Option values are collected into one Settings object, and the
 * callback turns them into PdBoxOptions after checking the channel plans, the refused item
 * identifiers and the refused block specs. It then serves a PdBoxModel built from those options
 * through serveItemDeviceOrThrow. Settings lives behind a shared_ptr because the option bindings
 * and the callback are used after registerPdCommand has returned.
 */
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <memory>

#include "sim/pd/pd_box_model.h"
#include "sim/itemdev/item_device_cli.h"
#include "sim/harness/sim_cli.h"

namespace kv::sim {

namespace {

// Base 0 lets strtoul take decimal, 0x-hex or leading-0 octal, so "0x100" gives 256. The check
// fails on empty text, on trailing characters ("12abc" leaves end at 'a'), on a leading '-' and on
// anything above limit.
bool parseNumber(const std::string& text, unsigned long limit, unsigned long& value) {
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, 0);
    return !text.empty() && *end == '\0' && text[0] != '-' && value <= limit;
}

}  // namespace

void registerPdCommand(CLI::App& app) {
    // Defaults match PdBoxOptions: eight ok channels, eight slots, 20 % per second and device type
    // 1.
    struct Settings {
        std::string channels = "ok,ok,ok,ok,ok,ok,ok,ok";
        int slots = 8;
        double speed = 20.0;
        int deviceType = 1;
        std::vector<std::string> refuse;
        std::vector<std::string> refuseBlocks;
        ItemDeviceOptions device;
    };
    auto settings = std::make_shared<Settings>();
    CLI::App* sub = app.add_subcommand("pd", "the eight-channel production downloader box (KV_PD)");
    sub->add_option("--channels", settings->channels,
                    "each channel after the start, comma-separated from channel 1: ok, fail@N (fails at N %), "
                    "absent (no target), stuck or stuck@N (stops climbing at N %); missing channels are ok")
        ->capture_default_str();
    sub->add_option("--slots", settings->slots, "status slots that answer: 8, or up to 14")
        ->check(CLI::Range(0, 14))
        ->capture_default_str();
    sub->add_option("--speed", settings->speed, "percent per second at which the channels climb")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    sub->add_option("--device-type", settings->deviceType, "the device type the box reports (1: downloader)")
        ->check(CLI::Range(0, 255))
        ->capture_default_str();
    sub->add_option("--refuse", settings->refuse,
                    "refuse this item identifier (decimal or 0x-hex, repeatable): 0x14/0x15 configuration, "
                    "3 work mode, 4 start, 5 check value, 15 maximum burn count, 0x100+n a status slot");
    sub->add_option("--refuse-block", settings->refuseBlocks,
                    "refuse firmware block N, every time or only its first K sends: N or N:K (repeatable)");
    addItemDeviceOptions(*sub, settings->device);
    sub->callback([settings] {
        PdBoxOptions options;
        std::string error;
        if (!parseChannelPlans(settings->channels, options.channels, error))
            throw CLI::ValidationError("--channels", error);
        options.slotCount = settings->slots;
        options.speed = settings->speed;
        // The cast cannot truncate because CLI::Range(0, 255) has already held deviceType to one
        // byte.
        options.deviceType = static_cast<uint8_t>(settings->deviceType);
        for (const std::string& text : settings->refuse) {
            unsigned long id = 0;
            if (!parseNumber(text, 0xFFFF, id))
                throw CLI::ValidationError("--refuse", "an item identifier is 0..65535: \"" + text + "\"");
            options.refuse.insert(static_cast<uint16_t>(id));
        }
        for (const std::string& text : settings->refuseBlocks) {
            // With no colon, substr(0, npos) is the whole text and times stays unused.
            const size_t colon = text.find(':');
            unsigned long number = 0;
            unsigned long times = 0;
            // "N:" with nothing after the colon fails, because parseNumber rejects empty text.
            if (!parseNumber(text.substr(0, colon), 0xFFFF, number) ||
                (colon != std::string::npos && !parseNumber(text.substr(colon + 1), 1000000, times)))
                throw CLI::ValidationError("--refuse-block", "a block is N or N:K: \"" + text + "\"");
            // A bare N stores -1 (refuse every send), and N:K refuses only the first K. Naming the
            // same block twice keeps the last spec.
            options.refuseBlock[static_cast<uint16_t>(number)] = colon == std::string::npos ? -1 : static_cast<int>(times);
        }
        serveItemDeviceOrThrow(std::make_unique<PdBoxModel>(std::move(options)), settings->device, true,
                               "simulated KV_PD downloader box");
    });
}

}  // namespace kv::sim
