// A simulated ROM boot loader of the KV microcontrollers, as the chip on the
// far end of the UART sees the boot tool: handshake, framed commands with
// fixed-length replies, an emulated flash and EEPROM, a verify that computes
// its own CRC and an application that greets after it is started.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/harness/device_model.h"

namespace kv::sim {

// How the boot loader moves its line to another rate after identification.
enum class BootRateSwitch {
    A3,  // command 0xA3 with data 00: to 115200
    AF,  // command 0xAF with 05 + rate (LE32): to that rate
};

// One row of the device's own table: what a chip of that model reports.
struct BootChipProfile {
    const char* model;
    const char* idString;      // identification string in the 19-byte field
    uint8_t flashSizeCode;     // flash = 8 KiB << code
    uint32_t connectRate;      // rate the boot loader listens at after reset
    BootRateSwitch rateSwitch;
};

// The sixteen models, in catalogue order.
std::span<const BootChipProfile> bootChipProfiles();
// nullptr for a name that is not in the table (exact, case-sensitive).
const BootChipProfile* findBootChipProfile(std::string_view model);

// When the chip comes out of reset and starts listening for the handshake.
struct PowerOnPolicy {
    enum class Kind {
        Immediately,      // answers the first handshake
        AfterHandshakes,  // the first `handshakes` handshakes go unanswered
        AfterDelay,       // handshakes within `delayMs` of the first one go unanswered
    };
    Kind kind = Kind::Immediately;
    int handshakes = 0;
    int delayMs = 0;
};

struct BootChipConfig {
    // A catalogue name. Any other name plays a generic chip: identification
    // "<model>_Boot_V1.0", flash size code 6, 115200, rate switch AF.
    std::string model = "KV6110";
    // Overrides of the model's identification (at most 19 bytes are sent; a
    // 19-byte text fills the field without a terminating zero) and flash size code.
    std::optional<std::string> idString;
    std::optional<uint8_t> flashSizeCode;
    PowerOnPolicy powerOn;
    bool crcCorrupt = false;  // the verify always reports a CRC mismatch (status 2)
    bool runFails = false;    // 0xE3 answers status 1 and the chip stays in the boot loader
    // Reply codes to use instead of the command's own (command -> reply code),
    // e.g. {0xA1, 0xE7}: the command is still carried out, only its reply's code
    // byte differs.
    std::map<uint8_t, uint8_t> replyCodes;
    // Written by the application after a successful run (spontaneous output).
    // Unset: "Hello from <model> application\r\n". Empty: the application is silent.
    std::optional<std::string> banner;
    int bannerDelayMs = 50;
    // Short lines about what the chip does (power-on, rate changes, commands,
    // the closing record, verify results). Called without the model's lock held.
    std::function<void(const std::string&)> log;
    // Time source of the power-on delay (tests inject their own).
    std::function<std::chrono::steady_clock::time_point()> clock;
};

// The 20-byte closing information record of a code download, as received.
struct BootClosingRecord {
    uint32_t infoAddress = 0;
    uint32_t codeAddress = 0;  // entrance + entry base
    uint32_t size = 0;
    uint16_t crc = 0;
    // Lowest block address written between the previous erase (or record) and
    // this record: where the chip takes the code for its verify.
    std::optional<uint32_t> codeStart;
};

struct BootCommandRecord {
    uint8_t code = 0;
    std::vector<uint8_t> data;
};

// How the chip answers:
// - 0x7E 0x7E: 0xAA 0xBB once powered on (and again for every pair while in the
//   boot loader); frames are served only after an answered handshake.
// - Replies are 0xAA, code, length, data, 0x55: 0xA1 24 bytes (19-byte id field +
//   flash size code), 0xD8 7 bytes (status, CRC found LE16), others 5 (status).
//   Status 1 means the request's data was malformed. Unknown commands, and a rate
//   switch of the other kind, get reply code 0xE7 with the command as status.
// - 0xA3 / 0xAF move expectedBaud() once the reply has been written.
// - 0xD3 erases flash and the closing record; with an address, one EEPROM page.
// - 0xD7 writes flash; 20 data bytes with EF 77 AA 55 at offset 4 are the closing
//   record. 0xD8 computes CRC-16/X-25 over `size` bytes from the lowest block
//   address written before the record: 0 equal, 2 not, 6 no record.
// - 0xE3: the application starts, greets after bannerDelayMs, and the chip
//   then waits for a handshake again at its connect rate (as after a reset).
class BootChipModel : public DeviceModel {
public:
    enum class State {
        PoweredOff,  // before power-on: handshakes are counted and ignored
        Listening,   // boot loader waits for the handshake; frames are ignored
        Boot,        // handshake answered: frames are served
    };

    static constexpr uint8_t kReplyStart = 0xAA;
    static constexpr uint8_t kReplyEnd = 0x55;
    static constexpr uint8_t kUnknownCommand = 0xE7;
    static constexpr uint32_t kEepromPageSize = 512;
    // A frame left incomplete for longer than this is dropped when the next
    // bytes arrive (the chip's receive time-out).
    static constexpr int kFrameGapMs = 100;
    // Verify refuses (status 2) a recorded size beyond the largest flash (16 MiB).
    static constexpr uint32_t kMaxVerifySize = 16u << 20;

    explicit BootChipModel(BootChipConfig config = {});

    // DeviceModel
    void receive(const uint8_t* data, size_t count, std::vector<Output>& out) override;
    uint32_t expectedBaud() const override;
    void replySent() override;
    // Power-cycles the chip (tests).
    void reset();
    std::vector<uint8_t> garbage(size_t n) const override { return fillerBytes(n, {0xAA, 0xBB, 0x55, 0x7E}); }
    std::string name() const override;  // "<model>-boot": the name the port is listed under
    std::string description() const;    // "simulated <model> boot loader"

    // What the chip is made of (after the overrides).
    const std::string& model() const { return config_.model; }
    const std::string& idString() const { return idString_; }
    uint8_t flashSizeCode() const { return flashSizeCode_; }
    uint32_t connectRate() const { return profile_.connectRate; }

    // Inspection (thread-safe; copies).
    State state() const;
    int handshakes() const;          // every 0x7E 0x7E pair seen, answered or not
    int answeredHandshakes() const;
    std::vector<uint8_t> readFlash(uint32_t address, size_t count) const;  // unwritten: 0xFF
    std::map<uint32_t, uint8_t> eeprom() const;                            // written bytes only
    std::vector<uint8_t> readEeprom(uint32_t address, size_t count) const;  // unwritten: 0xFF
    std::optional<BootClosingRecord> closingRecord() const;
    std::vector<BootCommandRecord> commands() const;  // frames served, oldest first
    std::vector<uint32_t> rateHistory() const;        // every rate the chip listened at, in order
    int flashErases() const;
    size_t discardedBytes() const;   // garbage and broken frames skipped while resynchronising
    int runs() const;                // successful application starts

    // The verify as the chip computes it now: status 0, 2 or 6, and the CRC it found.
    struct VerifyResult {
        uint8_t status = 0;
        uint16_t crc = 0;
    };
    VerifyResult verifyNow() const;

    // Keeps at most this many entries in commands() (oldest dropped).
    static constexpr size_t kCommandHistory = 65536;

private:
    using Page = std::vector<uint8_t>;
    static constexpr uint32_t kPageBits = 12;
    static constexpr uint32_t kPageSize = 1u << kPageBits;

    // What one call leaves to do once the lock is released, and the banner of
    // a run that the frame handler queues after the reply.
    struct Effects {
        explicit Effects(bool on) : logging(on) {}
        // Formats a log line only when someone reads the log.
        void note(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
        bool logging;
        std::vector<std::string> log;
        std::optional<std::vector<uint8_t>> banner;
    };
    struct CommandRow;
    static const CommandRow kCommands[];

    void powerOffLocked(Effects& fx);
    void handleHandshakeLocked(std::vector<Output>& out, Effects& fx);
    void handleFrameLocked(uint8_t cmd, const uint8_t* data, uint8_t n, std::vector<Output>& out, Effects& fx);
    void applyPendingRateLocked(Effects& fx);
    void setRateLocked(uint32_t rate, Effects& fx);
    bool fixedRateLocked() const;
    void switchRateLocked(uint8_t cmd, uint32_t rate, std::vector<uint8_t>& reply, Effects& fx);
    void eraseEepromLocked(uint32_t address);
    void writeFlashLocked(uint32_t address, const uint8_t* data, size_t count);
    void readFlashLocked(uint32_t address, uint8_t* out, size_t count) const;
    VerifyResult verifyLocked() const;
    void deliver(Effects& fx) const;
    std::chrono::steady_clock::time_point now() const;

    // Command handlers (table in the .cpp). Each fills the reply data, status
    // first; an empty reply means the chip does not know the command.
    void cmdIdentify(const uint8_t* data, uint8_t n, std::vector<uint8_t>& reply, Effects& fx);
    void cmdRateA3(const uint8_t* data, uint8_t n, std::vector<uint8_t>& reply, Effects& fx);
    void cmdRateAF(const uint8_t* data, uint8_t n, std::vector<uint8_t>& reply, Effects& fx);
    void cmdEepromSectorErase(const uint8_t* data, uint8_t n, std::vector<uint8_t>& reply, Effects& fx);
    void cmdEepromWordWrite(const uint8_t* data, uint8_t n, std::vector<uint8_t>& reply, Effects& fx);
    void cmdErase(const uint8_t* data, uint8_t n, std::vector<uint8_t>& reply, Effects& fx);
    void cmdWrite(const uint8_t* data, uint8_t n, std::vector<uint8_t>& reply, Effects& fx);
    void cmdVerify(const uint8_t* data, uint8_t n, std::vector<uint8_t>& reply, Effects& fx);
    void cmdRun(const uint8_t* data, uint8_t n, std::vector<uint8_t>& reply, Effects& fx);

    BootChipConfig config_;
    BootChipProfile profile_{};
    std::string genericId_;
    std::string idString_;
    uint8_t flashSizeCode_ = 0;

    mutable std::mutex mutex_;
    State state_ = State::PoweredOff;
    uint32_t listenRate_ = 0;
    std::optional<uint32_t> pendingRate_;  // taken once the reply has gone out
    int handshakes_ = 0;
    int answeredHandshakes_ = 0;
    int handshakesSinceReset_ = 0;
    std::optional<std::chrono::steady_clock::time_point> firstHandshake_;
    std::vector<uint8_t> pending_;  // request bytes not yet consumed
    std::chrono::steady_clock::time_point lastBytes_{};
    size_t discarded_ = 0;

    std::map<uint32_t, Page> flash_;         // 4 KiB pages by page number
    std::map<uint32_t, uint8_t> eeprom_;     // written bytes by address
    std::optional<uint32_t> blocksStart_;    // lowest block address since erase / record
    std::optional<BootClosingRecord> record_;
    int flashErases_ = 0;
    int runs_ = 0;
    std::deque<BootCommandRecord> commands_;
    std::vector<uint32_t> rateHistory_;
};

}  // namespace kv::sim
