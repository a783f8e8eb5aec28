// The base of every simulated device that speaks item frames (0xBB, command,
// 16-bit payload length, items, 0x55): it finds request frames in the bytes
// from the tool, answers each through a handler table by command and item
// identifier, and keeps what the tests inspect. A device adds its handlers
// and its state; framing, resynchronisation and fault bytes are done here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/serial/item_frame.h"
#include "sim/harness/device_model.h"

namespace kv::sim {

// Status of a reply item the device does not know.
constexpr uint8_t STATUS_UNKNOWN_ITEM = 0x01;
// Status of a reply item whose value the device refuses.
constexpr uint8_t STATUS_BAD_VALUE = 0x02;

// How a device answers apart from what its items say. Real boxes and boards
// (and the lines to them) differ from the plain answer in these ways, all
// within the frame rules; the defaults give the plain answer.
struct ReplyHabits {
    std::map<uint8_t, uint8_t> command;      // request command -> command byte of its reply
    std::map<uint8_t, uint16_t> identifier;  // request command -> identifier of every reply item
    bool echo = false;     // the line gives back each request as it was sent (half-duplex, RS-485)
    int replyDelayMs = 0;  // the device's time to answer, after the echo
    // Requests carrying one of these items get no answer at all: (command,
    // identifier), command 0 for any command.
    std::set<std::pair<uint8_t, uint16_t>> noAnswer;
};

class ItemDevice : public DeviceModel {
public:
    using Frame = kv::serial::S_ProtocolFrameDef;
    using Item = kv::serial::S_ProtocolDataDef;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The answer to one request item: its status and the data the reply item carries.
    struct ItemReply {
        uint8_t status = kv::serial::STATUS_ACCEPTED;
        std::vector<uint8_t> data;
    };
    using ItemHandler = std::function<ItemReply(const Item& request)>;

    // Frames longer than this are taken for garbage (the longest request is 1023 bytes).
    static constexpr size_t kMaxFrame = 1024;

    void receive(const uint8_t* data, size_t count, std::vector<Output>& out) final;
    std::vector<uint8_t> garbage(size_t n) const override;                  // never 0xBB or 0x55
    size_t corruptIndex(const std::vector<uint8_t>& reply) const override;  // the first item's status byte

    // Time as the device sees it (devices that change over time); tests set their own.
    void setClock(Clock clock);
    // One line per request understood (kv-sim prints them).
    void setLog(std::function<void(const std::string&)> log);
    void setReplyHabits(ReplyHabits habits);

    // Inspection, safe from any thread.
    int requests() const;                                     // request frames answered or refused
    std::vector<std::vector<uint8_t>> requestFrames() const;  // every request frame, in order
    uint64_t discardedBytes() const;                          // bytes skipped while resynchronising

protected:
    ItemDevice() = default;

    // The handler table. An identifier without a handler gets the command's
    // fallback (onOther), else STATUS_UNKNOWN_ITEM without data.
    void on(uint8_t command, uint16_t identifier, ItemHandler handler);
    void onOther(uint8_t command, ItemHandler handler);

    // The reply to one whole request; nothing: the device stays silent. The
    // default answers with the request's command and one item per request
    // item, in order, from the handler table. Runs with mutex_ held.
    virtual std::optional<Frame> answer(const Frame& request);

    // The log line for a request (after it was answered); empty: none. Runs
    // with mutex_ held.
    virtual std::string describe(const Frame& request) const;

    std::chrono::steady_clock::time_point now() const;

    // Held while a request is answered; devices take it in their own
    // inspection functions.
    mutable std::mutex mutex_;

private:
    void handleFrame(const std::vector<uint8_t>& bytes, std::vector<Output>& out);

    std::map<std::pair<uint8_t, uint16_t>, ItemHandler> handlers_;
    std::map<uint8_t, ItemHandler> fallbacks_;
    Clock clock_;
    std::function<void(const std::string&)> log_;
    ReplyHabits habits_;
    std::vector<uint8_t> pending_;
    std::vector<std::vector<uint8_t>> requests_;
    uint64_t discarded_ = 0;
};

// The command-line texts of the reply habits (kv-sim item, pd and rf):
// --reply-command REQ=REPLY, --reply-id CMD=ID, --echo, --reply-delay MS and
// --no-answer [CMD:]ID; numbers in decimal or 0x-hex.
struct ReplyHabitTexts {
    std::vector<std::string> command;
    std::vector<std::string> identifier;
    bool echo = false;
    int replyDelayMs = 0;
    std::vector<std::string> noAnswer;
};
bool parseReplyHabits(const ReplyHabitTexts& texts, ReplyHabits& habits, std::string& error);

// "ID=HEXBYTES": the identifier in decimal or 0x-hex (0..65535), the value as
// hex digit pairs (may be empty), e.g. "1=01", "0x18=0000C350".
bool parseItemArgument(const std::string& text, uint16_t& id, std::vector<uint8_t>& data, std::string& error);

// A value as `width` big-endian bytes, and back (at most 4 bytes).
std::vector<uint8_t> bigEndianBytes(uint32_t value, size_t width);
uint32_t bigEndianValue(const uint8_t* bytes, size_t count);

}  // namespace kv::sim
