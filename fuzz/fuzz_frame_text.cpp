// The debug page's typed frame and its reply display.
//
// The input is the frame text as typed (any bytes). Properties: the parser
// writes at most the 512 bytes of the frame buffer (exactly that large here),
// reports an error or a byte count, never both; a count it returns is the
// number of hex digits over two, and each byte is the pair of digits it was
// typed as. The reply display of the input's bytes (as if they were the reply
// to the frame just parsed) shows whole hex pairs and ends with CR LF, for any
// reply length, the short ones of the 0xAF rule included.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "boottool/engine/debug_console.h"
#include "common/base/hex_text.h"
#include "fuzz/fuzz_check.h"

namespace {

bool isUpperHexText(const std::string& s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kCap = 512;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<uint8_t[]> out(new uint8_t[kCap]);
    std::string error = "stale";
    const size_t n = kv::boot::ParseFrameText(text, out.get(), kCap, error);
    FUZZ_CHECK(n <= kCap);
    FUZZ_CHECK(n == 0 || error.empty());

    std::string digits;
    bool onlyHexAndSpaces = true;
    for (char c : text) {
        if (kv::HexDigitValue(c) >= 0) {
            digits += c;
        } else if (c != ' ') {
            onlyHexAndSpaces = false;
        }
    }
    if (!onlyHexAndSpaces || digits.size() % 2 != 0 || digits.size() / 2 > kCap) {
        FUZZ_CHECK(n == 0 && !error.empty());
    } else {
        FUZZ_CHECK(error.empty());
        FUZZ_CHECK(n == digits.size() / 2);
        for (size_t i = 0; i < n; ++i)
            FUZZ_CHECK(out[i] == uint8_t(kv::HexDigitValue(digits[2 * i]) * 16 + kv::HexDigitValue(digits[2 * i + 1])));
    }
    (void)kv::boot::FrameLengthText(text);

    // The input's bytes as a reply (at most what the page reads: 4096 bytes).
    const size_t replyLength = std::min<size_t>(size, 4096);
    std::unique_ptr<uint8_t[]> reply(new uint8_t[replyLength ? replyLength : 1]);
    if (replyLength) std::memcpy(reply.get(), data, replyLength);
    const std::string shown = kv::boot::FormatReply(out.get(), n, reply.get(), replyLength);
    FUZZ_CHECK(shown.size() >= 2 && shown.compare(shown.size() - 2, 2, "\r\n") == 0);
    const std::string hex = shown.substr(0, shown.size() - 2);
    FUZZ_CHECK(hex.size() % 2 == 0 && hex.size() <= 2 * replyLength && isUpperHexText(hex));
    return 0;
}
