// The reply-frame scan over what one read can bring (up to 2048 bytes), and
// the progress test that lets a read end as soon as its frame is in.
//
// Properties of the scan: a frame found lies within the bytes read, starts
// with 0xBB, ends with 0x55, matches its length field, fits the frame buffer
// (which is exactly FRAME_BUFFER_SIZE bytes here), and is the same frame a
// byte-by-byte reference scan returns.
// Properties of the progress test, at a few cut points k of the input: when
// the first k bytes are "complete", the whole input's scan returns the same
// frame or one that starts at k or later (a whole new frame); otherwise fewer
// than `need` further bytes never change the scan's result.
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/serial/item_frame.h"
#include "fuzz/fuzz_check.h"

using namespace kv::serial;

namespace {

struct Found {
    bool found = false;
    size_t start = 0;
    size_t length = 0;
    bool operator==(const Found& o) const {
        return found == o.found && (!found || (start == o.start && length == o.length));
    }
};

// The scan as the tool has always done it, plus the refusal of frames longer
// than the frame buffer.
Found reference(const uint8_t* b, size_t n) {
    Found f;
    if (n < MIN_REPLY_READ) return f;
    size_t i = 0;
    while (i < n) {
        if (b[i] == FRAME_HEAD) {
            if (i + 4 > n) break;
            const size_t e = i + size_t(b[i + 2]) * 256 + b[i + 3] + 5;
            if (e > n) break;
            if (b[e - 1] == FRAME_TAIL && e - i <= FRAME_BUFFER_SIZE) {
                f = {true, i, e - i};
                i = e;
                continue;
            }
        }
        ++i;
    }
    return f;
}

Found scan(const uint8_t* b, size_t n, uint8_t* frame) {
    Found f;
    size_t length = 0;
    f.found = ScanReplyFrame(b, n, frame, length);
    if (!f.found) return f;
    f.length = length;
    FUZZ_CHECK(length >= FRAME_OVERHEAD && length <= FRAME_BUFFER_SIZE && length <= n);
    FUZZ_CHECK(frame[0] == FRAME_HEAD && frame[length - 1] == FRAME_TAIL);
    FUZZ_CHECK(size_t(frame[2]) * 256 + frame[3] + FRAME_OVERHEAD == length);
    // Where the copy came from: the reference tells, the bytes must agree.
    const Found r = reference(b, n);
    FUZZ_CHECK(r.found && r.length == length && std::memcmp(b + r.start, frame, length) == 0);
    f.start = r.start;
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > READ_BUFFER_SIZE) return 0;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(bytes.get(), data, size);
    std::unique_ptr<uint8_t[]> frame(new uint8_t[FRAME_BUFFER_SIZE]);
    const uint8_t* b = bytes.get();

    const Found all = scan(b, size, frame.get());
    FUZZ_CHECK(all == reference(b, size));

    // A few cut points: the short prefixes, and spots the input picks.
    size_t cuts[12];
    size_t ncuts = 0;
    for (size_t k = 0; k <= 6 && k <= size; ++k) cuts[ncuts++] = k;
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) h = (h ^ b[i]) * 16777619u;
    for (int j = 0; j < 5 && size > 0; ++j, h = h * 1103515245u + 12345u) cuts[ncuts++] = (h >> 8) % (size + 1);

    for (size_t c = 0; c < ncuts; ++c) {
        const size_t k = cuts[c];
        const ReplyProgress p = ReplyReadProgress(b, k);
        const Found before = scan(b, k, frame.get());
        if (p.complete) {
            FUZZ_CHECK(before.found);
            FUZZ_CHECK(all.found && (all == before || all.start >= k));
            continue;
        }
        FUZZ_CHECK(p.need >= 1);
        // Up to need - 1 more bytes: checked at the near end and the far end.
        const size_t most = std::min(p.need - 1, size - k);
        for (size_t more : {size_t(1), size_t(2), most > 0 ? most - 1 : 0, most}) {
            if (more == 0 || more > most) continue;
            FUZZ_CHECK(scan(b, k + more, frame.get()) == before);
        }
    }
    return 0;
}
