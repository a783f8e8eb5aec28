/*
 * Builds the "boot" subcommand of the simulator CLI. Options are parsed into a Settings object,
 * validated by CLI11 checks, and in the callback turned into a BootChipConfig. That config builds
 * a BootChipModel, which is handed with the shared options to serveDeviceOrThrow. Settings lives
 * in a shared_ptr because the callback runs after registerBootCommand has returned, and both the
 * option bindings and the lambda must reach the same storage. --answer text is checked by
 * parseAnswer at parse time and parsed again when the config is built.
 */
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sim/boot/boot_chip_model.h"
#include "sim/harness/sim_cli.h"

namespace kv::sim {

namespace {

// The chip's lines on standard error, stamped like the harness's own.
void chipLog(const std::string& line) { logLine("chip: " + line); }

// "A1=E7" -> 0xA1, 0xE7.
bool parseAnswer(const std::string& text, uint8_t& cmd, uint8_t& code) {
    unsigned a = 0, b = 0;
    int used = 0;
    // %n stores how many characters were consumed, so comparing it with the text length rejects
    // trailing text such as "A1=E7x". %2x takes at most two hex digits per side: "A1=E7" gives
    // 0xA1 and 0xE7, while "A1F=E7" stops at 'F' where '=' is expected, sscanf returns 1, and the
    // text is refused.
    if (std::sscanf(text.c_str(), "%2x=%2x%n", &a, &b, &used) != 2 || used != static_cast<int>(text.size())) return false;
    cmd = static_cast<uint8_t>(a);
    code = static_cast<uint8_t>(b);
    return true;
}

}  // namespace

void registerBootCommand(CLI::App& app) {
    struct Settings {
        std::string model = "KV6110";
        std::string id;
        // -1 marks an option that was not given; the Range and NonNegativeNumber checks keep given
        // values at 0 or above, so the callback can tell the two apart.
        int flashCode = -1;
        int powerOnAfterHandshakes = -1;
        int powerOnDelayMs = -1;
        bool badCrc = false;
        bool runFails = false;
        std::vector<std::string> answers;
        SimCliOptions shared;
    };
    auto s = std::make_shared<Settings>();

    std::vector<std::string> models;
    for (const BootChipProfile& p : bootChipProfiles()) models.emplace_back(p.model);

    CLI::App* sub = app.add_subcommand("boot", "a chip's ROM boot loader (handshake 7E 7E, 0xAA ... 0x55 frames)");
    // IsMember restricts --model to the catalogue names collected above, so this command never
    // configures a generic chip.
    sub->add_option("--model", s->model, "chip model (default KV6110)")->check(CLI::IsMember(models));
    sub->add_option("--id", s->id, "identification string sent instead of the model's (at most 19 characters)")
        ->check([](const std::string& v) -> std::string {
            return v.size() <= 19 ? std::string() : std::string("at most 19 characters fit the identification");
        });
    sub->add_option("--flash-code", s->flashCode, "flash size code sent instead of the model's (0-255)")
        ->check(CLI::Range(0, 255));
    auto* afterN = sub->add_option("--power-on-after-handshakes", s->powerOnAfterHandshakes,
                                   "leave this many handshakes unanswered before the chip powers on")
                       ->check(CLI::NonNegativeNumber);
    auto* afterMs = sub->add_option("--power-on-delay", s->powerOnDelayMs,
                                    "power on this many ms after the first handshake")
                        ->check(CLI::NonNegativeNumber);
    // CLI11 rejects a command line that gives both power-on policies.
    afterN->excludes(afterMs);
    sub->add_flag("--bad-crc", s->badCrc, "the verify always reports a CRC mismatch");
    sub->add_flag("--run-fails", s->runFails, "starting the application fails (status 1)");
    sub->add_option("--answer", s->answers,
                    "answer a command with another reply code, both in hex: CMD=CODE (e.g. A1=E7; repeatable)")
        ->check([](const std::string& v) -> std::string {
            uint8_t a = 0, b = 0;
            return parseAnswer(v, a, b) ? std::string() : std::string("expected CMD=CODE in hex, e.g. A1=E7");
        });
    addSharedOptions(*sub, s->shared);

    sub->callback([s] {
        BootChipConfig cfg;
        cfg.model = s->model;
        // An empty --id counts as not given, so the model's own identification stays.
        if (!s->id.empty()) cfg.idString = s->id;
        if (s->flashCode >= 0) cfg.flashSizeCode = static_cast<uint8_t>(s->flashCode);
        if (s->powerOnAfterHandshakes >= 0)
            cfg.powerOn = {PowerOnPolicy::Kind::AfterHandshakes, s->powerOnAfterHandshakes, 0};
        else if (s->powerOnDelayMs >= 0)
            cfg.powerOn = {PowerOnPolicy::Kind::AfterDelay, 0, s->powerOnDelayMs};
        cfg.crcCorrupt = s->badCrc;
        cfg.runFails = s->runFails;
        for (const std::string& a : s->answers) {
            uint8_t cmd = 0, code = 0;
            // A later --answer for the same command overwrites an earlier one; parse failures
            // cannot arrive here because the option's check already ran the same parser.
            if (parseAnswer(a, cmd, code)) cfg.replyCodes[cmd] = code;
        }
        // With --quiet the log callback stays unset and no chip lines reach standard error.
        if (!s->shared.quiet) cfg.log = chipLog;
        auto model = std::make_unique<BootChipModel>(std::move(cfg));
        // The description is read before the model is moved into serveDeviceOrThrow, which leaves
        // the pointer empty.
        const std::string description = model->description();
        serveDeviceOrThrow(std::move(model), s->shared, description);
    });
}

}  // namespace kv::sim
