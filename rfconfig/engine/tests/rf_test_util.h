// Byte strings and reply frames for the RF engine's tests.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/serial/item_frame.h"

namespace kv::rf::testing {

using Bytes = std::vector<uint8_t>;

// "BB 01 00 05" -> bytes.
inline Bytes hexBytes(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string pair;
    while (in >> pair) out.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
    return out;
}

struct ReplyItem {
    uint16_t id;
    Bytes data;
    uint8_t status = 0;
};

// A reply frame on the wire.
inline Bytes replyBytes(uint8_t command, const std::vector<ReplyItem>& items) {
    kv::serial::S_ProtocolFrameDef frame = kv::serial::MakeReply(command);
    for (const ReplyItem& item : items)
        kv::serial::AppendReplyItem(frame, item.id, item.status, item.data.data(), item.data.size());
    return kv::serial::EncodeFrame(frame);
}

// The same, parsed, as a transaction leaves it.
inline kv::serial::S_ProtocolFrameDef replyFrame(uint8_t command, const std::vector<ReplyItem>& items) {
    const Bytes bytes = replyBytes(command, items);
    kv::serial::S_ProtocolFrameDef frame;
    kv::serial::ParseFrame(bytes.data(), bytes.size(), frame);
    return frame;
}

inline Bytes wire(const kv::serial::S_ProtocolFrameDef& request) {
    uint8_t buffer[kv::serial::REQUEST_BUFFER_SIZE];
    const size_t n = kv::serial::BuildFrame(request, buffer, sizeof buffer);
    return Bytes(buffer, buffer + n);
}

}  // namespace kv::rf::testing
