// Image information logs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <regex>

#include "boottool/image/firmware_image.h"
#include "boottool/image/tests/image_test_util.h"
#include "common/testing/test_values.h"

namespace kv::boot {
namespace {

using namespace kv::boot::test;

// The 24-byte linear image: 22 data bytes 0x10.. and two fill bytes.
void Load24(FirmwareImage& image, HexKind kind) {
    // The upper record 0x0800 puts the first data byte at 0x08000000, the Code Entrance in the
    // expected log, and the type 05 record's bytes 08 00 00 41 give the Code Run Entrance
    // 0x08000041.
    const std::string text =
        Lines({Upper(0x0800), Data(0x0000, Seq(16, 0x10)), Data(0x0010, Seq(6, 0x40)), Rec(0x05, 0, {8, 0, 0, 0x41}), End()});
    // kind picks Code or Data handling for the same text; CurrentTimeAndCurrentFolder loads it as
    // Data.
    ASSERT_TRUE(LoadHexText(text, "fw.hex", image, kind));
}

// "%.4X" pads to at least four uppercase hex digits, so 0x00AB prints as "00AB". Because the
// expected logs take the CRC from the loaded image, these tests check the layout, not the CRC
// computation.
std::string Crc4(const FirmwareImage& image) {
    char text[8];
    std::snprintf(text, sizeof text, "%.4X", image.crcValue);
    return text;
}

TEST(ImageLog, CodeLogOf24ByteImage) {
    FirmwareImage image;
    Load24(image, HexKind::Code);
    // The dump holds 16 bytes per line, so size 0x18 = 24 gives one full line and one of 8 bytes
    // (6 data, 2 fill). Each information line ends with a space before CRLF.
    const std::string expected =
        "101112131415161718191A1B1C1D1E1F\r\n"
        "404142434445FFFF\r\n"
        "\r\n"
        "---------- Code Information -----------\r\n"
        "Code Entrance:      0x08000000 \r\n"
        "Code Run Entrance:  0x08000041 \r\n"
        "Code Size:          0x00000018 \r\n"
        "Code CRC Value:     0x" + Crc4(image) + " \r\n";
    EXPECT_EQ(CodeLogText(image), expected);
}

TEST(ImageLog, DataLogShowsItsOwnImageWithItsOwnSpacing) {
    FirmwareImage code;
    Load24(code, HexKind::Code);
    FirmwareImage data;
    // The image is filled by hand; size 4 limits the dump to these four bytes.
    data.buffer[0] = 0xDE;
    data.buffer[1] = 0xAD;
    data.buffer[2] = 0x0B;
    data.buffer[3] = 0xEF;
    data.size = 4;
    data.entrance = 0x8A00;
    data.runEntrance = 0x12345678;  // not part of the data log
    data.crcValue = 0x00AB;         // four digits with leading zeros
    // The data log pads the label column less than the code log, puts two spaces after "CRC
    // Value:", and prints the 16-bit entrance 0x8A00 with eight digits.
    EXPECT_EQ(DataLogText(data),
              "DEAD0BEF\r\n"
              "\r\n"
              "---------- Data Information -----------\r\n"
              "Data Entrance:  0x00008A00 \r\n"
              "Data Size:      0x00000004 \r\n"
              "Data CRC Value:  0x00AB \r\n");
}

TEST(ImageLog, EmptyImageHasNoDumpAndExactSixteenHasOneLine) {
    FirmwareImage image;
    // A default image has size 0, so the log starts straight with the blank line before the
    // header.
    EXPECT_EQ(CodeLogText(image).substr(0, 4), "\r\n--");
    image.size = 16;
    std::memset(image.buffer.get(), 0xAB, 16);
    // Exactly 16 bytes make 32 hex characters and one CRLF, then the blank line: 36 characters,
    // with no empty dump line after them.
    EXPECT_EQ(CodeLogText(image).substr(0, 36), "ABABABABABABABABABABABABABABABAB\r\n\r\n");
}

class ImageLogFiles : public TempFolder {};

using kv::test_support::localTime;

TEST_F(ImageLogFiles, NamesFromLocalTimeStamp) {
    FirmwareImage image;
    Load24(image, HexKind::Code);
    struct Case {
        std::tm when;
        bool code;
        const char* name;
    };
    // Every date and time field is zero-padded to two digits, e.g. month 3 becomes "03" and hour 9
    // becomes "09"; code and data logs differ only in the prefix.
    const Case cases[] = {
        {localTime(2024, 3, 3, 9, 5, 7), true, "/log/Code_2024_03_03__09_05_07.log"},
        {localTime(2024, 3, 3, 9, 5, 7), false, "/log/Data_2024_03_03__09_05_07.log"},
        {localTime(2009, 12, 31, 23, 59, 58), true, "/log/Code_2009_12_31__23_59_58.log"},
    };
    for (const Case& c : cases) {
        std::string written;
        const LoadResult result = c.code ? WriteCodeLog(image, dir, c.when, &written)
                                         : WriteDataLog(image, dir, c.when, &written);
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_EQ(written, dir + c.name);
        EXPECT_EQ(ReadFile(written), c.code ? CodeLogText(image) : DataLogText(image));
    }
}

// The file name depends only on the second, so a second log in the same second gets the same path
// and is appended after the first one.
TEST_F(ImageLogFiles, TwoLogsInOneSecondAppendToOneFile) {
    FirmwareImage first;
    Load24(first, HexKind::Code);
    FirmwareImage second;
    ASSERT_TRUE(LoadHexText(Lines({Data(0x0100, Seq(5, 1)), End()}), "b.hex", second, HexKind::Code));
    const std::tm when = localTime(2024, 3, 3, 9, 5, 7);
    std::string path1, path2;
    ASSERT_TRUE(WriteCodeLog(first, dir, when, &path1));
    ASSERT_TRUE(WriteCodeLog(second, dir, when, &path2));
    EXPECT_EQ(path1, path2);
    EXPECT_EQ(ReadFile(path1), CodeLogText(first) + CodeLogText(second));
}

// The overload without a time uses the current time, and an empty folder means the working
// directory. The directory is restored before any assertion that could end the test.
TEST_F(ImageLogFiles, CurrentTimeAndCurrentFolder) {
    FirmwareImage image;
    Load24(image, HexKind::Data);
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    std::string written;
    const LoadResult result = WriteDataLog(image, "", &written);
    ASSERT_EQ(::chdir(previous), 0);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_TRUE(std::regex_match(written, std::regex(".*/log/Data_20\\d\\d_\\d\\d_\\d\\d__\\d\\d_\\d\\d_\\d\\d\\.log")))
        << written;
    // rfind at position 0 checks that the written path starts with the resolved scratch folder.
    EXPECT_EQ(written.rfind(std::filesystem::canonical(dir).string(), 0), 0u) << written;
    EXPECT_EQ(ReadFile(written), DataLogText(image));
}

TEST_F(ImageLogFiles, UnwritableFolderGivesOpenError) {
    FirmwareImage image;
    Load24(image, HexKind::Code);
    const std::string notAFolder = WriteFile("plain.txt", "x");  // "plain.txt/log" cannot be made
    std::string written = "untouched";
    // When the log folder cannot be made or opened, the out path keeps its earlier value.
    EXPECT_EQ(WriteCodeLog(image, notAFolder, localTime(2024, 1, 1, 0, 0, 0), &written).message, "Open log file error!");
    EXPECT_EQ(WriteDataLog(image, dir + "/no/such", &written).message, "Open log file error!");
    EXPECT_EQ(written, "untouched");
}

TEST_F(ImageLogFiles, LostWriteIsReportedNotHidden) {
    FirmwareImage image;
    Load24(image, HexKind::Code);
    std::filesystem::create_directory(dir + "/log");
    std::error_code error;
    // The link takes the exact name the logger picks for that time, so the open succeeds and every
    // write to /dev/full fails for lack of space.
    std::filesystem::create_symlink("/dev/full", dir + "/log/Code_2024_01_01__00_00_00.log", error);
    if (error || !std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    EXPECT_EQ(WriteCodeLog(image, dir, localTime(2024, 1, 1, 0, 0, 0)).message, "Write log file error!");
}

}  // namespace
}  // namespace kv::boot
