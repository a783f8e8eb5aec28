// The record file on every system: two appenders with their own handles on one
// file never tear each other's lines, failures come back as texts, an existing
// file is appended to, the local time carries its true offset.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include "common/cli/record_file.h"
#include "common/cli/tests/appended_lines.h"
#include "common/testing/temp_dir.h"

namespace kv::cli {
namespace {

using kv::cli::test_lines::AppendAll;
using kv::cli::test_lines::ExpectWholeLines;
using kv::test_support::TempDir;

TEST(AppendFile, TwoAppendersAtOnceNeverTearALine) {
    TempDir dir;
    const std::string path = dir.path() + "/r.jsonl";
    constexpr int kLines = 300;
    std::mutex failuresMutex;
    std::map<char, std::string> failures;
    const auto fail = [&](char mark, const std::string& why) {
        const std::lock_guard<std::mutex> lock(failuresMutex);
        failures[mark] = why;
    };
    const auto appender = [&](char mark) {
        if (auto why = AppendAll(path, mark, kLines)) fail(mark, *why);
    };
    std::thread a(appender, 'a');
    std::thread b(appender, 'b');
    a.join();
    b.join();
    ASSERT_TRUE(failures.empty()) << failures.begin()->second;

    ExpectWholeLines(TempDir::read(path), kLines);
}

TEST(AppendFile, FailuresAndAnExistingFile) {
    TempDir dir;
    RecordFile missing;
    const std::optional<std::string> notOpened = missing.open(dir.path() + "/no/such/dir/r.jsonl");
    ASSERT_TRUE(notOpened);
    EXPECT_NE(notOpened->find("no/such/dir/r.jsonl: "), std::string::npos) << *notOpened;
    EXPECT_GT(notOpened->size(), notOpened->find(": ") + 2) << "no reason given: " << *notOpened;
    EXPECT_FALSE(missing.isOpen());
    EXPECT_TRUE(missing.append("{}"));
    EXPECT_EQ(missing.close(), std::nullopt);

#ifndef _WIN32
    // /dev/full opens and refuses the line.
    RecordFile full;
    ASSERT_EQ(full.open("/dev/full"), std::nullopt);
    const std::optional<std::string> refused = WriteRecord(full, Json::object());
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("/dev/full"), std::string::npos) << *refused;
    EXPECT_FALSE(full.isOpen());
#endif

    // Appended to, never emptied; a second open of the same object starts afresh.
    const std::string path = dir.write("r.jsonl", "{\"old\":1}\n");
    RecordFile file;
    ASSERT_EQ(file.open(path), std::nullopt);
    ASSERT_EQ(file.open(path), std::nullopt);
    Json record = Json::object();
    record["new"] = 2;
    EXPECT_EQ(WriteRecord(file, record), std::nullopt);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(TempDir::read(path), "{\"old\":1}\n{\"new\":2}\n");
}

// Whatever the zone: the printed local time less its printed offset is the moment itself.
TEST(AppendFile, LocalTimeAndOffsetAgree) {
    for (const std::time_t when : {std::time_t{1797210902}, std::time_t{1783000000}, std::time(nullptr)}) {
        const std::string text = RecordTime(when);
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, oh = 0, om = 0;
        char sign = 0;
        ASSERT_EQ(std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d", &y, &mo, &d, &h, &mi, &s, &sign, &oh,
                              &om),
                  9)
            << text;
        ASSERT_TRUE(sign == '+' || sign == '-') << text;
        const long offset = (sign == '-' ? -1 : 1) * (oh * 3600L + om * 60L);
        const std::time_t shifted = when + offset;  // the local fields, read as UTC
        std::tm expected{};
#ifdef _WIN32
        gmtime_s(&expected, &shifted);
#else
        gmtime_r(&shifted, &expected);
#endif
        EXPECT_EQ(std::make_tuple(y, mo, d, h, mi, s),
                  std::make_tuple(expected.tm_year + 1900, expected.tm_mon + 1, expected.tm_mday, expected.tm_hour,
                                  expected.tm_min, expected.tm_sec))
            << text;
    }
    EXPECT_FALSE(HostName().empty());
}

TEST(AppendFile, FileNamesOfThisSystemsPaths) {
    EXPECT_EQ(FileNameOf("fw/app.hex"), "app.hex");
#ifdef _WIN32
    EXPECT_EQ(FileNameOf("C:\\fw\\固件.hex"), "固件.hex");
    EXPECT_EQ(FileNameOf("D:app.hex"), "app.hex");
#endif
}

}  // namespace
}  // namespace kv::cli
