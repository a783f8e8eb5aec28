// An item link without a port, for engine tests: each request written is
// handed to a responder, whose bytes (with anything left waiting in the
// input) go through the same reply scan as a real read.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "common/serial/item_frame.h"
#include "common/serial/item_link.h"

namespace kv::serial::testing {

class FakeItemLink : public ItemLink {
public:
    // The bytes the device sends in answer to one request; nothing: silence.
    using Responder = std::function<std::optional<std::vector<uint8_t>>(const std::vector<uint8_t>& request)>;

    explicit FakeItemLink(Responder responder) : responder_(std::move(responder)) {}

    bool IsOpen() const override { return open; }
    bool Write(const uint8_t* bytes, size_t count) override {
        if (!open) {
            status_ = kv::port::Status::Closed;
            return false;
        }
        sent.emplace_back(bytes, bytes + count);
        if (std::optional<std::vector<uint8_t>> answer = responder_(sent.back()))
            input.insert(input.end(), answer->begin(), answer->end());
        status_ = kv::port::Status::Ok;
        return true;
    }
    bool FindReplyFrame(uint8_t* frame, size_t& frameLength, int limitMs = REPLY_LIMIT_MS) override {
        readLimits.push_back(limitMs);
        if (hangUp) {
            open = false;
            status_ = kv::port::Status::Disconnected;
            return false;
        }
        if (input.empty() && !laterReads.empty()) {
            input = std::move(laterReads.front());
            laterReads.pop_front();
        }
        const bool found = ScanReplyFrame(input.data(), input.size(), frame, frameLength);
        input.clear();
        if (found && frameMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(frameMs));
        status_ = found ? kv::port::Status::Ok : kv::port::Status::Timeout;
        return found;
    }
    void DiscardInput() override {
        input.clear();
        ++discards;
    }
    kv::port::Status LastStatus() const override { return status_; }

    bool open = true;
    bool hangUp = false;                  // the next read finds the device gone
    std::vector<uint8_t> input;           // bytes waiting to be read
    std::deque<std::vector<uint8_t>> laterReads;  // what each further read brings once input is empty
    std::vector<std::vector<uint8_t>> sent;
    std::vector<int> readLimits;  // the limit of each read, in order
    int frameMs = 0;              // how long a read that finds a frame takes
    int discards = 0;

private:
    Responder responder_;
    kv::port::Status status_ = kv::port::Status::Ok;
};

}  // namespace kv::serial::testing
