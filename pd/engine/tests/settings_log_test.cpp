// Typed texts to numbers, the file-name rules, the start checks in their
// order, and the production log's records and files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "common/base/utf8_path.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_values.h"
#include "pd/engine/pd_log.h"
#include "pd/engine/pd_settings.h"
#include "pd/engine/pd_texts.h"
#include "pd/engine/tests/pd_fake_box.h"

namespace kv::pd {
namespace {

using testing::Shown;

// The hexadecimal reader takes an optional 0x or 0X, and both readers skip leading blanks and a
// sign, stopping at the first character that is not a digit. A minus negates modulo 2^32, and an
// overflow gives 0xFFFFFFFF. IsHexNumberText accepts only a whole text with no blank or sign whose
// value fits in 32 bits.
TEST(TextToNumber, HexAndDecimalAsTheDialogReadsThem) {
    // wholeHex: the text reads whole as a 32-bit hexadecimal number (the
    // rolling code's start check).
    struct Case {
        const char* text;
        uint32_t hex;
        uint32_t decimal;
        bool wholeHex;
    };
    // As a trace, "1F00" reads 0x1F00 in hexadecimal but decimal stops at F and gives 1. "0x1F00"
    // gives decimal 0, since it stops at x.
    const std::vector<Case> cases = {
        {"1F00", 0x1F00, 1, true},
        {"0x1F00", 0x1F00, 0, true},
        {"0X1f00", 0x1F00, 0, true},
        {"FFFFFFFF", 0xFFFFFFFF, 0, true},
        {"0x00000001F", 0x1F, 0, true},  // leading zeros beyond eight digits still fit
        {"G1", 0, 0, false},
        {"", 0, 0, false},
        {"  +12zz", 0x12, 12, false},
        {" 1F00", 0x1F00, 1, false},
        {"1F00 ", 0x1F00, 1, false},
        {"-1", 0xFFFFFFFF, 0xFFFFFFFF, false},
        {"-0x10", 0xFFFFFFF0, 0, false},
        {"0x", 0, 0, false},
        {"0xG", 0, 0, false},
        {"5000", 0x5000, 5000, true},
        {"4294967295", 0xFFFFFFFF, 4294967295u, false},
        {"4294967296", 0xFFFFFFFF, 0xFFFFFFFF, false},
        {"100000000", 0xFFFFFFFF, 100000000, false},
        {"-99999999999", 0xFFFFFFFF, 0xFFFFFFFF, false},  // overflow wins over the sign
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HexTextToNumber(c.text), c.hex) << '"' << c.text << '"';
        EXPECT_EQ(DecimalTextToNumber(c.text), c.decimal) << '"' << c.text << '"';
        EXPECT_EQ(IsHexNumberText(c.text), c.wholeHex) << '"' << c.text << '"';
    }
}

// The check value is written as four upper-case hex digits with the low byte first and zero
// padding: 0x000A becomes "0A00".
TEST(CheckValueField, LowByteFirst) {
    EXPECT_EQ(CheckValueText(0x1234), "3412");
    EXPECT_EQ(CheckValueText(0x3991), "9139");
    EXPECT_EQ(CheckValueText(0x000A), "0A00");
}

// The extension must be exactly ".hex" or ".bin" in lower case and must be the last one. A dot in
// a folder name does not count.
TEST(FileChoice, ExtensionsAreExact) {
    for (const char* good : {"APP.hex", "/a/b.c/APP.bin"}) EXPECT_TRUE(CheckFirmwareChoice(good).ok()) << good;
    for (const char* bad : {"APP.HEX", "APP.Bin", "APP", "APP.hex.txt"}) {
        const PdResult r = CheckFirmwareChoice(bad);
        EXPECT_EQ(r.message, text::kWrongFirmwareFile) << bad;
    }
    EXPECT_TRUE(CheckConfigChoice("x.config").ok());
    EXPECT_EQ(CheckConfigChoice("settings.CONFIG").message, text::kWrongConfigFile);
}

// Each case starts from the good settings and makes one change. The expected message shows which
// check comes first: the port, then the offline count, then the rolling-code fields filled, then
// whether they read as hex.
TEST(StartChecks, InOrderFirstFailureWins) {
    kv::test_support::TempDir dir;
    const std::string fw = dir.write("fw.bin", "x");
    const std::string config = dir.write("c.config", "1\n2\n");
    DownloadSettings good;
    good.firmwareFile = fw;
    good.configFile = config;

    struct Case {
        const char* name;
        bool portOpen;
        std::function<void(DownloadSettings&)> change;
        const char* message;  // nullptr: passes
    };
    const std::vector<Case> cases = {
        {"everything missing, port closed", false,
         [](DownloadSettings& s) {
             // Everything is cleared and the offline and rolling-code checks are both triggered,
             // yet the closed port is reported first.
             s = {};
             s.offline = s.rollingCode = true;
         },
         text::kOpenPort},
        {"offline without a count", true,
         [](DownloadSettings& s) {
             // The rolling-code fields are empty too, but the missing count is reported before
             // them.
             s.offline = true;
             s.rollingCode = true;
         },
         text::kFillMaxBurn},
        {"rolling code without both fields", true, [](DownloadSettings& s) { s.rollingCode = true; },
         text::kFillRollingAddress},
        {"rolling code without content", true,
         [](DownloadSettings& s) {
             s.rollingCode = true;
             s.rollingAddressText = "1F00";
         },
         text::kFillRollingContent},
        {"no firmware", true, [](DownloadSettings& s) { s.firmwareFile += ".gone"; }, text::kChooseFirmware},
        {"firmware is a folder", true, [&](DownloadSettings& s) { s.firmwareFile = dir.path(); },
         text::kChooseFirmware},
        {"no configuration", true, [](DownloadSettings& s) { s.configFile.clear(); }, text::kConfigMissing},
        {"online without a count passes", true, [](DownloadSettings& s) { s.maxBurnCountText.clear(); }, nullptr},
        {"rolling address that is no number", true,
         [](DownloadSettings& s) {
             s.rollingCode = true;
             // A bare "0x" is not a number, and the address is checked before the content, which
             // is also bad here.
             s.rollingAddressText = "0x";
             s.rollingContentText = "G1";
         },
         text::kRollingAddressNotHex},
        {"rolling content that is no number", true,
         [](DownloadSettings& s) {
             s.rollingCode = true;
             s.rollingAddressText = "0x1F00";
             s.rollingContentText = "G1";
         },
         text::kRollingContentNotHex},
        {"rolling code off: its fields are not looked at", true,
         [](DownloadSettings& s) { s.rollingAddressText = s.rollingContentText = "G1"; }, nullptr},
        {"rolling code filled passes", true,
         [](DownloadSettings& s) {
             s.rollingCode = true;
             s.rollingAddressText = "0x1F00";
             s.rollingContentText = "0102";
         },
         nullptr},
    };
    for (const Case& c : cases) {
        DownloadSettings s = good;
        c.change(s);
        const PdResult r = CheckStart(s, c.portOpen);
        if (c.message == nullptr) {
            EXPECT_TRUE(r.ok()) << c.name << ": " << r.message;
        } else {
            EXPECT_EQ(r.failure, PdFailure::StartCheck) << c.name;
            EXPECT_EQ(r.message, c.message) << c.name;
        }
    }
}

// The default configuration is configFile.config in the given folder, and the empty string is
// returned while that file is absent.
TEST(DefaultConfig, OnlyWhenTheFileIsThere) {
    kv::test_support::TempDir dir;
    EXPECT_EQ(DefaultConfigFile(dir.path()), "");
    dir.write("configFile.config", "1\n");
    EXPECT_EQ(DefaultConfigFile(dir.path()), Shown(dir.path() + "/configFile.config"));
}

kv::serial::S_ProtocolFrameDef StatusReply(const std::vector<int>& states) {
    return testing::ParsedReply(kv::serial::CMD_READ, testing::StatusItems(states));
}

// Every record starts with 77 asterisks, and like every record line it ends with a space before
// CRLF.
const std::string kSeparator = std::string(77, '*') + " \r\n";

// The RunRecord fields are the status reply or null, the firmware path, the mode (1 online, 2
// offline) and the maximum burn count. An online record lists one line per channel, and an offline
// one gives the count line instead. Either ends with three empty CRLF lines.
TEST(RunRecordText, OnlineAndOfflineByteForByte) {
    const std::tm t = kv::test_support::localTime(2024, 3, 3, 9, 5, 7);
    // From this reply, 100 reads 成功, 102 reads 未连接, and 101 and 255 read 失败. The 0 of channel 4
    // and the 99 of channel 6 give no line.
    const auto reply = StatusReply({100, 102, 101, 0, 255, 99});
    RunRecord online{&reply, "/fw/app.hex", 1, 0};
    EXPECT_EQ(FormatRunRecord(online, t), kSeparator +
                                              "时间：2024-03-03 09:05:07  \r\n"
                                              "模式：在线 \r\n"
                                              "文件：/fw/app.hex \r\n"
                                              "通道01的下载结果:成功 \r\n"
                                              "通道02的下载结果:未连接 \r\n"
                                              "通道03的下载结果:失败 \r\n"
                                              "通道05的下载结果:失败 \r\n"
                                              "\r\n\r\n\r\n");

    // 4000000000 is printed as an unsigned number, and the null reply leaves out every channel
    // line.
    RunRecord offline{nullptr, "/fw/app.bin", 2, 4000000000u};
    EXPECT_EQ(FormatRunRecord(offline, t), kSeparator +
                                               "时间：2024-03-03 09:05:07  \r\n"
                                               "模式：离线 \r\n"
                                               "文件：/fw/app.bin \r\n"
                                               "最大烧录次数：4000000000 \r\n"
                                               "\r\n\r\n\r\n");

    // A failed query leaves no reply: no channel lines. Slots past channel 08
    // are logged too.
    RunRecord empty{nullptr, "f", 1, 0};
    EXPECT_EQ(FormatRunRecord(empty, t).find("通道"), std::string::npos);
    // Fourteen slots give fourteen lines, numbered with two digits up to 14.
    auto fourteen = StatusReply(std::vector<int>(14, 100));
    RunRecord all{&fourteen, "f", 1, 0};
    EXPECT_NE(FormatRunRecord(all, t).find("通道14的下载结果:成功 \r\n"), std::string::npos);
    // A refused item is no result, whatever its data byte says.
    const auto refused = testing::ParsedReply(kv::serial::CMD_READ, {{0x100, 1, {100}}, {0x101, 0, {100}}});
    RunRecord one{&refused, "f", 1, 0};
    const std::string text = FormatRunRecord(one, t);
    EXPECT_EQ(text.find("通道01"), std::string::npos);
    EXPECT_NE(text.find("通道02的下载结果:成功"), std::string::npos);
    // ChannelLineCount gives the number of channel lines the record writes: 0, 14 and 1 for these
    // three records.
    EXPECT_EQ(ChannelLineCount(empty), 0);
    EXPECT_EQ(ChannelLineCount(all), 14);
    EXPECT_EQ(ChannelLineCount(one), 1);
}

// The log's files, in a scratch working folder.
struct LogFiles : ::testing::Test {
    kv::test_support::TempDir dir;
    std::filesystem::path before = std::filesystem::current_path();
    ProductionLog log;
    LogFiles() {
        std::filesystem::current_path(dir.path());
        log.setClock([] { return kv::test_support::localTime(2024, 3, 3, 9, 5, 7); });
    }
    ~LogFiles() override { std::filesystem::current_path(before); }
};

TEST_F(LogFiles, DefaultFileInTheLogFolderWithTheSpaceBeforeTheExtension) {
    std::string path;
    ASSERT_TRUE(log.ChooseLogFile(path).ok());
    // The default name is Log(KV_PD)_, the clock as yyyymmddhhmmss and a space before .txt.
    // ChooseLogFile writes the name into path, creates the file and remembers it as path().
    EXPECT_EQ(path, Shown(dir.path() + "/Log/Log(KV_PD)_20240303090507 .txt"));
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(log.path(), path);
}

// ChooseLogFile empties an existing file, and each AppendRunRecord adds one record after the
// others. UseLogFile opens a file while keeping its contents, and choosing it again empties it.
TEST_F(LogFiles, RecordsCollectUntilTheFileIsChosenAgain) {
    std::string path = dir.path() + "/prod.txt";
    dir.write("prod.txt", "old");
    ASSERT_TRUE(log.ChooseLogFile(path).ok());
    EXPECT_EQ(kv::test_support::TempDir::read(path), "");  // chosen: emptied
    RunRecord r{nullptr, "fw.bin", 2, 5};
    ASSERT_TRUE(log.AppendRunRecord(r).ok());
    ASSERT_TRUE(log.AppendRunRecord(r).ok());
    const std::string one = FormatRunRecord(r, kv::test_support::localTime(2024, 3, 3, 9, 5, 7));
    EXPECT_EQ(kv::test_support::TempDir::read(path), one + one);

    // Using the file (a production script's --log) keeps what is there.
    ProductionLog other;
    ASSERT_TRUE(other.UseLogFile(path).ok());
    EXPECT_EQ(kv::test_support::TempDir::read(path), one + one);
    ASSERT_TRUE(log.ChooseLogFile(path).ok());
    EXPECT_EQ(kv::test_support::TempDir::read(path), "");
}

// A file that cannot be created fails with LogFile and a message naming the path. UseLogFile fails
// the same way.
TEST_F(LogFiles, AFileThatCannotBeCreatedIsReported) {
    std::string path = dir.path() + "/no/such/folder/log.txt";
    const PdResult r = log.ChooseLogFile(path);
    EXPECT_EQ(r.failure, PdFailure::LogFile);
    EXPECT_EQ(r.message, std::string(text::kLogCreateFailedHead) + Shown(dir.path() + "/no/such/folder/log.txt") +
                             text::kLogCreateFailedTail);
    EXPECT_EQ(log.UseLogFile(path).failure, PdFailure::LogFile);
}

// A write failure is reported on the append, not when the file is opened, and the message names
// the path.
TEST_F(LogFiles, ARecordThatCannotBeWrittenIsTold) {
    RunRecord r{nullptr, "fw.bin", 2, 5};
    // A full disc: the file opens, the record does not go out.
    ASSERT_TRUE(log.UseLogFile("/dev/full").ok());
    PdResult written = log.AppendRunRecord(r);
    EXPECT_EQ(written.failure, PdFailure::LogFile);
    EXPECT_EQ(written.message, std::string(text::kLogWriteFailedHead) + Shown("/dev/full") + text::kLogWriteFailedTail);
    // The log's folder went away during the run.
    std::string path = dir.path() + "/line3/log.txt";
    std::filesystem::create_directories(dir.path() + "/line3");
    ASSERT_TRUE(log.UseLogFile(path).ok());
    // The folder is removed after UseLogFile succeeded, and the next append must still report the
    // failure.
    std::filesystem::remove_all(dir.path() + "/line3");
    written = log.AppendRunRecord(r);
    EXPECT_EQ(written.message, std::string(text::kLogWriteFailedHead) + Shown(path) + text::kLogWriteFailedTail);
}

// The log is written in the locale's character set, so that a Chinese
// Windows PC reads a log made under zh_CN.GBK; nothing of a record is lost
// where the set has no room for it.
TEST(LogCodeset, RecordsInTheLocalesCharacterSet) {
    const std::string text = "模式：离线";
    // The bytes GBK gives for text, used to recognise the converted record in the file.
    const std::string gbk = "\xC4\xA3\xCA\xBD\xA3\xBA\xC0\xEB\xCF\xDF";
    const std::string emoji = "文件：\xF0\x9F\x98\x80.bin";  // no place for it in GBK
    struct Case {
        const char* codeset;
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"UTF-8", text, text},
        {"utf8", text, text},
        {"ANSI_X3.4-1968", text, text},  // the "C" locale: UTF-8 rather than nothing
        {"GBK", text, gbk},
        {"GB2312", text, gbk},
        {"GBK", emoji, emoji},
        {"ISO-8859-1", text, text},
        {"NO-SUCH-SET", text, text},
    };
    // ISO-8859-1 cannot hold these characters, so the text stays as it is rather than losing part
    // of it.
    for (const Case& c : cases) EXPECT_EQ(LogBytes(c.in, c.codeset), c.out) << c.codeset;
    EXPECT_EQ(Utf8ToCodeset("文件：/fw/固件.bin", "GBK"),
              "\xCE\xC4\xBC\xFE\xA3\xBA/fw/\xB9\xCC\xBC\xFE.bin");
    // Utf8ToCodeset returns no value when any character cannot be converted. That is the case in
    // which LogBytes keeps the original text.
    EXPECT_EQ(Utf8ToCodeset(emoji, "GBK"), std::nullopt);

    kv::test_support::TempDir dir;
    ProductionLog log;
    log.setClock([] { return kv::test_support::localTime(2024, 3, 3, 9, 5, 7); });
    // The codeset is set explicitly, so the record is converted to GBK whatever the machine's
    // locale is.
    log.setCodeset("GBK");
    const std::string path = dir.path() + "/gbk.txt";
    ASSERT_TRUE(log.UseLogFile(path).ok());
    const RunRecord r{nullptr, "/fw/固件.bin", 2, 5};
    ASSERT_TRUE(log.AppendRunRecord(r).ok());
    const std::string bytes = kv::test_support::TempDir::read(path);
    // The whole file equals the GBK form of the formatted record, with both the mode line and the
    // firmware path converted.
    EXPECT_EQ(bytes, *Utf8ToCodeset(FormatRunRecord(r, kv::test_support::localTime(2024, 3, 3, 9, 5, 7)), "GBK"));
    EXPECT_NE(bytes.find(gbk + " \r\n"), std::string::npos);
    EXPECT_NE(bytes.find("/fw/\xB9\xCC\xBC\xFE.bin \r\n"), std::string::npos);
}

}  // namespace
}  // namespace kv::pd
