// An image for the loader targets whose buffer can be fenced off.
//
// A load that is going to fail (the target knows it in advance) runs with the
// buffer fenced: a single byte written to it stops the process, which the
// fuzzer reports as a crash. "The failed load left the buffer as it was" then
// costs no comparison of the 1 MiB, and catches even a write of the value that
// was already there. Under AddressSanitizer the fence is poisoned memory (any
// access is reported; cheap, 128 KiB of shadow); otherwise the buffer is made
// read-only (a write is a SIGSEGV; each mprotect walks 256 page entries). The
// fields beside the buffer are compared by value.
#pragma once

#include <sys/mman.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KV_FUZZ_ASAN 1
#endif
#ifdef KV_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include <cstdint>
#include <cstring>
#include <optional>

#include "boottool/image/firmware_image.h"
#include "fuzz/fuzz_check.h"

class GuardedImage {
public:
    // The buffer is a page-aligned mapping filled with `fill`. The image is
    // never destroyed: its buffer was not allocated with new[].
    explicit GuardedImage(uint8_t fill) : image_(new kv::boot::FirmwareImage) {
        void* mapped = ::mmap(nullptr, kv::boot::kImageBufferSize, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        FUZZ_CHECK(mapped != MAP_FAILED);
        image_->buffer.reset(static_cast<uint8_t*>(mapped));
        std::memset(mapped, fill, kv::boot::kImageBufferSize);
    }

    // What an earlier load left in the image, a pattern nobody would load:
    // the buffer filled with kLeftFill and these fields (no CRC: the CRC of
    // the buffer's first `size` bytes).
    static constexpr uint8_t kLeftFill = 0xA5;
    static constexpr uint32_t kLeftRunEntrance = 0x0BADF00D;
    struct Left {
        uint32_t size;
        uint32_t entrance;
        std::optional<uint16_t> crcValue;
    };

    // The target's one image for the whole run, as `left` describes it, fenced
    // off unless `writable`. Made on first use, never destroyed.
    static GuardedImage& once(const Left& left, bool writable) {
        static GuardedImage* g = [&] {
            auto* made = new GuardedImage(kLeftFill);
            kv::boot::FirmwareImage& image = made->image();
            image.size = left.size;
            image.entrance = left.entrance;
            image.runEntrance = kLeftRunEntrance;
            image.crcValue = left.crcValue ? *left.crcValue : kv::boot::ImageCrc(image.buffer.get(), image.size);
            if (!writable) made->setWritable(false);
            return made;
        }();
        return *g;
    }

    kv::boot::FirmwareImage& image() { return *image_; }

    // Fences the buffer off (false) or opens it again (true).
    void setWritable(bool writable) {
#ifdef KV_FUZZ_ASAN
        if (writable) {
            ASAN_UNPOISON_MEMORY_REGION(image_->buffer.get(), kv::boot::kImageBufferSize);
        } else {
            ASAN_POISON_MEMORY_REGION(image_->buffer.get(), kv::boot::kImageBufferSize);
        }
#else
        FUZZ_CHECK(::mprotect(image_->buffer.get(), kv::boot::kImageBufferSize,
                              writable ? PROT_READ | PROT_WRITE : PROT_READ) == 0);
#endif
    }

    // Everything of the image but the buffer's content.
    struct Fields {
        const uint8_t* buffer;
        uint32_t size, entrance, runEntrance;
        uint16_t crcValue;
        bool operator==(const Fields&) const = default;
    };
    Fields fields() const {
        return {image_->buffer.get(), image_->size, image_->entrance, image_->runEntrance, image_->crcValue};
    }

private:
    kv::boot::FirmwareImage* image_;
};
