// HEX and BIN loading, CRC and hex pairs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "boottool/image/firmware_image.h"
#include "boottool/image/sample_hex.h"
#include "boottool/image/tests/image_test_util.h"

namespace kv::boot {
namespace {

using namespace kv::boot::test;

// The expected messages differ between Code and Data in wording and spacing. The comparisons are
// byte for byte, so the two strings must stay as they are.
constexpr char kCodeFormatError[] =
    "hex format error\xEF\xBC\x8C" "should start by\xE2\x80\x9C\xEF\xBC\x9A\xE2\x80\x9D !";
constexpr char kDataFormatError[] =
    "hex format error\xEF\xBC\x8C must start by\xE2\x80\x9C\xEF\xBC\x9A\xE2\x80\x9D!";
constexpr char kChecksumError[] = "CheckSum error in HEX Record File!";

// The register update exactly as the chip's tools describe it, bit by bit.
uint16_t BitwiseCrc(const uint8_t* data, size_t n, uint16_t crc) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = ((crc ^ b) & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
            b >>= 1;
        }
    }
    return crc;
}

// Pads with 0xFF to a multiple of 4, the form the tests expect a loaded image to take. For
// example, 22 bytes become 24.
std::vector<uint8_t> Padded(std::vector<uint8_t> bytes) {
    while (bytes.size() % 4) bytes.push_back(0xFF);
    return bytes;
}

// Everything a load may change, to show that a failed load changed nothing.
struct Snapshot {
    // Copies the whole buffer, not just size bytes. A refused load that wrote anywhere in the
    // buffer therefore also fails Matches.
    explicit Snapshot(const FirmwareImage& image)
        : buffer(image.buffer.get(), image.buffer.get() + kImageBufferSize),
          size(image.size),
          entrance(image.entrance),
          runEntrance(image.runEntrance),
          crcValue(image.crcValue) {}
    bool Matches(const FirmwareImage& image) const {
        return size == image.size && entrance == image.entrance && runEntrance == image.runEntrance &&
               crcValue == image.crcValue && std::memcmp(buffer.data(), image.buffer.get(), kImageBufferSize) == 0;
    }
    std::vector<uint8_t> buffer;
    uint32_t size, entrance, runEntrance;
    uint16_t crcValue;
};

// A loaded image that a failing load must leave alone.
void LoadPrevious(FirmwareImage& image) {
    // 0x1234 is already a multiple of 4, so padding adds nothing. A failing ASSERT here returns
    // only from this helper, not from the calling test.
    ASSERT_TRUE(LoadHexText(MakeSampleHex(0x00200000, 0x1234, 77), "prev.hex", image, HexKind::Code));
    ASSERT_EQ(image.size, 0x1234u);
}

TEST(ImageCrc, CheckValues) {
    struct Case {
        const char* text;
        uint16_t reg;
        uint16_t imageCrc;
    };
    // ImageCrc is the register started at 0xFFFF and then complemented: 0x6F91 ^ 0xFFFF = 0x906E,
    // 0x61DA ^ 0xFFFF = 0x9E25, and no bytes leave 0xFFFF, giving 0x0000.
    for (const Case& c : {Case{"123456789", 0x6F91, 0x906E}, Case{"abc", 0x61DA, 0x9E25}, Case{"", 0xFFFF, 0x0000}}) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.text);
        EXPECT_EQ(CalcCrc16(bytes, std::strlen(c.text), 0xFFFF), c.reg) << c.text;
        EXPECT_EQ(ImageCrc(bytes, std::strlen(c.text)), c.imageCrc) << c.text;
    }
    // With zero bytes the initial value comes back unchanged, even with a null pointer.
    EXPECT_EQ(CalcCrc16(nullptr, 0, 0x1234), 0x1234);
}

TEST(ImageCrc, TableFormMatchesBitwiseRegisterForAnyInitAndSplit) {
    std::mt19937 rng(5);
    std::vector<uint8_t> data(4099);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    for (int round = 0; round < 50; ++round) {
        const uint16_t init = static_cast<uint16_t>(rng());
        // n ranges from 0 to 4098, and split lies below n (it is 0 when n is 0).
        const size_t n = rng() % data.size();
        const size_t split = n ? rng() % n : 0;
        const uint16_t whole = CalcCrc16(data.data(), n, init);
        EXPECT_EQ(whole, BitwiseCrc(data.data(), n, init));
        // Feeding the prefix's register in as the init value for the rest must give the whole CRC,
        // so a checksum can be computed in pieces.
        EXPECT_EQ(whole, CalcCrc16(data.data() + split, n - split, CalcCrc16(data.data(), split, init)));
    }
}

TEST(HexPair, DigitsAndOtherCharacters) {
    struct Case {
        char c0, c1;
        uint8_t value;
    };
    // A hex digit of either case counts as its value; any other character counts as its own code.
    // The result is first * 16 + second, cut to eight bits.
    const Case cases[] = {
        {'0', '0', 0x00}, {'9', '9', 0x99}, {'A', 'F', 0xAF}, {'a', 'f', 0xAF}, {'f', 'F', 0xFF},
        {'G', '0', 0x70},          // 'G' keeps its code 0x47: 0x470 -> 0x70
        {'0', 'G', 0x47},          // 0 * 16 + 0x47
        {' ', '1', 0x01},          // 0x20 * 16 = 0x200 -> 0x00, + 1
        {'\xFF', '1', 0xF1},       // a byte above 0x7F keeps its code 0xFF: 0xFF0 + 1 -> 0xF1
        {'1', '\x80', 0x90},       // 0x10 + 0x80
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HexPairValue(c.c0, c.c1), c.value) << c.c0 << c.c1;
    }
}

TEST(HexRecordHelper, MatchesWellKnownLines) {
    // The end record's bytes sum to 0x01, giving checksum 0xFF. The upper record's bytes 02 00 00
    // 04 08 00 sum to 0x0E, giving 0xF2.
    EXPECT_EQ(End(), ":00000001FF");
    EXPECT_EQ(Upper(0x0800), ":020000040800F2");
}

struct GoodCase {
    const char* name;
    HexKind kind;
    std::string text;
    uint32_t entrance;
    std::vector<uint8_t> bytes;  // the image as loaded, padding included
    uint32_t runEntrance;        // loaded image's runEntrance (preset 0xDEADBEEF)
};

std::string Lower(std::string s) {
    // Gives a lower-case copy, so hex digits can be checked in either case.
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each case gives the text, the kind, and the expected entrance, padded bytes and runEntrance
// after a successful load.
std::vector<GoodCase> GoodCases() {
    // 16 bytes at 0x08000000 and 6 at 0x08000010 make 22 bytes, padded to 24.
    const std::string linear = Lines({Upper(0x0800), Data(0x0000, Seq(16, 0x10)), Data(0x0010, Seq(6, 0x40)), End()});
    const std::vector<uint8_t> linearBytes = Padded(Cat(Seq(16, 0x10), Seq(6, 0x40)));
    // Data at 0x00010000 and at 0x0010FFFC..0x0010FFFF span exactly 0x100000 bytes, with 0xFF
    // between them, so the image fills the buffer to its last byte.
    std::vector<uint8_t> fullWindow(kImageBufferSize, 0xFF);
    std::copy_n(Seq(4, 1).begin(), 4, fullWindow.begin());
    std::copy_n(Seq(4, 9).begin(), 4, fullWindow.end() - 4);
    // 16 bytes from 0xFFFF0 and 4 after the later upper record make 20 bytes, already a multiple
    // of 4.
    std::vector<uint8_t> across64k(0x14, 0xFF);
    std::copy_n(Seq(16, 0x30).begin(), 16, across64k.begin());
    std::copy_n(Seq(4, 0x50).begin(), 4, across64k.begin() + 16);

    // GapsKeepFillAndCount spans 0x4..0xD, 10 bytes padded to 12, with 0xFF in the gaps.
    // SixteenBitModeMovesDownToLowest takes entrance 0x0100 although that record comes second. In
    // LinearEmptyRecordExtendsTheImageUpToIt the empty record at 0x14 stretches the image from
    // 0x04 to 16 bytes. The empty record at 0x0000 lies below the start yet is accepted.
    // LinearEmptyRecordsAloneGiveAnEmptyImage keeps 0x08000000 from its type-05 record as
    // runEntrance.
    return {
        {"LinearModeStartsAtFirstRecordAndPads", HexKind::Code, linear, 0x08000000, linearBytes, 0xDEADBEEF},
        {"LowerCaseDigitsLoadLikeUpperCase", HexKind::Code, Lower(linear), 0x08000000, linearBytes, 0xDEADBEEF},
        {"LineFeedOnlyLineEnds", HexKind::Data,
         Lines({Upper(0x0800), Data(0x0000, Seq(16, 0x10)), Data(0x0010, Seq(6, 0x40)), End()}, "\n"), 0x08000000,
         linearBytes, 0xDEADBEEF},
        {"LastLineWithoutLineEnd", HexKind::Code,
         Upper(0x0800) + "\r\n" + Data(0x0000, Seq(16, 0x10)) + "\r\n" + Data(0x0010, Seq(6, 0x40)) + "\r\n" + End(),
         0x08000000, linearBytes, 0xDEADBEEF},
        {"TextAfterChecksumIgnored", HexKind::Code,
         Lines({Upper(0x0800) + " ; upper", Data(0x0000, Seq(16, 0x10)) + "ZZ", Data(0x0010, Seq(6, 0x40)) + "\t1",
                End() + "junk"}),
         0x08000000, linearBytes, 0xDEADBEEF},
        {"SixteenBitModeMovesDownToLowest", HexKind::Code,
         Lines({Data(0x0110, Seq(16, 0x80)), Data(0x0100, Seq(16, 0x60)), End()}), 0x0100,
         Cat(Seq(16, 0x60), Seq(16, 0x80)), 0xDEADBEEF},
        {"SingleRecordAtZero", HexKind::Code, Lines({Data(0x0000, Seq(16, 0xA0)), End()}), 0, Seq(16, 0xA0),
         0xDEADBEEF},
        {"GapsKeepFillAndCount", HexKind::Code, Lines({Data(0x0004, Seq(4, 1)), Data(0x000C, Seq(2, 7)), End()}), 4,
         {1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 7, 8, 0xFF, 0xFF}, 0xDEADBEEF},
        {"SegmentRecordDoesNotMoveData", HexKind::Code,
         Lines({Rec(0x02, 0, {0x10, 0x00}), Rec(0x03, 0, {0, 0, 1, 2}), Data(0x0000, Seq(4, 5)), End()}), 0,
         Seq(4, 5), 0xDEADBEEF},
        {"StartAddressSetsRunEntranceOfCode", HexKind::Code,
         Lines({Data(0x0000, Seq(4, 5)), Rec(0x05, 0, {0x08, 0x00, 0x01, 0x23}), End()}), 0, Seq(4, 5), 0x08000123},
        {"StartAddressIgnoredByData", HexKind::Data,
         Lines({Data(0x0000, Seq(4, 5)), Rec(0x05, 0, {0x08, 0x00, 0x01, 0x23}), End()}), 0, Seq(4, 5), 0xDEADBEEF},
        {"ShortStartAddressIgnoredByData", HexKind::Data, Lines({Data(0x0000, Seq(4, 5)), Rec(0x05, 0, {1}), End()}),
         0, Seq(4, 5), 0xDEADBEEF},
        {"SixteenBitModeFollowsLaterUpperAddress", HexKind::Code,
         Lines({Data(0xFFF0, Seq(16, 0x30)), Upper(0x0001), Data(0x0000, Seq(4, 0x50)), End()}), 0xFFF0, across64k,
         0xDEADBEEF},
        {"LinearRecordFillsWindowToLastByte", HexKind::Code,
         Lines({Upper(0x0001), Data(0x0000, Seq(4, 1)), Upper(0x0010), Data(0xFFFC, Seq(4, 9)), End()}), 0x00010000,
         fullWindow, 0xDEADBEEF},
        // 16-bit mode skips records without data bytes; linear mode counts them
        // as data records that place nothing.
        {"EmptyDataRecordPlacesNothing", HexKind::Code,
         Lines({Data(0x5000, {}), Data(0x0010, Seq(4, 1)), Data(0x9000, {}), End()}), 0x10, Seq(4, 1), 0xDEADBEEF},
        {"LinearEmptyFirstRecordFixesTheEntrance", HexKind::Code,
         Lines({Upper(0x0000), Data(0x0000, {}), Data(0x0100, Seq(16, 0x20)), End()}), 0,
         Cat(std::vector<uint8_t>(0x100, 0xFF), Seq(16, 0x20)), 0xDEADBEEF},
        {"LinearEmptyRecordExtendsTheImageUpToIt", HexKind::Data,
         Lines({Upper(0x0800), Data(0x0004, Seq(4, 1)), Data(0x0014, {}), Data(0x0000, {}), End()}), 0x08000004,
         Cat(Seq(4, 1), std::vector<uint8_t>(12, 0xFF)), 0xDEADBEEF},
        {"LinearEmptyRecordsAloneGiveAnEmptyImage", HexKind::Code,
         Lines({Upper(0x0800), Rec(0x05, 0, {8, 0, 0, 0}), Data(0x0010, {}), End()}), 0x08000010, {}, 0x08000000},
        {"LaterRecordOverwritesEarlier", HexKind::Code,
         Lines({Data(0x0000, Seq(8, 1)), Data(0x0002, {0xAA, 0xBB}), End()}), 0, {1, 2, 0xAA, 0xBB, 5, 6, 7, 8},
         0xDEADBEEF},
    };
}

// Runs LoadsImage once for each entry of GoodCases.
class HexLoadGood : public ::testing::TestWithParam<GoodCase> {};

TEST_P(HexLoadGood, LoadsImage) {
    const GoodCase& c = GetParam();
    FirmwareImage image;
    // Preset so each case shows whether a type-05 record changed runEntrance. 0xDEADBEEF in a case
    // means it must stay untouched.
    image.runEntrance = 0xDEADBEEF;
    const LoadResult result = LoadHexText(c.text, "fw.hex", image, c.kind);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_TRUE(result.message.empty());
    EXPECT_EQ(image.entrance, c.entrance);
    ASSERT_EQ(image.size, c.bytes.size());
    // Only the first size bytes are compared; the rest of the buffer is not checked here.
    EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), image.buffer.get()));
    // The CRC covers the padded bytes, padding included.
    EXPECT_EQ(image.crcValue, ImageCrc(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(image.runEntrance, c.runEntrance);
}

// Case names become test names, so each must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Cases, HexLoadGood, ::testing::ValuesIn(GoodCases()),
                         [](const auto& p) { return std::string(p.param.name); });

struct BadCase {
    const char* name;
    HexKind kind;
    std::string text;
    std::string message;
};

// Each case gives the text, the kind, and the exact message a refused load must return.
std::vector<BadCase> BadCases() {
    std::string badSum = Data(0x0000, Seq(4, 1));
    // Switching the last digit between '0' and '1' always changes the checksum, so the record must
    // fail its check.
    badSum.back() = badSum.back() == '0' ? '1' : '0';
    // 25 characters: colon, four header bytes and eight data bytes, while the length field still
    // says 16.
    const std::string shortRecord = Data(0x0000, Seq(16, 1)).substr(0, 1 + 2 * (4 + 8));  // 8 of 16 data bytes
    // A four-byte data record is 19 characters, so cutting it to 17 drops exactly the checksum
    // pair. The window from 0x08000000 ends at 0x080FFFFF, so even an empty record at 0x08100001
    // is refused. 0xFFFFFFF8 plus 16 bytes passes 2^32 and gets the same beyond-the-image message.
    // Line numbers count from 1.
    return {
        {"MissingEndRecordCode", HexKind::Code, Lines({Data(0, Seq(4, 1))}), kCodeFormatError},
        {"MissingEndRecordData", HexKind::Data, Lines({Data(0, Seq(4, 1))}), kDataFormatError},
        {"EmptyFile", HexKind::Code, "", kCodeFormatError},
        {"BlankLineCode", HexKind::Code, Lines({Data(0, Seq(4, 1)), "", End()}), kCodeFormatError},
        {"NoColonData", HexKind::Data, Lines({" " + Data(0, Seq(4, 1)), End()}), kDataFormatError},
        {"ChecksumCode", HexKind::Code, Lines({badSum, End()}), kChecksumError},
        {"ChecksumData", HexKind::Data, Lines({Data(0, Seq(4, 1)), badSum, End()}), kChecksumError},
        {"RecordEndsBeforeChecksum", HexKind::Code, Lines({Data(0, Seq(4, 1)), shortRecord, End()}),
         "fw.hex line 2: record ends before its checksum"},
        {"RecordWithoutChecksumPair", HexKind::Code, Lines({Data(0, Seq(4, 1)).substr(0, 17), End()}),
         "fw.hex line 1: record ends before its checksum"},
        {"ColonAlone", HexKind::Data, Lines({":", End()}), "fw.hex line 1: record ends before its checksum"},
        {"LengthDigitOnly", HexKind::Data, Lines({":1", End()}), "fw.hex line 1: record ends before its checksum"},
        {"NoDataRecord", HexKind::Code, Lines({End()}), "fw.hex: no data record"},
        {"OnlyAddressRecords", HexKind::Code,
         Lines({Upper(0x0800), Rec(0x05, 0, {8, 0, 0, 0}), End()}), "fw.hex: no data record"},
        {"SixteenBitOnlyEmptyRecords", HexKind::Code, Lines({Data(0x0010, {}), End()}), "fw.hex: no data record"},
        {"LinearEmptyRecordBeyondWindow", HexKind::Data,
         Lines({Upper(0x0800), Data(0x0000, Seq(4, 1)), Upper(0x0810), Data(0x0001, {}), End()}),
         "fw.hex line 4: data record at 0x08100001 lies beyond the 1 MiB image that starts at 0x08000000"},
        {"LinearRecordBelowStart", HexKind::Code,
         Lines({Upper(0x0800), Data(0x0100, Seq(16, 1)), Data(0x0000, Seq(16, 1)), End()}),
         "fw.hex line 3: data record at 0x08000000 lies below the image start 0x08000100; records of a "
         "linear-address file must start at the lowest address"},
        {"LinearRecordAfterWindow", HexKind::Data,
         Lines({Upper(0x0800), Data(0x0000, Seq(4, 1)), Upper(0x0810), Data(0x0000, Seq(4, 1)), End()}),
         "fw.hex line 4: data record at 0x08100000 reaches beyond the 1 MiB image that starts at 0x08000000"},
        {"LinearRecordAcrossWindowEnd", HexKind::Code,
         Lines({Upper(0x0800), Data(0x0000, Seq(4, 1)), Upper(0x080F), Data(0xFFF8, Seq(16, 1)), End()}),
         "fw.hex line 4: data record at 0x080FFFF8 reaches beyond the 1 MiB image that starts at 0x08000000"},
        {"LinearRecordPastAddressSpace", HexKind::Code,
         Lines({Upper(0xFFFF), Data(0xFFF0, Seq(16, 1)), Data(0xFFF8, Seq(16, 1)), End()}),
         "fw.hex line 3: data record at 0xFFFFFFF8 reaches beyond the 1 MiB image that starts at 0xFFFFFFF0"},
        {"SixteenBitDataBeyondLastAddress", HexKind::Code,
         Lines({Data(0x0000, Seq(4, 1)), Upper(0x0010), Data(0x0000, Seq(4, 1)), End()}),
         "fw.hex line 3: data record at 0x00100000 reaches beyond 0x000FFFFF, the end of the 1 MiB image"},
        {"SixteenBitRecordAcrossLastAddress", HexKind::Data,
         Lines({Data(0x0000, Seq(4, 1)), Upper(0x000F), Data(0xFFF8, Seq(16, 1)), End()}),
         "fw.hex line 3: data record at 0x000FFFF8 reaches beyond 0x000FFFFF, the end of the 1 MiB image"},
        {"ShortUpperAddressRecord", HexKind::Code, Lines({Rec(0x04, 0, {0x08}), Data(0, Seq(4, 1)), End()}),
         "fw.hex line 1: extended linear address record carries 1 data bytes instead of 2"},
        {"ShortStartAddressRecordCode", HexKind::Code, Lines({Data(0, Seq(4, 1)), Rec(0x05, 0, {1, 2}), End()}),
         "fw.hex line 2: start linear address record carries 2 data bytes instead of 4"},
    };
}

// Runs RefusedAndPreviousImageKept once for each entry of BadCases.
class HexLoadBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(HexLoadBad, RefusedAndPreviousImageKept) {
    const BadCase& c = GetParam();
    FirmwareImage image;
    // A real image is loaded first, so a refused load has something to leave alone.
    LoadPrevious(image);
    const Snapshot before(image);
    const LoadResult result = LoadHexText(c.text, "fw.hex", image, c.kind);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, c.message);
    // Checks size, entrance, runEntrance, CRC and the whole buffer.
    EXPECT_TRUE(before.Matches(image));
}

INSTANTIATE_TEST_SUITE_P(Cases, HexLoadBad, ::testing::ValuesIn(BadCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// The check without an image gives exactly what a load would give.
TEST(HexCheck, AgreesWithTheLoadOnEveryCase) {
    // CheckHexText takes no image, yet must refuse with the very message the load gives.
    for (const BadCase& c : BadCases()) {
        const LoadResult checked = CheckHexText(c.text, "fw.hex", c.kind);
        EXPECT_FALSE(checked.ok) << c.name;
        EXPECT_EQ(checked.message, c.message) << c.name;
    }
    // Every good case must pass the check with an empty message.
    for (const GoodCase& c : GoodCases()) {
        const LoadResult checked = CheckHexText(c.text, "fw.hex", c.kind);
        EXPECT_TRUE(checked.ok) << c.name << ": " << checked.message;
        EXPECT_TRUE(checked.message.empty()) << c.name;
    }
}

// One generated file: where it starts, how many bytes, which seed, and whether it uses linear or
// 16-bit addressing.
struct RoundTrip {
    uint32_t entrance, size, seed;
    bool linear;
};

class SampleRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(SampleRoundTrip, LoadGivesSampleBytesBack) {
    const RoundTrip& c = GetParam();
    FirmwareImage image;
    // Every case loads as Code, the kind whose runEntrance takes the type-05 address.
    const LoadResult result = LoadHexText(MakeSampleHex(c.entrance, c.size, c.seed, c.linear), "s.hex", image,
                                          HexKind::Code);
    ASSERT_TRUE(result.ok) << result.message;
    // The loader pads to a multiple of 4, so the expected bytes are padded the same way; 1001
    // bytes become 1004.
    const std::vector<uint8_t> expected = Padded(SampleBytes(c.size, c.seed));
    EXPECT_EQ(image.entrance, c.entrance);
    // MakeSampleHex always writes a type-05 record holding entrance, so runEntrance must equal it.
    EXPECT_EQ(image.runEntrance, c.entrance);
    ASSERT_EQ(image.size, expected.size());
    EXPECT_EQ(0, std::memcmp(image.buffer.get(), expected.data(), expected.size()));
    EXPECT_EQ(image.crcValue, ImageCrc(expected.data(), expected.size()));
}

// Each case gets a name like Linear_at_08000000_size_100000, so mode, entrance and size together
// must differ between cases.
INSTANTIATE_TEST_SUITE_P(Cases, SampleRoundTrip,
                         ::testing::Values(RoundTrip{0x08000000, 0x100000, 1, true},  // full buffer
                                           RoundTrip{0x08000003, 1001, 2, true},      // unaligned start and end
                                           RoundTrip{0x0000FFF0, 0x20010, 3, true},   // crosses two 64 KiB lines
                                           RoundTrip{0x00000100, 5000, 4, false},     // 16-bit mode
                                           RoundTrip{0x00000000, 0x100000, 5, false},
                                           RoundTrip{0x00008000, 0x30000, 6, false}),  // 04 after first record
                         [](const ::testing::TestParamInfo<RoundTrip>& p) {
                             char name[64];
                             // %08X prints the entrance in eight digits and %X prints the size
                             // without leading zeros.
                             std::snprintf(name, sizeof name, "%s_at_%08X_size_%X", p.param.linear ? "Linear" : "Bits16",
                                           p.param.entrance, p.param.size);
                             return std::string(name);
                         });

TEST(SampleHex, SameSeedSameTextOtherSeedOtherBytes) {
    // The same arguments must give identical text, and a different seed different bytes.
    EXPECT_EQ(MakeSampleHex(0x100, 300, 9), MakeSampleHex(0x100, 300, 9));
    EXPECT_NE(SampleBytes(64, 9), SampleBytes(64, 10));
    // Uses the defaults: seed 1 and linear mode.
    const std::string text = MakeSampleHex(0x08000000, 32);
    // The first 17 characters are the 15-character type-04 record for upper address 0x0800 plus CR
    // LF. The last 13 are the end record plus CR LF.
    EXPECT_EQ(text.substr(0, 17), ":020000040800F2\r\n");
    EXPECT_EQ(text.substr(text.size() - 13), ":00000001FF\r\n");
}

// Random damage to a valid file: a refused load changes nothing, an accepted
// one satisfies the image invariants, and nothing touches memory outside the
// buffer (checked under the sanitizers).
TEST(HexLoadRobustness, DamagedFilesKeepImageConsistent) {
    // The sample is followed by two more records placed after its end record.
    const std::string original = MakeSampleHex(0x0000FF00, 700, 3) + Lines({Upper(0x0001), Data(0x0100, Seq(8, 1))});
    // sizeof - 1 leaves out the terminating NUL when picking a character.
    static constexpr char kAlphabet[] = ":0123456789ABCDEFabcfG \r\n";
    std::mt19937 rng(11);
    FirmwareImage image;
    LoadPrevious(image);
    int accepted = 0;
    for (int round = 0; round < 1500; ++round) {
        std::string text = original;
        // Each round makes 1 to 4 edits: replace one character, erase 1 to 3 characters, or insert
        // one.
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % text.size();
            switch (rng() % 3) {
                case 0: text[at] = kAlphabet[rng() % (sizeof kAlphabet - 1)]; break;
                case 1: text.erase(at, 1 + rng() % 3); break;
                default: text.insert(at, 1, kAlphabet[rng() % (sizeof kAlphabet - 1)]); break;
            }
        }
        // Taken anew each round, because an accepted load replaces the image that later refusals
        // must keep.
        const Snapshot before(image);
        // Odd rounds load as Code and even rounds as Data, so both kinds see damaged text.
        const HexKind kind = round % 2 ? HexKind::Code : HexKind::Data;
        const LoadResult result = LoadHexText(text, "d.hex", image, kind);
        if (!result.ok) {
            ASSERT_FALSE(result.message.empty());
            ASSERT_TRUE(before.Matches(image)) << "round " << round << ": " << result.message;
            continue;
        }
        ++accepted;
        // An accepted image is padded to a multiple of 4, fits the buffer, and carries the CRC of
        // exactly its bytes.
        ASSERT_EQ(image.size % 4, 0u);
        ASSERT_LE(image.size, kImageBufferSize);
        ASSERT_EQ(image.crcValue, ImageCrc(image.buffer.get(), image.size));
    }
    EXPECT_GT(accepted, 0);  // the damage leaves some files loadable (e.g. edits after the end record)
}

// Files on disk.
class ImageFiles : public TempFolder {};

TEST_F(ImageFiles, HexFileLoadsAndNamesItselfInMessages) {
    FirmwareImage image;
    // WriteFile returns the path that LoadHexImage reads.
    const std::string good = WriteFile("good.hex", MakeSampleHex(0x08000000, 4096, 2));
    ASSERT_TRUE(LoadHexImage(good, image, HexKind::Code));
    EXPECT_EQ(image.size, 4096u);
    EXPECT_EQ(image.entrance, 0x08000000u);

    const std::string bad = WriteFile("bad.hex", Lines({Data(0, Seq(4, 1)), ":0400", End()}));
    const Snapshot before(image);
    // The message starts with the path exactly as given, followed by the line number.
    EXPECT_EQ(LoadHexImage(bad, image, HexKind::Code).message, bad + " line 2: record ends before its checksum");
    EXPECT_TRUE(before.Matches(image));
}

TEST_F(ImageFiles, UnopenableFileGivesKindsOpenMessage) {
    FirmwareImage image;
    LoadPrevious(image);
    const Snapshot before(image);
    // A folder cannot be read as a file; a FIFO is refused at once instead of
    // waiting for a writer.
    std::vector<std::string> paths = {dir + "/missing.hex", dir};
#ifndef _WIN32
    const std::string fifo = dir + "/fifo.hex";
    // The FIFO has no writer; the expected message shows the loaders refuse it as an open failure.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    paths.push_back(fifo);
#endif
    for (const std::string& path : paths) {
        // The open messages differ by kind: the Data HEX one has a space before the exclamation
        // mark.
        EXPECT_EQ(LoadHexImage(path, image, HexKind::Code).message, "Error: file open failed!");
        EXPECT_EQ(LoadHexImage(path, image, HexKind::Data).message, "Error: file open failed !");
        EXPECT_EQ(LoadBinImage(path, image).message, "Error: file open failed!");
        EXPECT_TRUE(before.Matches(image)) << path;
    }
}

TEST_F(ImageFiles, BinLoadsAtZeroPadsAndKeepsRunEntrance) {
    struct Case {
        size_t length;
        uint32_t size;
    };
    // 5 bytes pad to 8, an empty file loads with size 0, and a file of exactly kImageBufferSize
    // bytes fills the buffer.
    for (const Case& c : {Case{5, 8}, Case{0, 0}, Case{8, 8}, Case{kImageBufferSize, kImageBufferSize}}) {
        FirmwareImage image;
        LoadPrevious(image);
        // Set after LoadPrevious, whose type-05 record left 0x00200000, to show that a BIN load
        // keeps runEntrance.
        image.runEntrance = 0x1234;
        const std::vector<uint8_t> bytes = SampleBytes(static_cast<uint32_t>(c.length), 4);
        const std::string path = WriteFile("fw.bin", std::string(bytes.begin(), bytes.end()));
        const LoadResult result = LoadBinImage(path, image);
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_EQ(image.entrance, 0u);
        EXPECT_EQ(image.runEntrance, 0x1234u);
        ASSERT_EQ(image.size, c.size);
        const std::vector<uint8_t> expected = Padded(bytes);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.buffer.get())) << c.length;
        EXPECT_EQ(image.crcValue, ImageCrc(expected.data(), expected.size()));
    }
}

TEST_F(ImageFiles, OversizedBinRefusedWithNameAndSize) {
    FirmwareImage image;
    LoadPrevious(image);
    const Snapshot before(image);
    // One byte over the limit: 1048577 bytes.
    const std::string path = WriteFile("big.bin", std::string(kImageBufferSize + 1, '\x5A'));
    EXPECT_EQ(LoadBinImage(path, image).message,
              path + ": 1048577 bytes, more than the 1048576 bytes an image can hold");
    EXPECT_TRUE(before.Matches(image));

    // LoadBinBytes applies the same limit to bytes in memory and names them by the label it is
    // given.
    const std::vector<uint8_t> big(kImageBufferSize + 3, 0x5A);
    EXPECT_EQ(LoadBinBytes(big.data(), big.size(), image, "mem.bin").message,
              "mem.bin: 1048579 bytes, more than the 1048576 bytes an image can hold");
    EXPECT_TRUE(before.Matches(image));
}

}  // namespace
}  // namespace kv::boot
