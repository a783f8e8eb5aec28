// BIN loader and its size bound. The input chooses a length (often right at
// the 1 MiB bound) and the bytes that fill it; every few inputs go through a
// real file (a memfd) so that the file reader's own bound is exercised too.
//
// Properties: up to 1 MiB loads at entrance 0 with the bytes in place, 0xFF
// padding to a whole word and the CRC of exactly the padded size; anything
// longer is refused with a message and leaves the image exactly as it was (the
// load runs with the buffer write-protected, and the fields beside it must be
// unchanged). A successful load stays in place for the next input.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boottool/image/firmware_image.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/guarded_image.h"

using kv::boot::FirmwareImage;
using kv::boot::kImageBufferSize;

namespace {

constexpr uint32_t kRunEntrance = GuardedImage::kLeftRunEntrance;

GuardedImage& guarded() { return GuardedImage::once({8, 0x100, 0x1234}, true); }

// A file of `count` bytes: the bytes themselves, or for a file the loader must
// refuse by its size alone, a sparse file of that length.
kv::boot::LoadResult loadThroughFile(const uint8_t* bytes, size_t count, bool sizeOnly, FirmwareImage& image) {
    const int fd = memfd_create("fuzz-bin", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    if (sizeOnly) {
        FUZZ_CHECK(::ftruncate(fd, static_cast<off_t>(count)) == 0);
    } else {
        size_t done = 0;
        while (done < count) {
            const ssize_t n = ::write(fd, bytes + done, count - done);
            FUZZ_CHECK(n > 0);
            done += size_t(n);
        }
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    kv::boot::LoadResult r = kv::boot::LoadBinImage(path, image);
    ::close(fd);
    return r;
}

// What follows depends on the length alone and stays out of the coverage map:
// a whole-image load must not look new to the fuzzer, or it would keep such
// inputs and choose them again and again, each costing a CRC over 1 MiB.
#if defined(__clang__)
#define KV_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define KV_NO_COVERAGE
#endif

// One input in 1024, by FNV-1a over the whole input with its bits mixed
// (FNV's low bits depend on the low bits of each byte only).
KV_NO_COVERAGE bool oneIn1024(const uint8_t* data, size_t size) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return (h * 0x9E3779B97F4A7C15ull) >> 54 == 0;
}

// Length: the body itself, or (one input in eight) one within 32 bytes of the
// bound on either side. A length at or under the bound there is a whole 1 MiB
// load, whose CRC alone costs as much as a thousand ordinary inputs; only
// about one such input in 1024 (by a hash of the whole input, so that every
// mutation draws again) keeps it, the others go as far over the bound instead.
KV_NO_COVERAGE size_t chooseLength(const uint8_t* data, size_t size) {
    const uint8_t mode = data[0];
    if ((mode & 0x0D) != 0x01) return size - 2;
    size_t count = kImageBufferSize - 32 + data[1] % 64;
    if (count <= kImageBufferSize && !oneIn1024(data, size)) count += 64;
    return count;
}

// The body repeated to `count` bytes (doubling copies: a byte loop over 1 MiB
// is slow under the sanitizers).
KV_NO_COVERAGE void fill(std::vector<uint8_t>& bytes, const uint8_t* body, size_t bodySize, size_t count) {
    if (count == 0) return;
    size_t filled = std::min(count, bodySize ? bodySize : size_t(1));
    if (bodySize) {
        std::memcpy(bytes.data(), body, filled);
    } else {
        bytes[0] = 0x5A;
    }
    while (filled < count) {
        const size_t n = std::min(filled, count - filled);
        std::memcpy(bytes.data() + filled, bytes.data(), n);
        filled += n;
    }
}

// A load of `count` bytes: at entrance 0 with the bytes in place, 0xFF padding
// to a whole word, the CRC of exactly the padded size.
KV_NO_COVERAGE void checkLoaded(const FirmwareImage& image, const std::vector<uint8_t>& bytes, size_t count) {
    const uint32_t padded = uint32_t((count + 3) / 4 * 4);
    FUZZ_CHECK(image.entrance == 0);
    FUZZ_CHECK(image.size == padded);
    FUZZ_CHECK(image.runEntrance == kRunEntrance);
    FUZZ_CHECK(std::memcmp(image.buffer.get(), bytes.data(), count) == 0);
    for (size_t i = count; i < padded; ++i) FUZZ_CHECK(image.buffer[i] == 0xFF);
    // The CRC over the padded size (checked on the shorter images: over 1 MiB
    // the instrumented CRC would cost more than the rest of the run).
    if (count <= 0x10000) FUZZ_CHECK(image.crcValue == kv::boot::ImageCrc(image.buffer.get(), image.size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> bytes(kImageBufferSize + 64);
    if (size < 2) return 0;
    const bool throughFile = data[0] & 2;
    const size_t count = chooseLength(data, size);
    const bool refused = count > kImageBufferSize;
    // A refused length needs no content: the loader must not look at it.
    if (!refused) fill(bytes, data + 2, size - 2, count);

    GuardedImage& g = guarded();
    FirmwareImage& image = g.image();
    const GuardedImage::Fields before = g.fields();
    if (refused) g.setWritable(false);
    const kv::boot::LoadResult r = throughFile ? loadThroughFile(bytes.data(), count, refused, image)
                                               : kv::boot::LoadBinBytes(bytes.data(), count, image);
    if (refused) {
        g.setWritable(true);
        FUZZ_CHECK(!r.ok && !r.message.empty());
        FUZZ_CHECK(g.fields() == before);
        return 0;
    }
    FUZZ_CHECK(r.ok);
    FUZZ_CHECK(image.buffer.get() == before.buffer);
    checkLoaded(image, bytes, count);
    return 0;
}
