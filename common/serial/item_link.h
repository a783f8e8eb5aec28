// What a transaction needs from the line to its device: send a request, find
// the reply frame. SerialPort is the real one; tests put a fake behind it and
// the command lines' --trace an observer in front of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/port/serial_device.h"

namespace kv::serial {

constexpr int REPLY_LIMIT_MS = 3000;  // one attempt's read for the reply

class ItemLink {
public:
    virtual ~ItemLink() = default;

    virtual bool IsOpen() const = 0;
    // The whole block within the link's write limit.
    virtual bool Write(const uint8_t* bytes, size_t count) = 0;
    // One read within limitMs, scanned for reply frames; the last complete
    // frame goes to `frame` (FRAME_BUFFER_SIZE bytes). The read ends as soon as
    // a frame is complete.
    virtual bool FindReplyFrame(uint8_t* frame, size_t& frameLength, int limitMs = REPLY_LIMIT_MS) = 0;
    // Drops what has arrived and not been read: a late answer to an earlier
    // request must not be taken for the answer to the next one.
    virtual void DiscardInput() = 0;
    // The outcome of the last operation; Disconnected means the device went
    // away and the link has closed itself.
    virtual kv::port::Status LastStatus() const = 0;
};

enum class FrameDirection { Sent, Received };

// Sees every request written and every reply frame found, in order, on the
// thread of the transaction.
using FrameObserver = std::function<void(FrameDirection direction, const uint8_t* bytes, size_t count)>;

// A link that reports what passes through another one (for --trace). Sent
// frames are reported before they are written, whether or not the write succeeds.
class ObservedLink : public ItemLink {
public:
    ObservedLink(ItemLink& inner, FrameObserver observer) : inner_(inner), observer_(std::move(observer)) {}

    bool IsOpen() const override { return inner_.IsOpen(); }
    bool Write(const uint8_t* bytes, size_t count) override {
        if (observer_) observer_(FrameDirection::Sent, bytes, count);
        return inner_.Write(bytes, count);
    }
    bool FindReplyFrame(uint8_t* frame, size_t& frameLength, int limitMs = REPLY_LIMIT_MS) override {
        const bool found = inner_.FindReplyFrame(frame, frameLength, limitMs);
        if (found && observer_) observer_(FrameDirection::Received, frame, frameLength);
        return found;
    }
    void DiscardInput() override { inner_.DiscardInput(); }
    kv::port::Status LastStatus() const override { return inner_.LastStatus(); }

private:
    ItemLink& inner_;
    FrameObserver observer_;
};

}  // namespace kv::serial
