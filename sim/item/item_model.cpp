#include "item_model.h"

#include <cstdlib>

namespace kv::sim {

namespace {

constexpr uint8_t kHead = 0xBB;
constexpr uint8_t kTail = 0x55;
constexpr uint8_t kRead = 0x01;
constexpr uint8_t kWrite = 0x02;
constexpr uint8_t kFileData = 0x03;
constexpr uint8_t kAccepted = 0x00;
constexpr uint8_t kRefused = 0x01;

void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}

}  // namespace

ItemModel::ItemModel(ItemMap items) : items_(std::move(items)) {}

void ItemModel::receive(const uint8_t* data, size_t count, std::vector<Output>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.insert(pending_.end(), data, data + count);
    size_t start = 0;
    for (;;) {
        // Skip to the next start byte.
        size_t head = start;
        while (head < pending_.size() && pending_[head] != kHead) ++head;
        discarded_ += head - start;
        start = head;
        if (pending_.size() - start < 4) break;
        const size_t length = size_t(pending_[start + 2]) * 256 + pending_[start + 3] + 5;
        if (length > kMaxFrame) {  // not a frame start: resynchronise after it
            ++discarded_;
            ++start;
            continue;
        }
        if (pending_.size() - start < length) break;  // wait for the rest
        if (pending_[start + length - 1] != kTail) {
            ++discarded_;
            ++start;
            continue;
        }
        std::vector<uint8_t> frame(pending_.begin() + long(start),
                                   pending_.begin() + long(start + length));
        start += length;
        Output o;
        o.bytes = answer(frame);
        out.push_back(std::move(o));
        requests_.push_back(std::move(frame));
    }
    pending_.erase(pending_.begin(), pending_.begin() + long(start));
}

// One reply frame for one request frame, with the request's command byte.
std::vector<uint8_t> ItemModel::answer(const std::vector<uint8_t>& frame) {
    const uint8_t command = frame[1];
    std::vector<uint8_t> items;
    const size_t end = frame.size() - 1;  // the tail byte
    size_t p = 4;
    while (p + 5 <= end) {
        const size_t n = size_t(frame[p]) * 256 + frame[p + 1];
        const uint16_t id = uint16_t(frame[p + 2] * 256 + frame[p + 3]);
        if (n < 5 || p + n > end) break;  // malformed item: answer those before it
        const uint8_t* value = frame.data() + p + 5;
        const size_t valueLength = n - 5;
        p += n;

        uint8_t status = kAccepted;
        const std::vector<uint8_t>* reply = nullptr;
        switch (command) {
            case kRead: {
                auto it = items_.find(id);
                if (it == items_.end()) {
                    status = kRefused;
                } else {
                    reply = &it->second;
                }
                break;
            }
            case kWrite:
                items_[id].assign(value, value + valueLength);
                break;
            case kFileData:
                break;
            default:
                status = kRefused;
                break;
        }
        const size_t replyLength = 5 + (reply ? reply->size() : 0);
        put16(items, uint32_t(replyLength));
        put16(items, id);
        items.push_back(status);
        if (reply) items.insert(items.end(), reply->begin(), reply->end());
    }
    std::vector<uint8_t> out;
    out.reserve(items.size() + 5);
    out.push_back(kHead);
    out.push_back(command);
    put16(out, uint32_t(items.size()));
    out.insert(out.end(), items.begin(), items.end());
    out.push_back(kTail);
    return out;
}

ItemModel::ItemMap ItemModel::items() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_;
}

int ItemModel::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(requests_.size());
}

std::vector<std::vector<uint8_t>> ItemModel::requestFrames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

uint64_t ItemModel::discardedBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return discarded_;
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool parseItemSpec(const std::string& text, uint16_t& id, std::vector<uint8_t>& data,
                   std::string& error) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) {
        error = "an item is ID=HEXBYTES, e.g. 1=01: \"" + text + "\"";
        return false;
    }
    const std::string idText = text.substr(0, eq);
    char* endp = nullptr;
    const unsigned long value = std::strtoul(idText.c_str(), &endp, 0);
    if (*endp != '\0' || value > 0xFFFF || idText[0] == '-' || idText[0] == '+') {
        error = "the item identifier must be 0..65535: \"" + idText + "\"";
        return false;
    }
    const std::string hex = text.substr(eq + 1);
    if (hex.size() % 2 != 0) {
        error = "the item value needs pairs of hex digits: \"" + hex + "\"";
        return false;
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexDigit(hex[i]);
        const int lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            error = "the item value needs pairs of hex digits: \"" + hex + "\"";
            return false;
        }
        bytes.push_back(uint8_t(hi * 16 + lo));
    }
    if (bytes.size() > 1027) {
        error = "an item value holds at most 1027 bytes";
        return false;
    }
    id = uint16_t(value);
    data = std::move(bytes);
    return true;
}

}  // namespace kv::sim
