/*
 * Turns the byte stream from the tool into whole item frames and answers each one. receive buffers
 * the bytes, cuts out frames by head, length and tail, and passes each frame to handleFrame, which
 * records it, applies the reply habits and queues the outputs. answer builds the reply item by
 * item from the handler table that derived constructors fill through on and onOther, and describe
 * gives the log line. All of this runs under mutex_, which the setters and inspection functions
 * also take, so handlers and describe overrides see the device state without locking again. The
 * file also holds the command-line parsers for reply habits and ID=HEX items, and two big-endian
 * helpers.
 */
#include "sim/itemdev/item_device.h"
#include "common/base/hex_text.h"

#include <cstdlib>

namespace kv::sim {

using kv::serial::FRAME_HEAD;
using kv::serial::FRAME_TAIL;

// Appends the new bytes to pending_, then keeps looking for a frame at the front of what is left.
// A head byte whose length field is too large or whose tail is wrong is dropped on its own, so a
// real frame that starts inside it is still found. Bytes after the last complete frame stay in
// pending_ for the next call.
void ItemDevice::receive(const uint8_t* data, size_t count, std::vector<Output>& out) {
    std::vector<std::vector<uint8_t>> frames;
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.insert(pending_.end(), data, data + count);
    size_t start = 0;
    for (;;) {
        // Skip to the next start byte.
        size_t head = start;
        while (head < pending_.size() && pending_[head] != FRAME_HEAD) ++head;
        // Every byte before the head counts as discarded; with no head at all, the whole remainder
        // is counted and then erased.
        discarded_ += head - start;
        start = head;
        // With fewer than four bytes the length field is not complete yet, so the head and what
        // follows are kept for the next call.
        if (pending_.size() - start < 4) break;
        // The total is the 16-bit payload length plus 5 (head, command, two length bytes, tail): a
        // length field of 0x000A gives a 15-byte frame, and 0x0400 gives 1029, which is above
        // kMaxFrame, so any payload over 1019 bytes is taken as garbage.
        const size_t length = size_t(pending_[start + 2]) * 256 + pending_[start + 3] + 5;
        if (length > kMaxFrame) {  // not a frame start: resynchronise after it
            ++discarded_;
            ++start;
            continue;
        }
        if (pending_.size() - start < length) break;  // wait for the rest
        if (pending_[start + length - 1] != FRAME_TAIL) {
            ++discarded_;
            ++start;
            continue;
        }
        frames.emplace_back(pending_.begin() + long(start), pending_.begin() + long(start + length));
        start += length;
    }
    // Erases everything consumed or skipped; start may equal pending_.size() when the buffer ended
    // in garbage.
    pending_.erase(pending_.begin(), pending_.begin() + long(start));
    for (const std::vector<uint8_t>& frame : frames) handleFrame(frame, out);
}

// Records every frame, even one the device stays silent to, so requests() counts refused requests
// too. The echo is queued before the silence check, so an echoing line gives the request back even
// when no reply follows.
void ItemDevice::handleFrame(const std::vector<uint8_t>& bytes, std::vector<Output>& out) {
    Frame request;
    kv::serial::ParseFrame(bytes.data(), bytes.size(), request);  // a malformed tail: answer the items before it
    requests_.push_back(bytes);
    if (habits_.echo) out.push_back(Output{bytes, false, 0});  // the line's echo is no exchange
    bool unanswered = false;
    for (const Item& item : request.items) {
        const uint16_t id = uint16_t(item.identifier);
        // A request is silenced if any of its items matches noAnswer, either under the request's
        // command or under command 0 as the wildcard.
        if (habits_.noAnswer.count({request.command, id}) || habits_.noAnswer.count({uint8_t(0), id})) unanswered = true;
    }
    std::optional<Frame> reply = unanswered ? std::nullopt : answer(request);
    if (reply) {
        // Both overrides are keyed by the request's command, so the identifier lookup is not
        // affected by the command byte just rewritten; with 2=0x82 and 2=0, a write's reply
        // carries command 0x82 and every item identifier 0.
        if (auto c = habits_.command.find(request.command); c != habits_.command.end()) reply->command = c->second;
        if (auto i = habits_.identifier.find(request.command); i != habits_.identifier.end())
            for (Item& item : reply->items) item.identifier = i->second;
        Output o;
        o.bytes = kv::serial::EncodeFrame(*reply);
        // The delay is set only on the reply, never on the echo.
        o.delayMs = habits_.replyDelayMs;
        if (!o.bytes.empty()) out.push_back(std::move(o));
    }
    // describe runs after answer, so a derived describe can report state that the handlers just
    // changed.
    if (log_) {
        const std::string line = unanswered ? "no answer to " + ItemDevice::describe(request) : describe(request);
        if (!line.empty()) log_(line);
    }
}

// Each request item gets exactly one reply item, in request order. The item comes from the handler
// for (command, identifier) if one is registered, else from the command's fallback, else it is
// STATUS_UNKNOWN_ITEM with no data. Only the low 16 bits of an identifier are used for the lookup
// and the reply. Handler data beyond ITEM_DATA_SIZE is cut off.
std::optional<ItemDevice::Frame> ItemDevice::answer(const Frame& request) {
    Frame reply = kv::serial::MakeReply(request.command);
    for (const Item& item : request.items) {
        const uint16_t id = uint16_t(item.identifier);
        ItemReply r;
        if (auto h = handlers_.find({request.command, id}); h != handlers_.end()) {
            r = h->second(item);
        } else if (auto f = fallbacks_.find(request.command); f != fallbacks_.end()) {
            r = f->second(item);
        } else {
            r.status = STATUS_UNKNOWN_ITEM;
        }
        if (r.data.size() > kv::serial::ITEM_DATA_SIZE) r.data.resize(kv::serial::ITEM_DATA_SIZE);
        kv::serial::AppendReplyItem(reply, id, r.status, r.data.data(), r.data.size());
    }
    return reply;
}

// Commands 0..3 map to names and any other reads as "command N"; a read of items 7 and 9 gives
// "read: 7 9".
std::string ItemDevice::describe(const Frame& request) const {
    static const char* const kNames[] = {"?", "read", "write", "file data"};
    std::string line = request.command < 4 ? kNames[request.command] : "command " + std::to_string(request.command);
    line += ":";
    for (const Item& item : request.items) line += " " + std::to_string(item.identifier & 0xFFFF);
    return line;
}

// Leaving out the head and tail bytes keeps injected garbage from being taken for a frame
// boundary.
std::vector<uint8_t> ItemDevice::garbage(size_t n) const { return fillerBytes(n, {FRAME_HEAD, FRAME_TAIL}); }

size_t ItemDevice::corruptIndex(const std::vector<uint8_t>& reply) const {
    // Head, command, length (4 bytes), then the first item's length and
    // identifier: its status byte is byte 8. A reply without items: its command.
    return reply.size() > 9 ? 8 : 1;
}

void ItemDevice::setClock(Clock clock) {
    std::lock_guard<std::mutex> lock(mutex_);
    clock_ = std::move(clock);
}

void ItemDevice::setLog(std::function<void(const std::string&)> log) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_ = std::move(log);
}

void ItemDevice::setReplyHabits(ReplyHabits habits) {
    std::lock_guard<std::mutex> lock(mutex_);
    habits_ = std::move(habits);
}

// Handlers call this under mutex_; when no clock is set, it is the real steady clock.
std::chrono::steady_clock::time_point ItemDevice::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// Not locked; the shown devices call it only from their constructors. A second registration for
// the same key replaces the first.
void ItemDevice::on(uint8_t command, uint16_t identifier, ItemHandler handler) {
    handlers_[{command, identifier}] = std::move(handler);
}

void ItemDevice::onOther(uint8_t command, ItemHandler handler) { fallbacks_[command] = std::move(handler); }

int ItemDevice::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(requests_.size());
}

std::vector<std::vector<uint8_t>> ItemDevice::requestFrames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

uint64_t ItemDevice::discardedBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return discarded_;
}

// Writes the low bytes of value, most significant first. Positions further than four from the
// right are zero, which also keeps every shift below 32 bits. Value 300 at width 2 gives 01 2C; at
// width 1 it gives just 2C.
std::vector<uint8_t> bigEndianBytes(uint32_t value, size_t width) {
    std::vector<uint8_t> out(width);
    for (size_t i = 0; i < width; ++i) out[i] = uint8_t(width - 1 - i < 4 ? value >> (8 * (width - 1 - i)) : 0);
    return out;
}

// Reads at most the first four bytes; 01 2C gives 300.
uint32_t bigEndianValue(const uint8_t* bytes, size_t count) {
    uint32_t v = 0;
    for (size_t i = 0; i < count && i < 4; ++i) v = (v << 8) | bytes[i];
    return v;
}

namespace {

constexpr int hexDigit(char c) { return kv::HexDigitValue(c); }

// strtoul with base 0 takes decimal, 0x-hex and leading-0 octal. A leading sign or space is
// refused because strtoul would skip spaces and negate a minus. The whole text must be consumed,
// and an overflowing number comes back as ULONG_MAX, which is above any limit.
bool parseNumber(const std::string& text, unsigned long limit, unsigned long& value) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, 0);
    return *end == '\0' && value <= limit;
}

// "A=B" (separator '=') or "A:B" / "B" (separator ':', A optional) into two numbers.
bool parsePair(const std::string& text, char separator, bool firstOptional, unsigned long firstLimit,
               unsigned long secondLimit, unsigned long& first, unsigned long& second) {
    // Without the separator only the optional form succeeds, with first set to 0: "27" gives (0,
    // 27), where command 0 means any command. "3:" fails because the empty second part is no
    // number.
    const size_t at = text.find(separator);
    if (at == std::string::npos) {
        first = 0;
        return firstOptional && parseNumber(text, secondLimit, second);
    }
    return parseNumber(text.substr(0, at), firstLimit, first) && parseNumber(text.substr(at + 1), secondLimit, second);
}

}  // namespace

// Parses into a local value and assigns habits only when every text is valid, so a failure leaves
// habits untouched. A repeated request command keeps its last value. Only the lower bound of the
// delay is checked here.
bool parseReplyHabits(const ReplyHabitTexts& texts, ReplyHabits& habits, std::string& error) {
    ReplyHabits h;
    unsigned long a = 0;
    unsigned long b = 0;
    for (const std::string& t : texts.command) {
        if (!parsePair(t, '=', false, 0xFF, 0xFF, a, b)) {
            error = "a reply command is REQUEST=REPLY, two bytes, e.g. 2=0x82: \"" + t + "\"";
            return false;
        }
        h.command[uint8_t(a)] = uint8_t(b);
    }
    for (const std::string& t : texts.identifier) {
        if (!parsePair(t, '=', false, 0xFF, 0xFFFF, a, b)) {
            error = "a reply identifier is COMMAND=ID, e.g. 3=0: \"" + t + "\"";
            return false;
        }
        h.identifier[uint8_t(a)] = uint16_t(b);
    }
    for (const std::string& t : texts.noAnswer) {
        if (!parsePair(t, ':', true, 0xFF, 0xFFFF, a, b)) {
            error = "an unanswered item is ID or COMMAND:ID, e.g. 27 or 3:2: \"" + t + "\"";
            return false;
        }
        h.noAnswer.insert({uint8_t(a), uint16_t(b)});
    }
    if (texts.replyDelayMs < 0) {
        error = "the reply delay is 0 or more milliseconds";
        return false;
    }
    h.echo = texts.echo;
    h.replyDelayMs = texts.replyDelayMs;
    habits = std::move(h);
    return true;
}

bool parseItemArgument(const std::string& text, uint16_t& id, std::vector<uint8_t>& data, std::string& error) {
    const size_t eq = text.find('=');
    // eq == 0 refuses an empty identifier.
    if (eq == std::string::npos || eq == 0) {
        error = "an item is ID=HEXBYTES, e.g. 1=01: \"" + text + "\"";
        return false;
    }
    const std::string idText = text.substr(0, eq);
    char* endp = nullptr;
    const unsigned long value = std::strtoul(idText.c_str(), &endp, 0);
    // Accepts the same forms as parseNumber: base 0, the whole text consumed, no sign, at most
    // 0xFFFF.
    if (*endp != '\0' || value > 0xFFFF || idText[0] == '-' || idText[0] == '+') {
        error = "the item identifier must be 0..65535: \"" + idText + "\"";
        return false;
    }
    const std::string hex = text.substr(eq + 1);
    // An empty value passes: "5=" gives identifier 5 with no data.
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
        // Each digit pair is one byte, high digit first: "C3" gives 195.
        bytes.push_back(uint8_t(hi * 16 + lo));
    }
    if (bytes.size() > kv::serial::ITEM_DATA_SIZE) {
        error = "an item value holds at most 1027 bytes";
        return false;
    }
    // The outputs are written only on success.
    id = uint16_t(value);
    data = std::move(bytes);
    return true;
}

}  // namespace kv::sim
