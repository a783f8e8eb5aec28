// The boot tool's names for the shared CRC-16/X-25 and the hex-pair conversion.
#include "boottool/image/firmware_image.h"
#include "boottool/image/image_internal.h"
#include "common/image/crc16.h"

namespace kv::boot {

uint8_t HexPairValue(char c0, char c1) { return detail::PairValue(c0, c1); }

uint16_t CalcCrc16(const uint8_t* data, size_t length, uint16_t init) {
    return kv::image::Crc16Register(init, data, length);
}

}  // namespace kv::boot
