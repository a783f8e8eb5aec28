// Intel HEX and BIN loaders.
//
// A HEX load goes over the text twice: the first pass checks every record up
// to the end-of-file record and works out where the image starts and how long
// it is, writing nothing; only a text that passed is walked again to place
// its data, a pass that cannot fail. A failed load therefore leaves the image
// as it was by construction, and costs no more than reading the text. A BIN
// load checks the size before it touches the image.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "boottool/image/firmware_image.h"
#include "boottool/image/image_internal.h"

namespace kv::boot {
namespace {

constexpr uint32_t kHighest16BitAddress = 0xFFFFF;  // last byte a file without a leading 04 record may place

// The texts that differ between the two HEX kinds.
struct HexKindRules {
    const char* openFailed;
    const char* formatError;  // line without ':' in column 0
    const char* checksumError;
    bool takesRunEntrance;  // type-05 records set runEntrance
};

constexpr std::array<HexKindRules, 2> kHexKindRules{{
    {"Error: file open failed!", "hex format error，should start by“：” !", "CheckSum error in HEX Record File!", true},
    {"Error: file open failed !", "hex format error， must start by“：”!", "CheckSum error in HEX Record File!", false},
}};

const HexKindRules& RulesOf(HexKind kind) { return kHexKindRules[kind == HexKind::Code ? 0 : 1]; }

constexpr const char* kBinOpenFailed = "Error: file open failed!";

enum class ReadStatus { Ok, OpenFailed, TooLarge };

// Reads the whole file. With a limit, stops once more than `limit` bytes have
// been seen (TooLarge) and reports the file's size in *fileSize.
ReadStatus ReadWholeFile(const std::string& path, std::string& out, size_t limit, unsigned long long* fileSize) {
    // Without O_NONBLOCK the open of a FIFO would wait for a writer forever;
    // only a regular file is an image file.
#ifdef _WIN32
    int fd = ::_open(path.c_str(), _O_RDONLY | _O_BINARY);  // no FIFOs to wait on here
#else
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
#endif
    if (fd < 0) {
        return ReadStatus::OpenFailed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadStatus::OpenFailed;
    }
    size_t want = S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
    if (limit != 0 && want > limit) {
        ::close(fd);
        *fileSize = static_cast<unsigned long long>(st.st_size);
        return ReadStatus::TooLarge;
    }
    out.clear();
    out.resize(want > 0 ? want + 1 : 65536);  // one spare byte shows a file that grew
    size_t got = 0;
    for (;;) {
        if (got == out.size()) {
            out.resize(out.size() * 2);
        }
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::close(fd);
            return ReadStatus::OpenFailed;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
        if (limit != 0 && got > limit) {
            ::close(fd);
            *fileSize = got;
            return ReadStatus::TooLarge;
        }
    }
    ::close(fd);
    out.resize(got);
    return ReadStatus::Ok;
}

LoadResult Fail(std::string message) { return LoadResult{false, std::move(message)}; }

LoadResult FailF(const char* format, ...) __attribute__((format(printf, 1, 2)));

LoadResult FailF(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return Fail(std::move(text));
}

// Pads an image of `size` bytes to a multiple of 4 with 0xFF; returns the
// padded size.
uint32_t PadToWord(uint8_t* buffer, uint32_t size) {
    while (size % 4 != 0) {
        buffer[size++] = 0xFF;
    }
    return size;
}

}  // namespace

namespace {

// Where the data of a valid HEX text goes.
struct HexLayout {
    uint32_t entrance = 0;  // target address of buffer[0]
    uint32_t size = 0;      // up to the highest data byte, padded to a whole word
    bool runEntranceSeen = false;
    uint32_t runEntrance = 0;
};

// Reads the records up to the end-of-file record and checks each of them; on
// success fills `layout`. Writes nothing itself: each data record is handed
// to place(address, data, count) once it has passed its checks, and only the
// second pass of a load (over a text the first pass accepted) writes there.
template <class Place>
LoadResult WalkHex(const std::string& text, const std::string& name, HexKind kind, HexLayout& layout, Place&& place) {
    const HexKindRules& rules = RulesOf(kind);
    uint32_t upper = 0;
    bool firstData = true;
    bool upperSeen = false;
    bool moveDown = false;  // 16-bit mode: the image starts at the lowest address, known at the end
    uint32_t lowest = 0;
    uint64_t highestEnd = 0;  // one past the highest data byte
    uint32_t entrance = 0;
    bool runEntranceSeen = false;
    uint32_t runEntrance = 0;

    const char* p = text.data();
    const char* const end = p + text.size();
    uint8_t rec[256 + 5] = {};  // length, address high, address low, type, data, checksum
    const char* fileName = name.c_str();

    for (unsigned lineNo = 1;; ++lineNo) {
        // Next line without its terminator; past the end of the text it is empty.
        const char* line = p;
        const char* lineEnd = p;
        if (p < end) {
            const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
            lineEnd = nl ? static_cast<const char*>(nl) : end;
            p = nl ? lineEnd + 1 : end;
            if (lineEnd > line && lineEnd[-1] == '\r') {
                --lineEnd;
            }
        }
        const size_t length = static_cast<size_t>(lineEnd - line);
        if (length == 0 || line[0] != ':') {
            return Fail(rules.formatError);
        }
        if (length < 3) {
            return FailF("%s line %u: record ends before its checksum", fileName, lineNo);
        }
        const unsigned count = detail::PairValue(line[1], line[2]);
        const size_t pairs = 5u + count;
        if (length < 1 + 2 * pairs) {
            return FailF("%s line %u: record ends before its checksum", fileName, lineNo);
        }
        unsigned sum = 0;
        for (size_t i = 0; i < pairs; ++i) {
            rec[i] = detail::PairValue(line[1 + 2 * i], line[2 + 2 * i]);
            sum += rec[i];
        }
        if ((sum & 0xFFu) != 0) {
            return Fail(rules.checksumError);
        }
        const uint8_t* data = &rec[4];
        switch (rec[3]) {
            case 0x00: {
                const uint32_t address = (upper << 16) | (uint32_t{rec[1]} << 8) | rec[2];
                if (count == 0) {
                    // A record without data bytes places nothing. In linear
                    // mode it still counts: as the first data record it fixes
                    // the entrance, and the image reaches up to it (gaps are
                    // 0xFF). In 16-bit mode it is skipped.
                    if (firstData && upperSeen) {
                        firstData = false;
                        entrance = address;
                    }
                    if (firstData || moveDown || address <= entrance) {
                        break;
                    }
                    const uint64_t windowEnd = std::min<uint64_t>(uint64_t{entrance} + kImageBufferSize, 1ull << 32);
                    if (address > windowEnd) {
                        return FailF(
                            "%s line %u: data record at 0x%.8X lies beyond the 1 MiB image that starts at 0x%.8X",
                            fileName, lineNo, address, entrance);
                    }
                    highestEnd = std::max<uint64_t>(highestEnd, address);
                    break;
                }
                if (firstData) {
                    firstData = false;
                    if (upperSeen) {
                        entrance = address;
                    } else {
                        entrance = 0;
                        lowest = address;
                        moveDown = true;
                    }
                }
                const uint64_t last = uint64_t{address} + count - 1;
                if (moveDown) {
                    if (last > kHighest16BitAddress) {
                        return FailF(
                            "%s line %u: data record at 0x%.8X reaches beyond 0x%.8X, the end of the 1 MiB image",
                            fileName, lineNo, address, kHighest16BitAddress);
                    }
                } else {
                    if (address < entrance) {
                        return FailF(
                            "%s line %u: data record at 0x%.8X lies below the image start 0x%.8X; records of a "
                            "linear-address file must start at the lowest address",
                            fileName, lineNo, address, entrance);
                    }
                    const uint64_t windowEnd = std::min<uint64_t>(uint64_t{entrance} + kImageBufferSize, 1ull << 32);
                    if (last >= windowEnd) {
                        return FailF(
                            "%s line %u: data record at 0x%.8X reaches beyond the 1 MiB image that starts at 0x%.8X",
                            fileName, lineNo, address, entrance);
                    }
                }
                place(address, data, count);
                highestEnd = std::max(highestEnd, last + 1);
                lowest = std::min(lowest, address);
                break;
            }
            case 0x01: {
                if (firstData) {
                    return FailF("%s: no data record", fileName);
                }
                // 16-bit mode: the image starts at the lowest address placed.
                layout.entrance = moveDown ? lowest : entrance;
                // At most the whole buffer; 0 for a linear file whose data
                // records are all empty.
                const uint64_t span = highestEnd > layout.entrance ? highestEnd - layout.entrance : 0;
                layout.size = static_cast<uint32_t>((span + 3) / 4 * 4);
                layout.runEntranceSeen = runEntranceSeen;
                layout.runEntrance = runEntrance;
                return LoadResult{true, {}};
            }
            case 0x04:
                if (count < 2) {
                    return FailF("%s line %u: extended linear address record carries %u data bytes instead of 2",
                                 fileName, lineNo, count);
                }
                upper = (uint32_t{data[0]} << 8) | data[1];
                upperSeen = true;
                break;
            case 0x05:
                if (!rules.takesRunEntrance) {
                    break;
                }
                if (count < 4) {
                    return FailF("%s line %u: start linear address record carries %u data bytes instead of 4",
                                 fileName, lineNo, count);
                }
                runEntrance = (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3];
                runEntranceSeen = true;
                break;
            default:
                break;  // 02, 03 and unknown types are accepted and ignored
        }
    }
}

}  // namespace

LoadResult CheckHexText(const std::string& text, const std::string& name, HexKind kind) {
    HexLayout layout;
    return WalkHex(text, name, kind, layout, [](uint32_t, const uint8_t*, unsigned) {});
}

LoadResult LoadHexText(const std::string& text, const std::string& name, FirmwareImage& image, HexKind kind) {
    HexLayout layout;
    LoadResult checked = WalkHex(text, name, kind, layout, [](uint32_t, const uint8_t*, unsigned) {});
    if (!checked) {
        return checked;
    }
    // The text is valid and every record lies inside the window from
    // layout.entrance: from here on nothing can fail.
    uint8_t* const buf = image.buffer.get();
    std::memset(buf, 0xFF, kImageBufferSize);
    HexLayout again;
    WalkHex(text, name, kind, again, [buf, &layout](uint32_t address, const uint8_t* data, unsigned count) {
        std::memcpy(buf + (address - layout.entrance), data, count);
    });
    image.size = layout.size;
    image.entrance = layout.entrance;
    image.crcValue = ImageCrc(buf, layout.size);
    if (layout.runEntranceSeen) {
        image.runEntrance = layout.runEntrance;
    }
    return LoadResult{true, {}};
}

LoadResult LoadHexImage(const std::string& path, FirmwareImage& image, HexKind kind) {
    std::string text;
    unsigned long long fileSize = 0;
    if (ReadWholeFile(path, text, 0, &fileSize) != ReadStatus::Ok) {
        return Fail(RulesOf(kind).openFailed);
    }
    return LoadHexText(text, path, image, kind);
}

LoadResult LoadBinBytes(const uint8_t* data, size_t count, FirmwareImage& image, const std::string& name) {
    if (count > kImageBufferSize) {
        return FailF("%s: %llu bytes, more than the %u bytes an image can hold", name.c_str(),
                     static_cast<unsigned long long>(count), static_cast<unsigned>(kImageBufferSize));
    }
    if (count > 0) {
        std::memmove(image.buffer.get(), data, count);
    }
    image.entrance = 0;
    image.size = PadToWord(image.buffer.get(), static_cast<uint32_t>(count));
    image.crcValue = ImageCrc(image.buffer.get(), image.size);
    return LoadResult{true, {}};
}

LoadResult LoadBinImage(const std::string& path, FirmwareImage& image) {
    std::string bytes;
    unsigned long long fileSize = 0;
    switch (ReadWholeFile(path, bytes, kImageBufferSize, &fileSize)) {
        case ReadStatus::OpenFailed:
            return Fail(kBinOpenFailed);
        case ReadStatus::TooLarge:
            return FailF("%s: %llu bytes, more than the %u bytes an image can hold", path.c_str(), fileSize,
                         static_cast<unsigned>(kImageBufferSize));
        case ReadStatus::Ok:
            break;
    }
    return LoadBinBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image, path);
}

}  // namespace kv::boot
