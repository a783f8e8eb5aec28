// Item frames as the downloader box and the RF boards speak them, in memory and
// on the wire. Nothing here touches a port, so everything can be tested on
// plain byte buffers.
//
// Frame: 0xBB, command, 16-bit payload length (big-endian), items, 0x55.
// Item:  16-bit length (5 + data bytes), 16-bit identifier, status, data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kv::serial {

constexpr uint8_t FRAME_HEAD = 0xBB;
constexpr uint8_t FRAME_TAIL = 0x55;

constexpr uint8_t CMD_READ = 0x01;       // query
constexpr uint8_t CMD_WRITE = 0x02;      // settings and commands
constexpr uint8_t CMD_FILE_DATA = 0x03;  // one block of firmware

constexpr uint8_t STATUS_REQUEST = 0xFF;   // every item of a request
constexpr uint8_t STATUS_ACCEPTED = 0x00;  // a reply item the device accepted

constexpr size_t ITEM_HEADER_SIZE = 5;
constexpr size_t ITEM_DATA_SIZE = 1027;     // data bytes an item holds in memory
constexpr size_t FRAME_OVERHEAD = 5;        // head, command, length, tail
constexpr size_t REQUEST_BUFFER_SIZE = 1024;
constexpr size_t MAX_REQUEST_FRAME = REQUEST_BUFFER_SIZE - 1;  // room for the trailing zero
constexpr size_t READ_BUFFER_SIZE = 2048;
constexpr size_t FRAME_BUFFER_SIZE = 1024;  // a recognised reply frame
constexpr size_t MIN_REPLY_READ = 6;        // fewer bytes read hold no reply frame

struct S_ProtocolDataDef {
    int32_t length = 0;       // item length on the wire: 5 + data bytes
    uint32_t identifier = 0;  // only the low 16 bits reach the wire
    uint8_t status = 0;
    std::array<uint8_t, ITEM_DATA_SIZE> data{};  // the first length - 5 are meaningful
    // Data bytes the item really holds: length - 5, except 0 for a reply item
    // whose declared data ran past the end of its frame.
    int32_t dataCount = 0;
};

struct S_ProtocolFrameDef {
    uint8_t startByte = 0;
    uint8_t command = 0;
    int32_t payloadLength = 0;  // sum of the item lengths
    std::vector<S_ProtocolDataDef> items;
    uint8_t endByte = 0;
};

// A new request: start byte 0xBB, the command, no items, end byte 0x55.
S_ProtocolFrameDef MakeRequest(uint8_t command);

// Appends an item of length 5, status 0xFF and no data.
void AppendQueryItem(S_ProtocolFrameDef& frame, uint32_t identifier);

// Appends an item carrying `count` bytes in the given order. Refuses (false,
// nothing appended) more bytes than an item holds.
bool AppendItem(S_ProtocolFrameDef& frame, uint32_t identifier, const uint8_t* data, size_t count);

// Replies, as a device builds them (simulators, tests): the same start and end
// bytes as a request, items with the status the device gives them.
S_ProtocolFrameDef MakeReply(uint8_t command);
bool AppendReplyItem(S_ProtocolFrameDef& frame, uint32_t identifier, uint8_t status, const uint8_t* data,
                     size_t count);

// Appends an item (status 0xFF) carrying `value` in `width` bytes (1 to 4),
// most significant first. Refuses another width.
bool AppendValueItem(S_ProtocolFrameDef& frame, uint32_t identifier, uint32_t value, size_t width);

// The first item with that identifier (low 16 bits compared), or nullptr.
const S_ProtocolDataDef* FindItem(const S_ProtocolFrameDef& frame, uint32_t identifier);
// The data bytes an item really holds (see dataCount).
size_t ItemDataSize(const S_ProtocolDataDef& item);
// The first `width` data bytes (1 to 4) as a big-endian number; nothing when
// the item holds fewer.
std::optional<uint32_t> ItemValue(const S_ProtocolDataDef& item, size_t width);

// Writes the frame in wire order into buffer, followed by one zero byte that is
// not part of the frame, and returns the frame length (payload length + 5).
// Returns 0 and sends nothing useful when the frame cannot be built: longer
// than 1023 bytes, larger than the buffer, an item whose length is below 5 or
// beyond what it holds, or a payload length that differs from the sum of the
// item lengths.
size_t BuildFrame(const S_ProtocolFrameDef& frame, uint8_t* buffer, size_t bufferSize);

// The frame in wire order, of any length a 16-bit payload length allows
// (replies; requests go through BuildFrame and its 1023-byte limit). Empty
// when the items are not well-formed or do not add up to the payload length.
std::vector<uint8_t> EncodeFrame(const S_ProtocolFrameDef& frame);

// Fills frame (emptied first) from `length` bytes of a recognised frame. Items
// are read while a whole item header fits before the end byte; an item whose
// length is below 5 ends the parse before it; an item whose data would run
// past the frame is kept without data and ends the parse. Nothing outside the
// given bytes is read. Returns true when every item was read whole; the record
// is filled as far as it goes either way.
bool ParseFrame(const uint8_t* bytes, size_t length, S_ProtocolFrameDef& frame);

// The reply scan over the bytes of one read: frames start with 0xBB, carry
// their payload length in bytes 2 and 3 and end with 0x55 four bytes after the
// payload. With fewer than 6 bytes nothing is found. A 0xBB whose frame would
// end past the bytes read stops the scan. A complete frame longer than
// FRAME_BUFFER_SIZE is refused and the scan goes on after its 0xBB. The last
// frame found is copied to `frame` (FRAME_BUFFER_SIZE bytes).
bool ScanReplyFrame(const uint8_t* bytes, size_t count, uint8_t* frame, size_t& frameLength);

// Where a read in progress stands against that scan. `complete`: the bytes so
// far hold a frame and the scan ran to their end, so no further byte can turn
// into a frame the scan would return instead (unless a whole new frame
// follows). Otherwise `need` (at least 1) more bytes are the fewest that could
// change the scan's result.
struct ReplyProgress {
    bool complete = false;
    size_t need = 1;
};
ReplyProgress ReplyReadProgress(const uint8_t* bytes, size_t count);

}  // namespace kv::serial
