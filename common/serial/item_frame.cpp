/*
 * Builds, encodes, parses and scans item frames on plain byte buffers. A request starts from
 * MakeRequest and grows through AppendItem, which adds each item's length to payloadLength.
 * BuildFrame and EncodeFrame check that sum through CheckedPayload before WriteFrame lays the
 * bytes out big-endian. Incoming bytes go through Scan, which is shared by ScanReplyFrame (copies
 * the last complete frame) and ReplyReadProgress (how many more bytes could change that result).
 * ParseFrame turns a found frame back into items.
 */
#include "common/serial/item_frame.h"

#include <algorithm>
#include <cstring>

namespace kv::serial {

// A reply has the same head and tail as a request; only its item statuses differ, and
// AppendReplyItem sets them.
S_ProtocolFrameDef MakeReply(uint8_t command) { return MakeRequest(command); }

bool AppendReplyItem(S_ProtocolFrameDef& frame, uint32_t identifier, uint8_t status, const uint8_t* data,
                     size_t count) {
    if (!AppendItem(frame, identifier, data, count)) return false;
    // AppendItem gives every item STATUS_REQUEST, and the reply status overwrites it only after
    // the append succeeded, so a refused append leaves the frame untouched.
    frame.items.back().status = status;
    return true;
}

bool AppendValueItem(S_ProtocolFrameDef& frame, uint32_t identifier, uint32_t value, size_t width) {
    if (width < 1 || width > 4) return false;
    uint8_t bytes[4];
    // Big-endian within width: value 0x1234 with width 3 gives 00 12 34, and bits above the width
    // are dropped.
    for (size_t i = 0; i < width; ++i) bytes[i] = uint8_t(value >> (8 * (width - 1 - i)));
    return AppendItem(frame, identifier, bytes, width);
}

const S_ProtocolDataDef* FindItem(const S_ProtocolFrameDef& frame, uint32_t identifier) {
    for (const S_ProtocolDataDef& item : frame.items)
        if ((item.identifier & 0xFFFF) == (identifier & 0xFFFF)) return &item;
    return nullptr;
}

size_t ItemDataSize(const S_ProtocolDataDef& item) {
    // dataCount is 0 for a reply item cut off by the end of its frame, and the minimum keeps the
    // result within the data array.
    if (item.dataCount <= 0) return 0;
    return std::min(size_t(item.dataCount), ITEM_DATA_SIZE);
}

std::optional<uint32_t> ItemValue(const S_ProtocolDataDef& item, size_t width) {
    if (width < 1 || width > 4 || ItemDataSize(item) < width) return std::nullopt;
    uint32_t v = 0;
    // With data 12 34 56 and width 2 the result is 0x1234.
    for (size_t i = 0; i < width; ++i) v = (v << 8) | item.data[i];
    return v;
}

S_ProtocolFrameDef MakeRequest(uint8_t command) {
    S_ProtocolFrameDef f;
    f.startByte = FRAME_HEAD;
    f.command = command;
    f.endByte = FRAME_TAIL;
    return f;
}

void AppendQueryItem(S_ProtocolFrameDef& frame, uint32_t identifier) {
    AppendItem(frame, identifier, nullptr, 0);
}

bool AppendItem(S_ProtocolFrameDef& frame, uint32_t identifier, const uint8_t* data, size_t count) {
    // Checked before anything is built, so a refused item leaves items and payloadLength
    // unchanged.
    if (count > ITEM_DATA_SIZE) return false;
    S_ProtocolDataDef item;
    // A 2-byte item gets length 7: the 5 header bytes plus its data.
    item.length = int32_t(ITEM_HEADER_SIZE + count);
    item.identifier = identifier;
    item.status = STATUS_REQUEST;
    item.dataCount = int32_t(count);
    // The copy is skipped for zero bytes, so the null pointer passed by AppendQueryItem is never
    // read.
    if (count != 0) std::memcpy(item.data.data(), data, count);
    frame.items.push_back(item);
    // Keeps payloadLength equal to the sum of the item lengths, which CheckedPayload requires
    // before encoding.
    frame.payloadLength += item.length;
    return true;
}

namespace {

// The payload length when every item is well-formed and their lengths add up
// to the frame's payload length; -1 otherwise.
int64_t CheckedPayload(const S_ProtocolFrameDef& frame) {
    int64_t sum = 0;
    for (const S_ProtocolDataDef& item : frame.items) {
        if (item.length < int32_t(ITEM_HEADER_SIZE) ||
            item.length > int32_t(ITEM_HEADER_SIZE + ITEM_DATA_SIZE))
            return -1;
        sum += item.length;
    }
    // A frame whose items were pushed without going through AppendItem fails here unless
    // payloadLength was kept in step with them.
    if (frame.payloadLength < 0 || sum != frame.payloadLength) return -1;
    return sum;
}

// Writes the checked frame in wire order; returns the bytes written.
size_t WriteFrame(const S_ProtocolFrameDef& frame, uint8_t* buffer) {
    size_t p = 0;
    buffer[p++] = frame.startByte;
    buffer[p++] = frame.command;
    // Only the low 16 bits of payloadLength are written. BuildFrame's 1023-byte limit and
    // EncodeFrame's 0xFFFF check keep it within them.
    buffer[p++] = uint8_t(frame.payloadLength >> 8);
    buffer[p++] = uint8_t(frame.payloadLength);
    for (const S_ProtocolDataDef& item : frame.items) {
        buffer[p++] = uint8_t(item.length >> 8);
        buffer[p++] = uint8_t(item.length);
        buffer[p++] = uint8_t(item.identifier >> 8);
        buffer[p++] = uint8_t(item.identifier);
        buffer[p++] = item.status;
        // n comes from length, which CheckedPayload bounded to ITEM_DATA_SIZE, so the copy stays
        // within item.data.
        const size_t n = size_t(item.length) - ITEM_HEADER_SIZE;
        if (n != 0) std::memcpy(buffer + p, item.data.data(), n);
        p += n;
    }
    buffer[p++] = frame.endByte;
    return p;
}

}  // namespace

size_t BuildFrame(const S_ProtocolFrameDef& frame, uint8_t* buffer, size_t bufferSize) {
    // Check everything before writing a byte.
    const int64_t payload = CheckedPayload(frame);
    if (payload < 0) return 0;
    const size_t length = size_t(payload) + FRAME_OVERHEAD;
    // One query item gives payload 5 and frame length 10, and the buffer then needs 11 bytes for
    // the trailing zero.
    if (length > MAX_REQUEST_FRAME || length + 1 > bufferSize) return 0;
    WriteFrame(frame, buffer);
    buffer[length] = 0;
    return length;
}

std::vector<uint8_t> EncodeFrame(const S_ProtocolFrameDef& frame) {
    const int64_t payload = CheckedPayload(frame);
    // No 1023-byte limit applies here; beyond 0xFFFF the payload no longer fits the 16-bit length
    // field.
    if (payload < 0 || payload > 0xFFFF) return {};
    std::vector<uint8_t> bytes(size_t(payload) + FRAME_OVERHEAD);
    WriteFrame(frame, bytes.data());
    return bytes;
}

bool ParseFrame(const uint8_t* bytes, size_t length, S_ProtocolFrameDef& frame) {
    frame = S_ProtocolFrameDef{};
    if (length < FRAME_OVERHEAD) {
        // A frame shorter than head, command, length and tail keeps only the bytes present and
        // fails.
        if (length > 0) frame.startByte = bytes[0];
        if (length > 1) frame.command = bytes[1];
        return false;
    }
    frame.startByte = bytes[0];
    frame.command = bytes[1];
    // Taken from the header as it stands; it is not compared with the items read.
    frame.payloadLength = int32_t(bytes[2]) * 256 + bytes[3];

    bool whole = true;
    size_t p = 4;
    // Stops before the last byte, which is read as the end byte.
    while (p < length - 1) {
        if (p + ITEM_HEADER_SIZE > length) {  // header cut off by the end of the frame
            whole = false;
            break;
        }
        const size_t n = size_t(bytes[p]) * 256 + bytes[p + 1];
        if (n < ITEM_HEADER_SIZE) {  // would never advance
            whole = false;
            break;
        }
        S_ProtocolDataDef item;
        item.length = int32_t(n);
        item.identifier = uint32_t(bytes[p + 2]) * 256 + bytes[p + 3];
        item.status = bytes[p + 4];
        p += ITEM_HEADER_SIZE;
        const size_t dataLength = n - ITEM_HEADER_SIZE;
        // Trusts neither the bytes left in the frame nor the in-memory capacity, so memcpy never
        // reads past bytes or writes past data.
        if (dataLength > length - p || dataLength > ITEM_DATA_SIZE) {
            // Declared data runs past the frame: kept without data, and
            // nothing after it can be trusted.
            frame.items.push_back(item);
            p = length;
            whole = false;
            break;
        }
        if (dataLength != 0) std::memcpy(item.data.data(), bytes + p, dataLength);
        item.dataCount = int32_t(dataLength);
        p += dataLength;
        frame.items.push_back(item);
    }
    // The frame's last byte; for a well-formed frame that is where the items end.
    frame.endByte = bytes[length - 1];
    return whole;
}

namespace {

struct ScanResult {
    bool found = false;
    size_t start = 0;
    size_t length = 0;
    bool stopped = false;  // a frame start whose end lies past the bytes read
    size_t need = 1;
};

// With fewer than MIN_REPLY_READ bytes, need is whatever is missing up to 6.
ScanResult Scan(const uint8_t* b, size_t n) {
    ScanResult r;
    if (n < MIN_REPLY_READ) {
        r.stopped = true;
        r.need = MIN_REPLY_READ - n;
        return r;
    }
    size_t i = 0;
    while (i < n) {
        if (b[i] != FRAME_HEAD) {
            ++i;
            continue;
        }
        // A head at i=10 with n=12 gives need 10+5-12 = 3.
        if (i + 4 > n) {  // its length is not in yet; the frame ends at i + 5 or later
            r.stopped = true;
            r.need = i + FRAME_OVERHEAD - n;
            break;
        }
        // e is one past the tail: a head at 0 with payload 5 gives e=10 and the tail at b[9].
        const size_t e = i + size_t(b[i + 2]) * 256 + b[i + 3] + FRAME_OVERHEAD;
        if (e > n) {
            r.stopped = true;
            r.need = e - n;
            break;
        }
        // Scanning resumes after a frame that was found, and a later valid frame replaces it, so
        // the last one wins.
        if (b[e - 1] == FRAME_TAIL && e - i <= FRAME_BUFFER_SIZE) {
            r.found = true;
            r.start = i;
            r.length = e - i;
            i = e;
            continue;
        }
        // A head without a matching tail, or one that is too long, is skipped by one byte, so a
        // 0xBB inside it can still start a frame.
        ++i;
    }
    return r;
}

}  // namespace

bool ScanReplyFrame(const uint8_t* bytes, size_t count, uint8_t* frame, size_t& frameLength) {
    const ScanResult r = Scan(bytes, count);
    if (!r.found) return false;
    std::memcpy(frame, bytes + r.start, r.length);
    frameLength = r.length;
    return true;
}

ReplyProgress ReplyReadProgress(const uint8_t* bytes, size_t count) {
    const ScanResult r = Scan(bytes, count);
    ReplyProgress p;
    // A head after the found frame that still waits for bytes keeps the read going, since its
    // frame would replace the found one.
    p.complete = r.found && !r.stopped;
    p.need = r.stopped ? r.need : 1;
    return p;
}

}  // namespace kv::serial
