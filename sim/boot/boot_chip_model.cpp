/*
 * Simulates a chip's serial boot loader for tests. receive() buffers incoming bytes and splits
 * them into handshake pairs and framed commands, and handleFrameLocked() looks each command up in
 * kCommands and wraps whatever reply data the handler fills. Listen rate, pending rate switch,
 * power state, sparse flash pages, EEPROM bytes and the closing record all sit behind mutex_, and
 * the *Locked helpers expect it held. Log lines go into an Effects value while locked and are
 * passed to the log callback by deliver() only after the lock is released. A rate switch is only
 * staged; it takes effect in replySent() or at the start of the next receive().
 */
#include "sim/boot/boot_chip_model.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kv::sim {

namespace {

// Two of these in a row form one handshake; a lone one is dropped.
constexpr uint8_t kHandshakeByte = 0x7E;
// A command frame is start, command code, data length n, n data bytes and end, so it spans n + 4
// bytes.
constexpr uint8_t kFrameStart = 0xAA;
constexpr uint8_t kFrameEnd = 0x55;
constexpr uint8_t kHandshakeAnswer[] = {0xAA, 0xBB};
constexpr uint32_t kA3Rate = 115200;
// The identify reply carries the identification in bytes 0 to 18 and the flash size code in byte
// 19.
constexpr size_t kIdFieldSize = 19;
// A D7 write whose data after the address starts with these four bytes is taken as the closing
// record.
constexpr uint8_t kRecordMarker[] = {0xEF, 0x77, 0xAA, 0x55};
// Compared against the frame's data length, which includes the 4-byte address, so a closing record
// carries 16 bytes after it.
constexpr size_t kRecordLength = 20;

// Fields are model, identification string, flash size code, connect rate and rate-switch command,
// in the order the generic profile in the constructor also uses. Several models share one
// identification string.
constexpr BootChipProfile kProfiles[] = {
    {"KV6110", "KV6112_Boot_V1.0", 3, 38400, BootRateSwitch::A3},
    {"KV611W", "KV611W_Boot_V1.0", 3, 115200, BootRateSwitch::AF},
    {"KV475x", "KV475x_Boot_V1.0", 3, 115200, BootRateSwitch::AF},
    {"KV475xA", "KV475xA_Boot_V1.0", 6, 115200, BootRateSwitch::AF},
    {"KV475xD", "KV475xD_Boot_V1.0", 6, 115200, BootRateSwitch::AF},
    {"KV475xF", "KV475xF_Boot_V1.0", 6, 115200, BootRateSwitch::AF},
    {"KV478xF", "KV478x_Boot_V1.0", 6, 115200, BootRateSwitch::AF},
    {"KV47A86x", "KV47x860_Boot_V1.0", 5, 115200, BootRateSwitch::AF},
    {"KV47M86x", "KV47x860_Boot_V1.0", 5, 115200, BootRateSwitch::AF},
    {"KV47G86x", "KV47x860_Boot_V1.0", 5, 115200, BootRateSwitch::AF},
    {"KV47G59x", "KV47x59x_Boot_V1.0", 6, 115200, BootRateSwitch::AF},
    {"KVB4756", "KVB4756_Boot_V1.0", 6, 115200, BootRateSwitch::AF},
    {"KVE4756", "KVE4756_Boot_V1.0", 6, 115200, BootRateSwitch::AF},
    {"KV3060P47", "KV475xA_Boot_V1.0", 6, 115200, BootRateSwitch::AF},
    {"KV3062P19", "KV6110_Boot_V1.0", 3, 38400, BootRateSwitch::A3},
    {"KV3064P19", "KV611W_Boot_V1.0", 3, 115200, BootRateSwitch::AF},
};

// Pins the table size, so adding or removing a row also needs this count changed.
static_assert(std::size(kProfiles) == 16);
// Checked at compile time: a table string of at most 18 characters leaves byte 18 of the identify
// reply zero. An identification from the config may still fill all 19 bytes.
static_assert([] {
    for (const auto& p : kProfiles) {
        if (std::char_traits<char>::length(p.idString) > kIdFieldSize - 1) return false;
    }
    return true;
}(), "an identification string must leave room for its zero byte in the 19-byte field");

// Boot loaders that answer a rate switch but keep listening at 115200.
constexpr std::string_view kFixedRateIds[] = {"KV475x_Boot_V1.0", "KV478x_Boot_V1.0"};

// Generic chip for names outside the table (flash 512 KiB, 115200, AF).
constexpr uint8_t kGenericFlashCode = 6;
constexpr uint32_t kGenericConnectRate = 115200;

// Byte-wise lookup table for the reflected polynomial 0x8408 (CRC-16/X-25), built at compile time.
struct Crc16X25Table {
    std::array<uint16_t, 256> t{};
    constexpr Crc16X25Table() {
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t c = static_cast<uint16_t>(i);
            for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0x8408) : static_cast<uint16_t>(c >> 1);
            t[i] = c;
        }
    }
};
constexpr Crc16X25Table kCrcTable;

// Table-driven update with no initial value or final XOR; verifyLocked seeds 0xFFFF and XORs the
// result with 0xFFFF.
uint16_t crcUpdate(uint16_t crc, const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable.t[(crc ^ data[i]) & 0xFF]);
    return crc;
}

// Reads four bytes little-endian, e.g. 00 C2 01 00 gives 115200.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// The span views the static table, so it stays valid for the whole program.
std::span<const BootChipProfile> bootChipProfiles() { return kProfiles; }

// Exact, case-sensitive match on the model name; returns nullptr when no row matches.
const BootChipProfile* findBootChipProfile(std::string_view model) {
    for (const auto& p : kProfiles) {
        if (model == p.model) return &p;
    }
    return nullptr;
}

// ---- command table ---------------------------------------------------------

struct BootChipModel::CommandRow {
    uint8_t code;
    const char* name;
    // Fills the reply data (status first) and returns nothing; the frame
    // around it is the same for every command.
    void (BootChipModel::*handler)(const uint8_t* data, uint8_t n, std::vector<uint8_t>& reply, Effects& fx);
};

// Handlers for A3 and AF leave the reply empty when the profile uses the other rate command, which
// handleFrameLocked then answers as unknown.
const BootChipModel::CommandRow BootChipModel::kCommands[] = {
    {0xA1, "identify", &BootChipModel::cmdIdentify},
    {0xA3, "rate 115200", &BootChipModel::cmdRateA3},
    {0xA9, "EEPROM sector erase", &BootChipModel::cmdEepromSectorErase},
    {0xAA, "EEPROM word write", &BootChipModel::cmdEepromWordWrite},
    {0xAF, "set rate", &BootChipModel::cmdRateAF},
    {0xD3, "erase", &BootChipModel::cmdErase},
    {0xD7, "write", &BootChipModel::cmdWrite},
    {0xD8, "verify", &BootChipModel::cmdVerify},
    {0xE3, "run", &BootChipModel::cmdRun},
};

// Does nothing unless a log callback exists; messages longer than 255 characters are cut by
// vsnprintf.
void BootChipModel::Effects::note(const char* fmt, ...) {
    if (!logging) return;
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    log.emplace_back(buf);
}

// ---- construction and state ------------------------------------------------

BootChipModel::BootChipModel(BootChipConfig config) : config_(std::move(config)) {
    // A model outside the table gets the generic profile, e.g. model "KV9999" identifies as
    // "KV9999_Boot_V1.0".
    if (const BootChipProfile* p = findBootChipProfile(config_.model)) {
        profile_ = *p;
        idString_ = p->idString;
    } else {
        genericId_ = config_.model + "_Boot_V1.0";
        profile_ = {config_.model.c_str(), "", kGenericFlashCode, kGenericConnectRate, BootRateSwitch::AF};
        idString_ = genericId_;
    }
    // An identification from the config wins over both the table and the generic name, and is then
    // cut to the 19-byte field.
    if (config_.idString) idString_ = *config_.idString;
    if (idString_.size() > kIdFieldSize) idString_.resize(kIdFieldSize);
    // A flash size code from the config likewise overrides the profile's.
    flashSizeCode_ = config_.flashSizeCode.value_or(profile_.flashSizeCode);
    if (!config_.banner) config_.banner = "Hello from " + config_.model + " application\r\n";

    // Construction ends in the same state that reset() produces.
    Effects fx(static_cast<bool>(config_.log));
    fx.note("chip %s, identification \"%s\", flash size code %u, listens at %u", config_.model.c_str(),
                            idString_.c_str(), flashSizeCode_, profile_.connectRate);
    powerOffLocked(fx);
    deliver(fx);
}

// Clears the byte buffer, any staged rate and the handshake counters and returns to the profile's
// connect rate. Flash, EEPROM, the closing record and the statistics are kept across resets.
void BootChipModel::powerOffLocked(Effects& fx) {
    pending_.clear();
    pendingRate_.reset();
    handshakesSinceReset_ = 0;
    firstHandshake_.reset();
    setRateLocked(profile_.connectRate, fx);
    const PowerOnPolicy& p = config_.powerOn;
    // AfterHandshakes with a count of zero or less powers on at once. Every other case starts
    // powered off, including a delay of 0 ms, where the first handshake then powers on.
    bool now = p.kind == PowerOnPolicy::Kind::Immediately ||
               (p.kind == PowerOnPolicy::Kind::AfterHandshakes && p.handshakes <= 0);
    if (now) {
        state_ = State::Listening;
        fx.note("power on: waiting for the handshake");
    } else {
        state_ = State::PoweredOff;
        if (p.kind == PowerOnPolicy::Kind::AfterHandshakes)
            fx.note("powered off: powers on after %d handshakes", p.handshakes);
        else
            fx.note("powered off: powers on %d ms after the first handshake", p.delayMs);
    }
}

// A repeated rate is ignored. The first rate, set while listenRate_ is still 0, is recorded in the
// history but not logged.
void BootChipModel::setRateLocked(uint32_t rate, Effects& fx) {
    if (rate == listenRate_) return;
    if (listenRate_ != 0) fx.note("rate %u -> %u", listenRate_, rate);
    listenRate_ = rate;
    rateHistory_.push_back(rate);
}

// The staged rate is consumed, so it is applied only once.
void BootChipModel::applyPendingRateLocked(Effects& fx) {
    if (!pendingRate_) return;
    uint32_t r = *pendingRate_;
    pendingRate_.reset();
    setRateLocked(r, fx);
}

// An injected clock lets tests drive the frame-gap and power-on timing.
std::chrono::steady_clock::time_point BootChipModel::now() const {
    return config_.clock ? config_.clock() : std::chrono::steady_clock::now();
}

// Called outside the lock, so the log callback may call back into the model without deadlocking.
void BootChipModel::deliver(Effects& fx) const {
    if (!config_.log) return;
    for (const auto& l : fx.log) config_.log(l);
}

// ---- DeviceModel -------------------------------------------------------------

uint32_t BootChipModel::expectedBaud() const {
    std::lock_guard lock(mutex_);
    return listenRate_;
}

// The host calls this once a reply is written, so the reply that announces a rate switch still
// goes out at the old rate.
void BootChipModel::replySent() {
    Effects fx(static_cast<bool>(config_.log));
    {
        std::lock_guard lock(mutex_);
        applyPendingRateLocked(fx);
    }
    deliver(fx);
}

void BootChipModel::reset() {
    Effects fx(static_cast<bool>(config_.log));
    {
        std::lock_guard lock(mutex_);
        fx.note("reset");
        powerOffLocked(fx);
    }
    deliver(fx);
}

std::string BootChipModel::name() const { return config_.model + "-boot"; }

std::string BootChipModel::description() const { return "simulated " + config_.model + " boot loader"; }

void BootChipModel::receive(const uint8_t* data, size_t count, std::vector<Output>& out) {
    Effects fx(static_cast<bool>(config_.log));
    {
        std::lock_guard lock(mutex_);
        // A switch whose reply never got confirmed as written (the reply was
        // lost on the line) still took place on the chip.
        applyPendingRateLocked(fx);
        const auto t = now();
        // Bytes arriving more than kFrameGapMs after the previous ones start fresh; any unfinished
        // frame held from before is counted as discarded.
        if (!pending_.empty() && t - lastBytes_ > std::chrono::milliseconds(kFrameGapMs)) {
            discarded_ += pending_.size();
            fx.note("dropped %zu bytes of a torn frame", pending_.size());
            pending_.clear();
        }
        lastBytes_ = t;
        pending_.insert(pending_.end(), data, data + count);

        size_t pos = 0;
        while (pos < pending_.size()) {
            const uint8_t b = pending_[pos];
            const size_t avail = pending_.size() - pos;
            if (b == kHandshakeByte) {
                // A handshake byte at the very end waits for the next call to see what follows.
                if (avail < 2) break;
                if (pending_[pos + 1] == kHandshakeByte) {
                    handleHandshakeLocked(out, fx);
                    pos += 2;
                } else {
                    ++discarded_;
                    ++pos;
                }
                continue;
            }
            // Command frames are recognised only after an answered handshake; outside Boot a start
            // byte is discarded like any other stray byte.
            if (b == kFrameStart && state_ == State::Boot) {
                // The start, command and length bytes are needed before the frame size is known.
                if (avail < 3) break;
                const uint8_t n = pending_[pos + 2];
                const size_t total = static_cast<size_t>(n) + 4;
                if (avail < total) break;
                // For n = 3 the frame is 7 bytes and its end byte sits at pos + 6.
                if (pending_[pos + total - 1] != kFrameEnd) {
                    // Not a frame: skip its start byte and look again from the next byte.
                    ++discarded_;
                    ++pos;
                    continue;
                }
                handleFrameLocked(pending_[pos + 1], pending_.data() + pos + 3, n, out, fx);
                pos += total;
                // Frames after a run (the chip left the boot loader) are not served.
                continue;
            }
            ++discarded_;
            ++pos;
        }
        // Unconsumed bytes stay buffered for the next call, e.g. half a frame split across two
        // reads.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
    }
    deliver(fx);
}

// Every handshake counts towards handshakes_, including the ones ignored while powered off.
void BootChipModel::handleHandshakeLocked(std::vector<Output>& out, Effects& fx) {
    ++handshakes_;
    if (state_ == State::PoweredOff) {
        ++handshakesSinceReset_;
        const PowerOnPolicy& p = config_.powerOn;
        bool on = false;
        if (p.kind == PowerOnPolicy::Kind::AfterHandshakes) {
            // With handshakes = 3 the first three are ignored and the fourth is answered, logged
            // as 3 unanswered.
            on = handshakesSinceReset_ > p.handshakes;
        } else {
            const auto t = now();
            if (!firstHandshake_) firstHandshake_ = t;
            // The first handshake starts the timer, and the first handshake at or after delayMs is
            // answered.
            on = t - *firstHandshake_ >= std::chrono::milliseconds(p.delayMs);
        }
        if (!on) return;
        fx.note("power on after %d unanswered handshakes", handshakesSinceReset_ - 1);
        state_ = State::Listening;
    }
    // In Boot a repeated handshake is still answered, just without this log line.
    if (state_ == State::Listening) fx.note("handshake answered at %u: boot loader ready", listenRate_);
    state_ = State::Boot;
    ++answeredHandshakes_;
    out.push_back(Output{std::vector<uint8_t>(std::begin(kHandshakeAnswer), std::end(kHandshakeAnswer)), true, 0});
}

void BootChipModel::handleFrameLocked(uint8_t cmd, const uint8_t* data, uint8_t n, std::vector<Output>& out,
                                      Effects& fx) {
    // History keeps the newest kCommandHistory commands, dropping the oldest first.
    if (commands_.size() >= kCommandHistory) commands_.pop_front();
    commands_.push_back(BootCommandRecord{cmd, std::vector<uint8_t>(data, data + n)});

    const CommandRow* row = nullptr;
    for (const auto& r : kCommands) {
        if (r.code == cmd) row = &r;
    }
    std::vector<uint8_t> reply;
    uint8_t code = cmd;
    // A handler that leaves the reply empty signals that the command is not supported; every
    // supported path pushes at least a status byte.
    if (row) (this->*row->handler)(data, n, reply, fx);
    if (reply.empty()) {
        // Unknown command, or a command this chip does not have.
        code = kUnknownCommand;
        reply.push_back(cmd);
        fx.note("command %02X (%u data bytes): unknown, answered E7", cmd, n);
    }
    // The override replaces only the code byte, for known and unknown commands alike; the reply
    // data is kept.
    if (auto it = config_.replyCodes.find(cmd); it != config_.replyCodes.end()) {
        code = it->second;
        fx.note("command %02X answered with reply code %02X", cmd, code);
    }

    // The reply frame is start, code, data length, data and end; the replies built here hold at
    // most 20 data bytes.
    Output o;
    o.bytes.reserve(reply.size() + 4);
    o.bytes.push_back(kReplyStart);
    o.bytes.push_back(code);
    o.bytes.push_back(static_cast<uint8_t>(reply.size()));
    o.bytes.insert(o.bytes.end(), reply.begin(), reply.end());
    o.bytes.push_back(kReplyEnd);
    out.push_back(std::move(o));
    // The banner set by a successful run follows the run reply as a separate output after
    // bannerDelayMs.
    if (fx.banner) {
        out.push_back(Output{std::move(*fx.banner), false, config_.bannerDelayMs});
        fx.banner.reset();
    }
}

// ---- commands ---------------------------------------------------------------

void BootChipModel::cmdIdentify(const uint8_t*, uint8_t, std::vector<uint8_t>& reply, Effects& fx) {
    // Bytes past the identification stay zero, and byte 19 carries the flash size code.
    reply.assign(20, 0);
    std::memcpy(reply.data(), idString_.data(), std::min(idString_.size(), kIdFieldSize));
    reply[19] = flashSizeCode_;
    fx.note("A1 identify: \"%s\", flash size code %u", idString_.c_str(), flashSizeCode_);
}

// Checked on the effective identification, so an identification set in the config also decides
// this.
bool BootChipModel::fixedRateLocked() const {
    return std::find(std::begin(kFixedRateIds), std::end(kFixedRateIds), idString_) != std::end(kFixedRateIds);
}

// Both paths answer status 0; only a chip without a fixed rate stages the new rate.
void BootChipModel::switchRateLocked(uint8_t cmd, uint32_t rate, std::vector<uint8_t>& reply, Effects& fx) {
    reply.push_back(0);
    if (fixedRateLocked()) {
        fx.note("%02X rate %u: answered, stays at %u", cmd, rate, listenRate_);
        return;
    }
    fx.note("%02X rate %u: after this reply", cmd, rate);
    pendingRate_ = rate;
}

void BootChipModel::cmdRateA3(const uint8_t* data, uint8_t n, std::vector<uint8_t>& reply, Effects& fx) {
    // Chips that switch with AF get an empty reply here and so see A3 as unknown.
    if (profile_.rateSwitch != BootRateSwitch::A3) return;
    // The only accepted data is the single byte 00.
    if (n != 1 || data[0] != 0x00) {
        reply.push_back(1);
        fx.note("A3 rate switch with bad data: refused");
        return;
    }
    switchRateLocked(0xA3, kA3Rate, reply, fx);
}

void BootChipModel::cmdRateAF(const uint8_t* data, uint8_t n, std::vector<uint8_t>& reply, Effects& fx) {
    if (profile_.rateSwitch != BootRateSwitch::AF) return;
    // Expects 05 followed by the rate little-endian, e.g. 05 00 C2 01 00 asks for 115200; a rate
    // of 0 is refused.
    const uint32_t rate = n == 5 ? le32(data + 1) : 0;
    if (n != 5 || data[0] != 0x05 || rate == 0) {
        reply.push_back(1);
        fx.note("AF rate switch with bad data: refused");
        return;
    }
    switchRateLocked(0xAF, rate, reply, fx);
}

// Rounds down to the start of the EEPROM page, which requires kEepromPageSize to be a power of
// two, and drops every stored byte of that page.
void BootChipModel::eraseEepromLocked(uint32_t address) {
    const uint32_t first = address & ~(kEepromPageSize - 1);
    eeprom_.erase(eeprom_.lower_bound(first), eeprom_.lower_bound(first + kEepromPageSize));
    if (first + kEepromPageSize < first) eeprom_.erase(eeprom_.lower_bound(first), eeprom_.end());
}

// The data must be exactly the 4-byte address; any other length is refused with status 1.
void BootChipModel::cmdEepromSectorErase(const uint8_t* data, uint8_t n, std::vector<uint8_t>& reply,
                                         Effects& fx) {
    if (n != 4) {
        reply.push_back(1);
        return;
    }
    eraseEepromLocked(le32(data));
    fx.note("A9 EEPROM sector erase at 0x%08X", le32(data) & ~(kEepromPageSize - 1));
    reply.push_back(0);
}

// Address and four data bytes; each byte is stored separately, so EEPROM is sparse and unwritten
// bytes read as 0xFF.
void BootChipModel::cmdEepromWordWrite(const uint8_t* data, uint8_t n, std::vector<uint8_t>& reply, Effects& fx) {
    if (n != 8) {
        reply.push_back(1);
        return;
    }
    const uint32_t a = le32(data);
    for (uint32_t k = 0; k < 4; ++k) eeprom_[a + k] = data[4 + k];
    fx.note("AA EEPROM word at 0x%08X: %02X %02X %02X %02X", a, data[4], data[5], data[6], data[7]);
    reply.push_back(0);
}

// No data erases all flash and forgets the closing record and code start; 4 address bytes erase
// one EEPROM page instead.
void BootChipModel::cmdErase(const uint8_t* data, uint8_t n, std::vector<uint8_t>& reply, Effects& fx) {
    if (n == 0) {
        flash_.clear();
        record_.reset();
        blocksStart_.reset();
        ++flashErases_;
        fx.note("D3 flash erased");
        reply.push_back(0);
    } else if (n == 4) {
        eraseEepromLocked(le32(data));
        fx.note("D3 EEPROM page erase at 0x%08X", le32(data) & ~(kEepromPageSize - 1));
        reply.push_back(0);
    } else {
        reply.push_back(1);
    }
}

void BootChipModel::cmdWrite(const uint8_t* data, uint8_t n, std::vector<uint8_t>& reply, Effects& fx) {
    if (n < 4) {
        reply.push_back(1);
        return;
    }
    const uint32_t address = le32(data);
    const uint8_t* bytes = data + 4;
    const size_t count = n - 4u;
    // Only a write of exactly 16 bytes starting with the marker is a closing record; other writes
    // are ordinary data.
    if (n == kRecordLength && std::equal(std::begin(kRecordMarker), std::end(kRecordMarker), bytes)) {
        BootClosingRecord r;
        r.infoAddress = address;
        r.codeAddress = le32(bytes + 4);
        r.size = le32(bytes + 8);
        r.crc = le16(bytes + 12);
        // Verify reads from the lowest address written since the last record or erase, not from
        // the record's code address.
        r.codeStart = blocksStart_;
        record_ = r;
        blocksStart_.reset();
        // The record's bytes are also stored in flash at its address.
        writeFlashLocked(address, bytes, count);
        fx.note("D7 closing record at 0x%08X: code 0x%08X, size %u, CRC %04X", r.infoAddress,
                                r.codeAddress, r.size, r.crc);
    } else {
        if (count > 0) {
            // A write with only an address and no bytes leaves the code start unchanged.
            blocksStart_ = blocksStart_ ? std::min(*blocksStart_, address) : address;
            writeFlashLocked(address, bytes, count);
        }
        fx.note("D7 write %zu bytes at 0x%08X", count, address);
    }
    reply.push_back(0);
}

void BootChipModel::cmdVerify(const uint8_t*, uint8_t, std::vector<uint8_t>& reply, Effects& fx) {
    const VerifyResult v = verifyLocked();
    // Status first, then the CRC low byte and high byte.
    reply = {v.status, static_cast<uint8_t>(v.crc & 0xFF), static_cast<uint8_t>(v.crc >> 8)};
    if (v.status == 6)
        fx.note("D8 verify: no closing record (status 06)");
    else
        fx.note("D8 verify: CRC %04X against %04X: %s (status %02X)", v.crc, record_->crc,
                                v.status == 0 ? "pass" : "FAIL", v.status);
}

// A successful run leaves Boot, so further frames are discarded until the next handshake.
void BootChipModel::cmdRun(const uint8_t*, uint8_t, std::vector<uint8_t>& reply, Effects& fx) {
    if (config_.runFails) {
        reply.push_back(1);
        fx.note("E3 run: refused (status 01)");
        return;
    }
    reply.push_back(0);
    ++runs_;
    state_ = State::Listening;
    // After the application, a reset brings the boot loader back at its own rate.
    pendingRate_ = profile_.connectRate;
    // An empty banner sends nothing after the run reply.
    if (!config_.banner->empty()) fx.banner = std::vector<uint8_t>(config_.banner->begin(), config_.banner->end());
    fx.note("E3 run: application started");
}

// ---- flash ------------------------------------------------------------------

void BootChipModel::writeFlashLocked(uint32_t address, const uint8_t* data, size_t count) {
    size_t done = 0;
    while (done < count) {
        const uint32_t a = address + static_cast<uint32_t>(done);  // wraps at 4 GiB like the chip's bus
        const uint32_t off = a & (kPageSize - 1);
        const size_t chunk = std::min<size_t>(count - done, kPageSize - off);
        auto [it, fresh] = flash_.try_emplace(a >> kPageBits);
        if (fresh) it->second.assign(kPageSize, 0xFF);
        std::memcpy(it->second.data() + off, data + done, chunk);
        done += chunk;
    }
}

// Pages never written read as 0xFF, like erased flash.
void BootChipModel::readFlashLocked(uint32_t address, uint8_t* out, size_t count) const {
    size_t done = 0;
    while (done < count) {
        const uint32_t a = address + static_cast<uint32_t>(done);
        const uint32_t off = a & (kPageSize - 1);
        const size_t chunk = std::min<size_t>(count - done, kPageSize - off);
        auto it = flash_.find(a >> kPageBits);
        if (it == flash_.end())
            std::memset(out + done, 0xFF, chunk);
        else
            std::memcpy(out + done, it->second.data() + off, chunk);
        done += chunk;
    }
}

// Status 6 means there is no closing record. Status 2 covers a size over kMaxVerifySize, a nonzero
// size with no data written, a CRC mismatch or a forced crcCorrupt.
BootChipModel::VerifyResult BootChipModel::verifyLocked() const {
    VerifyResult v;
    if (!record_) {
        v.status = 6;  // code length unknown (0xFFFFFFFF)
        return v;
    }
    const BootClosingRecord& r = *record_;
    uint16_t crc = 0xFFFF;
    // A record of size 0 needs no data; its CRC is 0xFFFF ^ 0xFFFF = 0x0000.
    bool ok = r.size <= kMaxVerifySize && (r.size == 0 || r.codeStart.has_value());
    if (ok && r.size > 0) {
        // Reads in 64 KiB pieces so a large image needs no single buffer of its full size.
        std::vector<uint8_t> chunk(64 * 1024);
        uint32_t done = 0;
        while (done < r.size) {
            const uint32_t c = std::min<uint32_t>(r.size - done, static_cast<uint32_t>(chunk.size()));
            readFlashLocked(*r.codeStart + done, chunk.data(), c);
            crc = crcUpdate(crc, chunk.data(), c);
            done += c;
        }
    }
    v.crc = static_cast<uint16_t>(crc ^ 0xFFFF);
    v.status = (ok && v.crc == r.crc && !config_.crcCorrupt) ? 0 : 2;
    return v;
}

// ---- inspection -------------------------------------------------------------

BootChipModel::State BootChipModel::state() const {
    // Each inspection call takes the mutex, so tests can call it while another thread is inside
    // receive().
    std::lock_guard lock(mutex_);
    return state_;
}

int BootChipModel::handshakes() const {
    std::lock_guard lock(mutex_);
    return handshakes_;
}

int BootChipModel::answeredHandshakes() const {
    std::lock_guard lock(mutex_);
    return answeredHandshakes_;
}

// The buffer is sized before the lock is taken; unwritten bytes come back as 0xFF.
std::vector<uint8_t> BootChipModel::readFlash(uint32_t address, size_t count) const {
    std::vector<uint8_t> v(count);
    std::lock_guard lock(mutex_);
    readFlashLocked(address, v.data(), count);
    return v;
}

// Returns a copy of only the bytes that were written.
std::map<uint32_t, uint8_t> BootChipModel::eeprom() const {
    std::lock_guard lock(mutex_);
    return eeprom_;
}

// Unwritten addresses stay 0xFF in the result.
std::vector<uint8_t> BootChipModel::readEeprom(uint32_t address, size_t count) const {
    std::vector<uint8_t> v(count, 0xFF);
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < count; ++i) {
        auto it = eeprom_.find(address + static_cast<uint32_t>(i));
        if (it != eeprom_.end()) v[i] = it->second;
    }
    return v;
}

std::optional<BootClosingRecord> BootChipModel::closingRecord() const {
    std::lock_guard lock(mutex_);
    return record_;
}

// Copies the history oldest first.
std::vector<BootCommandRecord> BootChipModel::commands() const {
    std::lock_guard lock(mutex_);
    return {commands_.begin(), commands_.end()};
}

std::vector<uint32_t> BootChipModel::rateHistory() const {
    std::lock_guard lock(mutex_);
    return rateHistory_;
}

int BootChipModel::flashErases() const {
    std::lock_guard lock(mutex_);
    return flashErases_;
}

size_t BootChipModel::discardedBytes() const {
    std::lock_guard lock(mutex_);
    return discarded_;
}

int BootChipModel::runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
}

// Runs the same check as command D8 without adding to the command history or sending a reply.
BootChipModel::VerifyResult BootChipModel::verifyNow() const {
    std::lock_guard lock(mutex_);
    return verifyLocked();
}

}  // namespace kv::sim
