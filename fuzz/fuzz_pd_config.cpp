// The downloader's configuration-file reader over arbitrary text.
//
// Properties: the request it sends is always well-formed: it builds within the
// request limit, carries ITEM_CONFIG_BYTE (one byte) exactly when the file has
// a first line and ITEM_CONFIG_WORD (four bytes, big-endian) exactly when it
// has a second, in that order, with the lines' leading decimal values; and it
// parses back into the same items.
#include <cstdint>
#include <string>

#include "common/serial/item_frame.h"
#include "fuzz/fuzz_check.h"
#include "pd/engine/pd_commands.h"

using namespace kv::pd;
using namespace kv::serial;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    const ConfigValues values = ParseConfigText(text);

    // The lines as the file holds them: a last line without a line end counts.
    size_t lines = 0;
    std::string first, second;
    for (size_t start = 0; start < text.size() && lines < 2;) {
        size_t stop = text.find('\n', start);
        if (stop == std::string::npos) stop = text.size();
        std::string line = text.substr(start, stop - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        (lines == 0 ? first : second) = line;
        ++lines;
        start = stop + 1;
    }
    FUZZ_CHECK(values.configByte.has_value() == (lines >= 1));
    FUZZ_CHECK(values.configWord.has_value() == (lines >= 2));
    if (values.configByte) FUZZ_CHECK(*values.configByte == uint8_t(uint32_t(LeadingDecimal(first)) & 0xFF));
    if (values.configWord) FUZZ_CHECK(*values.configWord == uint32_t(LeadingDecimal(second)));

    const S_ProtocolFrameDef request = ConfigurationRequest(values);
    uint8_t wire[REQUEST_BUFFER_SIZE];
    const size_t n = BuildFrame(request, wire, sizeof wire);
    FUZZ_CHECK(n == FRAME_OVERHEAD + (values.configByte ? 6 : 0) + (values.configWord ? 9 : 0));
    S_ProtocolFrameDef back;
    FUZZ_CHECK(ParseFrame(wire, n, back));
    FUZZ_CHECK(back.command == CMD_WRITE);
    FUZZ_CHECK(back.items.size() == size_t(values.configByte ? 1 : 0) + size_t(values.configWord ? 1 : 0));
    size_t i = 0;
    if (values.configByte) {
        FUZZ_CHECK(back.items[i].identifier == ITEM_CONFIG_BYTE && ItemValue(back.items[i], 1) == *values.configByte);
        ++i;
    }
    if (values.configWord)
        FUZZ_CHECK(back.items[i].identifier == ITEM_CONFIG_WORD && ItemValue(back.items[i], 4) == *values.configWord);
    return 0;
}
