// Item-frame parser over arbitrary bytes, as a reply frame the scan let through
// could hold them (at most a frame buffer's worth).
//
// Properties: the parser reads nothing outside the given bytes (the input is
// copied into a buffer of exactly its size), keeps every item's length at 5 or
// more and its data within the item, ends; and a frame it read whole, whose
// length field matches its items, builds back into exactly the same bytes.
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/serial/item_frame.h"
#include "fuzz/fuzz_check.h"

using namespace kv::serial;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > FRAME_BUFFER_SIZE) return 0;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(bytes.get(), data, size);

    S_ProtocolFrameDef frame;
    frame.items.resize(3);  // the parser empties the record first
    const bool whole = ParseFrame(bytes.get(), size, frame);
    if (size < FRAME_OVERHEAD) {
        FUZZ_CHECK(!whole);
        FUZZ_CHECK(frame.items.empty());
        return 0;
    }
    FUZZ_CHECK(frame.startByte == bytes[0] && frame.command == bytes[1]);
    int64_t sum = 0;
    for (const S_ProtocolDataDef& item : frame.items) {
        FUZZ_CHECK(item.length >= int32_t(ITEM_HEADER_SIZE));
        FUZZ_CHECK(item.identifier <= 0xFFFF);
        sum += item.length;
    }
    // Every item header takes five bytes of the frame.
    FUZZ_CHECK(frame.items.size() * ITEM_HEADER_SIZE <= size - 4);

    if (whole && sum == frame.payloadLength && size_t(sum) + FRAME_OVERHEAD == size && size <= MAX_REQUEST_FRAME) {
        uint8_t rebuilt[REQUEST_BUFFER_SIZE];
        const size_t n = BuildFrame(frame, rebuilt, sizeof rebuilt);
        FUZZ_CHECK(n == size);
        FUZZ_CHECK(std::memcmp(rebuilt, bytes.get(), size) == 0);
    }
    return 0;
}
