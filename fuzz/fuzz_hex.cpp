// Intel HEX loader over arbitrary text. Built twice: HEX_KIND selects the code
// or the data kind.
//
// Properties: a load succeeds with a word-aligned size within the buffer and
// the CRC of exactly those bytes, or fails with a message and leaves the
// image exactly as it was; the data kind never takes a start address.
#include <cstdint>
#include <cstring>
#include <string>

#include "firmware_image.h"
#include "fuzz_check.h"

using kv::boot::FirmwareImage;
using kv::boot::HexKind;
using kv::boot::kImageBufferSize;

namespace {

constexpr uint8_t kFill = 0xA5;
constexpr uint32_t kSize = 12;
constexpr uint32_t kEntrance = 0x12345678;
constexpr uint32_t kRunEntrance = 0x0BADF00D;

// The image as a previous load left it: a pattern nobody would load.
void prepare(FirmwareImage& image) {
    std::memset(image.buffer.get(), kFill, kImageBufferSize);
    image.size = kSize;
    image.entrance = kEntrance;
    image.runEntrance = kRunEntrance;
    image.crcValue = kv::boot::ImageCrc(image.buffer.get(), kSize);
}

bool untouched(const FirmwareImage& image) {
    if (image.size != kSize || image.entrance != kEntrance || image.runEntrance != kRunEntrance) return false;
    if (image.crcValue != kv::boot::ImageCrc(image.buffer.get(), kSize)) return false;
    const uint8_t* b = image.buffer.get();
    return b[0] == kFill && std::memcmp(b, b + 1, kImageBufferSize - 1) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FirmwareImage image;
    static bool dirty = true;  // only a successful load changes the image
    if (dirty) prepare(image);
    dirty = false;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const kv::boot::LoadResult r = kv::boot::LoadHexText(text, "fuzz.hex", image, HEX_KIND);
    if (!r.ok) {
        FUZZ_CHECK(!r.message.empty());
        FUZZ_CHECK(untouched(image));
        return 0;
    }
    dirty = true;
    FUZZ_CHECK(r.message.empty());
    FUZZ_CHECK(image.size % 4 == 0);
    FUZZ_CHECK(image.size > 0 && image.size <= kImageBufferSize);
    FUZZ_CHECK(image.crcValue == kv::boot::ImageCrc(image.buffer.get(), image.size));
    if (HEX_KIND == HexKind::Data) FUZZ_CHECK(image.runEntrance == kRunEntrance);
    // An image that runs past the top of the 32-bit address space cannot be placed.
    FUZZ_CHECK(uint64_t{image.entrance} + image.size <= (uint64_t{1} << 32) + 3);
    return 0;
}
