// The downloader box's HEX reader over arbitrary text.
//
// Properties: a file is refused whole (no image, the line named is one of the
// file's) or read whole; the image never exceeds the 16-bit address space plus
// one record; and an accepted file's image equals a reference placement of
// its records: 0xFF everywhere, each data record's bytes at its 16-bit
// address in file order, the end at the highest address + count of any record
// read before the end-of-file record; a data byte that lands where a byte of
// another extended address (segment * 16 or linear * 65536) was placed
// refuses the file.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/base/hex_text.h"
#include "fuzz/fuzz_check.h"
#include "pd/engine/pd_transfer.h"

namespace {

// The reference: the records as the reader must take them, or false for a
// file it must refuse.
bool Reference(const std::string& text, std::vector<uint8_t>& image, int& lines) {
    size_t end = 0;
    std::vector<std::pair<size_t, std::vector<uint8_t>>> data;
    std::map<size_t, uint64_t> placedUnder;  // 16-bit position -> full base of its byte
    uint64_t base = 0;
    lines = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t stop = text.find('\n', start);
        if (stop == std::string::npos) stop = text.size();
        std::string line = text.substr(start, stop - start);
        start = stop + 1;
        ++lines;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        if (line.empty() || line[0] != ':') continue;
        std::vector<int> bytes;
        for (size_t i = 1; i + 1 < line.size(); i += 2) {
            const int hi = kv::HexDigitValue(line[i]), lo = kv::HexDigitValue(line[i + 1]);
            bytes.push_back(hi < 0 || lo < 0 ? -1 : hi * 16 + lo);
        }
        if (bytes.size() < 5 || bytes[0] < 0) return false;
        const size_t count = size_t(bytes[0]);
        if (bytes.size() < count + 5) return false;
        int sum = 0;
        for (size_t i = 0; i < count + 5; ++i) {
            if (bytes[i] < 0) return false;
            sum += bytes[i];
        }
        if ((sum & 0xFF) != 0) return false;
        const size_t address = size_t(bytes[1]) * 256 + size_t(bytes[2]);
        end = std::max(end, address + count);
        if (bytes[3] == 1) break;
        if ((bytes[3] == 2 || bytes[3] == 4) && count == 2) {
            base = uint64_t(bytes[4] * 256 + bytes[5]) << (bytes[3] == 2 ? 4 : 16);
            continue;
        }
        if (bytes[3] != 0) continue;
        std::vector<uint8_t> record;
        for (size_t i = 0; i < count; ++i) {
            const auto [at, placed] = placedUnder.emplace(address + i, base);
            if (!placed && at->second != base) return false;
            record.push_back(uint8_t(bytes[4 + i]));
        }
        data.emplace_back(address, std::move(record));
    }
    image.assign(end, 0xFF);
    for (const auto& [address, record] : data)
        for (size_t i = 0; i < record.size(); ++i) image[address + i] = record[i];
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    const kv::pd::BoxHexImage read = kv::pd::ParseBoxHexText(text, "fw.hex");
    std::vector<uint8_t> expected;
    int lines = 0;
    const bool accepted = Reference(text, expected, lines);
    FUZZ_CHECK(read.result.ok() == accepted);
    if (!accepted) {
        FUZZ_CHECK(read.image.empty());
        FUZZ_CHECK(read.badLine >= 1 && read.badLine <= lines);
        FUZZ_CHECK(read.result.failure == kv::pd::PdFailure::FirmwareFile);
        return 0;
    }
    FUZZ_CHECK(read.image.size() <= 0x10000 + 0xFF);  // a 16-bit address plus one record's 255 bytes
    FUZZ_CHECK(read.image == expected);
    return 0;
}
