// Intel HEX loader over arbitrary text. Built twice: HEX_KIND selects the code
// or the data kind.
//
// Properties: the check without an image gives exactly the load's result and
// message; a load succeeds with a word-aligned size within the buffer (0 for
// a linear file whose data records are all empty) and the CRC of exactly
// those bytes, or fails with a message and leaves the image
// exactly as it was (the buffer stays fenced off between loads and is opened
// only for a load the check accepted; the fields beside it must be
// unchanged); the data kind never takes a start address. A successful load
// stays in place as the image the next input must keep.
#include <cstdint>
#include <string>

#include "boottool/image/firmware_image.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/guarded_image.h"

using kv::boot::FirmwareImage;
using kv::boot::HexKind;
using kv::boot::kImageBufferSize;

namespace {

constexpr uint32_t kRunEntrance = GuardedImage::kLeftRunEntrance;

// The image as a previous load left it, fenced off between loads.
GuardedImage& guarded() { return GuardedImage::once({12, 0x12345678, std::nullopt}, false); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GuardedImage& g = guarded();
    FirmwareImage& image = g.image();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const kv::boot::LoadResult checked = kv::boot::CheckHexText(text, "fuzz.hex", HEX_KIND);
    const GuardedImage::Fields before = g.fields();
    if (checked.ok) g.setWritable(true);
    const kv::boot::LoadResult r = kv::boot::LoadHexText(text, "fuzz.hex", image, HEX_KIND);
    FUZZ_CHECK(r.ok == checked.ok);
    FUZZ_CHECK(r.message == checked.message);
    if (!r.ok) {
        FUZZ_CHECK(!r.message.empty());
        FUZZ_CHECK(g.fields() == before);
        return 0;
    }
    FUZZ_CHECK(r.message.empty());
    FUZZ_CHECK(image.buffer.get() == before.buffer);
    FUZZ_CHECK(image.size % 4 == 0);
    FUZZ_CHECK(image.size <= kImageBufferSize);
    FUZZ_CHECK(image.crcValue == kv::boot::ImageCrc(image.buffer.get(), image.size));
    if (HEX_KIND == HexKind::Data) FUZZ_CHECK(image.runEntrance == kRunEntrance);
    // An image that runs past the top of the 32-bit address space cannot be placed.
    FUZZ_CHECK(uint64_t{image.entrance} + image.size <= (uint64_t{1} << 32) + 3);
    g.setWritable(false);
    return 0;
}
