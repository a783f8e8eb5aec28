// A scripted downloader box behind a FakeItemLink, for engine tests without
// ports: answers every request item with status 0 unless told otherwise, and
// keeps every request it saw.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "common/base/utf8_path.h"
#include "common/serial/item_frame.h"
#include "common/serial/testing/fake_item_link.h"
#include "pd/engine/pd_items.h"

namespace kv::pd::testing {

using Bytes = std::vector<uint8_t>;

// A path as the downloader shows it: absolute, with the system's separators
// (the path itself on Linux).
inline std::string Shown(const std::string& path) {
    return kv::Utf8OfPath(std::filesystem::absolute(kv::PathFromUtf8(path)).lexically_normal());
}

// A reply frame with the given items (identifier, status, data).
struct ReplyItem {
    uint32_t id;
    uint8_t status;
    Bytes data;
};
inline Bytes ReplyBytes(uint8_t command, const std::vector<ReplyItem>& items) {
    kv::serial::S_ProtocolFrameDef f = kv::serial::MakeReply(command);
    for (const ReplyItem& i : items) kv::serial::AppendReplyItem(f, i.id, i.status, i.data.data(), i.data.size());
    return kv::serial::EncodeFrame(f);
}

inline kv::serial::S_ProtocolFrameDef ParsedReply(uint8_t command, const std::vector<ReplyItem>& items) {
    const Bytes wire = ReplyBytes(command, items);
    kv::serial::S_ProtocolFrameDef f;
    kv::serial::ParseFrame(wire.data(), wire.size(), f);
    return f;
}

// Status items for slots 0.. with these states, all accepted.
inline std::vector<ReplyItem> StatusItems(const std::vector<int>& states) {
    std::vector<ReplyItem> items;
    for (size_t i = 0; i < states.size(); ++i)
        items.push_back({static_cast<uint32_t>(ITEM_CHANNEL_STATUS + i), 0, {static_cast<uint8_t>(states[i])}});
    return items;
}

// The box: by default identifies as a downloader, accepts everything and
// reports every channel at 100. Hooks change single answers.
class FakeBox {
public:
    FakeBox()
        : link([this](const Bytes& request) { return answer(request); }) {}

    // Whole-request override: return a reply (or nothing for silence); an
    // empty optional from the hook means "use the default".
    std::function<std::optional<std::optional<Bytes>>(const kv::serial::S_ProtocolFrameDef& request)> hook;
    // Per-item status override (by identifier); blocks use their number.
    std::map<uint32_t, uint8_t> refuse;
    uint8_t deviceType = DEVICE_DOWNLOADER;
    std::vector<std::vector<int>> statusScript{{100, 100, 100, 100, 100, 100, 100, 100}};
    size_t statusIndex = 0;

    kv::serial::testing::FakeItemLink link;
    std::vector<kv::serial::S_ProtocolFrameDef> requests;

    // Requests with this command byte.
    std::vector<kv::serial::S_ProtocolFrameDef> requestsOf(uint8_t command) const {
        std::vector<kv::serial::S_ProtocolFrameDef> out;
        for (const auto& r : requests)
            if (r.command == command) out.push_back(r);
        return out;
    }
    // Identifiers of the first item of every request, in order.
    std::vector<uint32_t> firstIds() const {
        std::vector<uint32_t> out;
        for (const auto& r : requests) out.push_back(r.items.empty() ? 0xFFFF : r.items.front().identifier);
        return out;
    }

private:
    std::optional<Bytes> answer(const Bytes& wire) {
        kv::serial::S_ProtocolFrameDef request;
        kv::serial::ParseFrame(wire.data(), wire.size(), request);
        requests.push_back(request);
        if (hook) {
            if (auto custom = hook(request)) return *custom;
        }
        std::vector<ReplyItem> items;
        bool status = false;
        for (const auto& item : request.items) {
            const uint32_t id = item.identifier & 0xFFFF;
            const auto refused = refuse.find(id);
            const uint8_t st = refused == refuse.end() ? 0 : refused->second;
            if (request.command == kv::serial::CMD_READ && id == ITEM_DEVICE_TYPE) {
                items.push_back({id, st, {deviceType}});
            } else if (request.command == kv::serial::CMD_READ && id >= ITEM_CHANNEL_STATUS) {
                status = true;
                const std::vector<int>& states = statusScript[std::min(statusIndex, statusScript.size() - 1)];
                const size_t slot = id - ITEM_CHANNEL_STATUS;
                if (slot < states.size()) items.push_back({id, st, {static_cast<uint8_t>(states[slot])}});
            } else {
                items.push_back({id, st, {}});
            }
        }
        if (status) ++statusIndex;
        return ReplyBytes(request.command, items);
    }
};

}  // namespace kv::pd::testing
