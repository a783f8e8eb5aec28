// BIN loader and its size bound. The input chooses a length (often right at
// the 1 MiB bound) and the bytes that fill it; every few inputs go through a
// real file (a memfd) so that the file reader's own bound is exercised too.
//
// Properties: up to 1 MiB loads at entrance 0 with the bytes in place, 0xFF
// padding to a whole word and the CRC of exactly the padded size; anything
// longer is refused with a message and leaves the image exactly as it was.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "firmware_image.h"
#include "fuzz_check.h"

using kv::boot::FirmwareImage;
using kv::boot::kImageBufferSize;

namespace {

constexpr uint8_t kFill = 0xA5;
constexpr uint32_t kRunEntrance = 0x0BADF00D;

void prepare(FirmwareImage& image) {
    std::memset(image.buffer.get(), kFill, kImageBufferSize);
    image.size = 8;
    image.entrance = 0x100;
    image.runEntrance = kRunEntrance;
    image.crcValue = 0x1234;
}

bool untouched(const FirmwareImage& image) {
    const uint8_t* b = image.buffer.get();
    return image.size == 8 && image.entrance == 0x100 && image.runEntrance == kRunEntrance &&
           image.crcValue == 0x1234 && b[0] == kFill && std::memcmp(b, b + 1, kImageBufferSize - 1) == 0;
}

kv::boot::LoadResult loadThroughFile(const uint8_t* bytes, size_t count, FirmwareImage& image) {
    const int fd = memfd_create("fuzz-bin", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, bytes + done, count - done);
        FUZZ_CHECK(n > 0);
        done += size_t(n);
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    kv::boot::LoadResult r = kv::boot::LoadBinImage(path, image);
    ::close(fd);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FirmwareImage image;
    static std::vector<uint8_t> bytes(kImageBufferSize + 64);
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const uint8_t* body = data + 2;
    const size_t bodySize = size - 2;

    // Length: the body itself, or (one input in eight) one within 32 bytes of
    // the bound on either side.
    size_t count = bodySize;
    if ((mode & 0x0D) == 0x01) count = kImageBufferSize - 32 + data[1] % 64;
    // The body repeated (doubling copies: a byte loop over 1 MiB is slow under the sanitizers).
    if (count > 0) {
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

    static bool dirty = true;  // only a successful load changes the image
    if (dirty) prepare(image);
    dirty = false;
    const kv::boot::LoadResult r =
        (mode & 2) ? loadThroughFile(bytes.data(), count, image) : kv::boot::LoadBinBytes(bytes.data(), count, image);
    if (count > kImageBufferSize) {
        FUZZ_CHECK(!r.ok && !r.message.empty());
        FUZZ_CHECK(untouched(image));
        return 0;
    }
    FUZZ_CHECK(r.ok);
    dirty = true;
    const uint32_t padded = uint32_t((count + 3) / 4 * 4);
    FUZZ_CHECK(image.entrance == 0);
    FUZZ_CHECK(image.size == padded);
    FUZZ_CHECK(image.runEntrance == kRunEntrance);
    FUZZ_CHECK(std::memcmp(image.buffer.get(), bytes.data(), count) == 0);
    for (size_t i = count; i < padded; ++i) FUZZ_CHECK(image.buffer[i] == 0xFF);
    // The CRC over the padded size (checked on the shorter images: over 1 MiB
    // the instrumented CRC would cost more than the rest of the run).
    if (count <= 0x10000) FUZZ_CHECK(image.crcValue == kv::boot::ImageCrc(image.buffer.get(), image.size));
    return 0;
}
