// The records of a line: kv-boottool, kv-pd and kv-rfconfig run against the simulated chip
// and box with --record into one file, kv-report reads it back with the
// numbers the runs must give. Also the record file's own rules: not openable
// means no run, not writable at the end means a failed run.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "boottool/image/sample_hex.h"
#include "common/cli/json_text.h"
#include "common/testing/temp_dir.h"
#include "common/testing/tool_process.h"
#include "sim/boot/boot_chip_model.h"
#include "sim/harness/harness.h"
#include "sim/pd/pd_box_model.h"
#include "sim/rf/rf_board_model.h"
#include "sim/testing/sim_device.h"

namespace {

using kv::cli::Json;
using namespace kv::test_support;

constexpr int kHangMs = 60000;  // a hang detector, not a time bound

using Chip = kv::test_support::SimDevice<kv::sim::BootChipModel>;
using Box = kv::test_support::SimDevice<kv::sim::PdBoxModel>;

// A chip built with crcCorrupt makes the boot run end in a failed verify and exit 1, as the first
// test expects.
kv::sim::BootChipConfig ChipConfig(bool crcCorrupt = false) {
    kv::sim::BootChipConfig c;
    c.model = "KV6110";
    c.crcCorrupt = crcCorrupt;
    return c;
}

// Each comma-separated entry plans one channel of the box, in order. The parse error is not
// checked, so a bad plan string shows up only as wrong numbers later.
kv::sim::PdBoxOptions BoxOptions(const std::string& channels) {
    kv::sim::PdBoxOptions o;
    std::string error;
    kv::sim::parseChannelPlans(channels, o.channels, error);
    o.speed = 400;
    return o;
}

// Parsed without exceptions. Text that is not JSON fails the current test, showing the text, and
// returns a discarded value.
Json Parse(const std::string& text) {
    const Json j = Json::parse(text, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << text;
    return j;
}

// Gives "total/passed/failed", for example "9/7/2", so one comparison checks all three counts.
std::string Tally(const Json& j) {
    return j.at("total").dump() + "/" + j.at("passed").dump() + "/" + j.at("failed").dump();
}

// Each test gets its own temporary folder. Every run in a test records into the same line3.jsonl,
// so the records append there in run order.
struct Line : ::testing::Test {
    TempDir dir;
    std::string records = dir.path() + "/line3.jsonl";
    std::string hex = dir.write("app.hex", kv::boot::MakeSampleHex(0, 4 * 1024));
    std::string config = dir.write("c.config", "7\n100000\n");
    std::string firmware = dir.write("box.bin", std::string(2500, '\x5A'));

    // Runs the boot tool's auto command with the sample image, in the temporary folder, recording
    // to the given file.
    ToolRun boot(const Chip& chip, const std::string& record) {
        return RunProgram(KV_BOOTTOOL_PATH,
                          {"-p", chip.port(), "-m", "KV6110", "-b", "115200", "--record", record, "auto", "--code", hex},
                          dir.path(), kHangMs);
    }
    // Extra arguments go after --record; for example, {"--json"} makes the run print its result as
    // JSON.
    ToolRun pd(const Box& box, const std::string& record, std::vector<std::string> more = {}) {
        std::vector<std::string> args{"-p",       box.port(), "run",    "--firmware", firmware, "--config", config,
                                      "--log",    dir.path() + "/prod.txt", "--record", record};
        args.insert(args.end(), more.begin(), more.end());
        return RunProgram(KV_PD_PATH, args, dir.path(), kHangMs);
    }
};

TEST_F(Line, RecordsOfBootAndPdRunsGiveTheReportsNumbers) {
    {
        Chip good(ChipConfig());
        const ToolRun r = boot(good, records);
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
    }
    {
        Chip bad(ChipConfig(true));
        const ToolRun r = boot(bad, records);
        ASSERT_EQ(r.exitCode, 1) << Describe(r);
    }
    {
        // Eight channel plans. The absent channel has no target, and the failing one is channel
        // 04, so the run exits 1 and records result "channels".
        Box box(BoxOptions("ok,ok,absent,fail@40,ok,ok,ok,ok"));
        const ToolRun r = pd(box, records);
        ASSERT_EQ(r.exitCode, 1) << Describe(r);
    }

    // Every line is a record of the common schema.
    const std::string text = TempDir::read(records);
    std::vector<Json> lines;
    // Every record must end in a newline; a last line without one fails the test instead of being
    // dropped.
    for (size_t at = 0; at < text.size();) {
        const size_t nl = text.find('\n', at);
        ASSERT_NE(nl, std::string::npos);
        lines.push_back(Parse(text.substr(at, nl - at)));
        at = nl + 1;
    }
    ASSERT_EQ(lines.size(), 3u);
    const Json& goodBoot = lines[0];
    EXPECT_EQ(goodBoot.at("schema").get<long long>(), 1);
    EXPECT_EQ(goodBoot.at("tool").get<std::string>(), "boot");
    EXPECT_EQ(goodBoot.at("result").get<std::string>(), "ok");
    EXPECT_TRUE(goodBoot.at("message").is_null());
    EXPECT_EQ(goodBoot.at("command").get<std::string>(), "auto");
    EXPECT_EQ(goodBoot.at("chip").at("flash_size_code").is_number_integer(), true);
    EXPECT_EQ(goodBoot.at("code").at("size").get<long long>(), static_cast<int64_t>(TempDir::read(hex).size()));
    EXPECT_EQ(goodBoot.at("code").at("sha256").get<std::string>().size(), 64u);
    EXPECT_TRUE(goodBoot.at("data").is_null());
    EXPECT_EQ(goodBoot.at("steps").size(), 3u);
    // The second record is the failed boot run: not ok, with a result other than "ok" and a text
    // message.
    EXPECT_FALSE(lines[1].at("ok").get<bool>());
    EXPECT_NE(lines[1].at("result").get<std::string>(), "ok");
    EXPECT_TRUE(lines[1].at("message").is_string());
    EXPECT_EQ(lines[2].at("tool").get<std::string>(), "pd");
    EXPECT_EQ(lines[2].at("result").get<std::string>(), "channels");
    EXPECT_EQ(lines[2].at("message").get<std::string>(), "failed channels: 04");
    for (const Json& line : lines) {
        EXPECT_FALSE(line.at("host").get<std::string>().empty());
        EXPECT_EQ(line.at("time").get<std::string>().size(), 25u) << line.dump();  // 2026-12-14T09:15:02+08:00
    }

    const ToolRun report = RunProgram(KV_REPORT_PATH, {"--json", records}, dir.path(), kHangMs);
    ASSERT_EQ(report.exitCode, 0) << Describe(report);
    const Json j = Parse(report.out);
    // Three records and no skipped lines, since every line above already parsed.
    EXPECT_EQ(j.at("records").get<long long>(), 3);
    EXPECT_EQ(j.at("malformed").get<long long>(), 0);
    // Two chips (one failed verify), seven channels with a target (one failed).
    EXPECT_EQ(Tally(j.at("units")), "9/7/2");
    EXPECT_EQ(Tally(j.at("by_tool").at("boot")), "2/1/1");
    EXPECT_EQ(Tally(j.at("by_tool").at("pd")), "7/6/1");
    EXPECT_EQ(Tally(j.at("by_tool").at("rf")), "0/0/0");
    EXPECT_TRUE(j.at("by_tool").at("rf").at("yield").is_null());
    int64_t portUnits = 0;  // the two chips' ports (a pseudo-terminal's number may come again)
    for (const auto& [port, tally] : j.at("by_port").items()) portUnits += tally.at("total").get<long long>();
    EXPECT_EQ(portUnits, 2);
    // Seven channels have a target, keyed as port#NN with two digits; the absent channel 03 gets
    // no key.
    EXPECT_EQ(j.at("by_channel").size(), 7u);
    const std::string boxPort = lines[2].at("port").get<std::string>();
    EXPECT_EQ(Tally(j.at("by_channel").at(boxPort + "#04")), "1/0/1");
    EXPECT_FALSE(j.at("by_channel").contains(boxPort + "#03"));
    const std::string sha = goodBoot.at("code").at("sha256").get<std::string>();
    ASSERT_TRUE(j.at("by_firmware").contains(sha));
    // by_firmware is keyed by the image's SHA-256 and carries the image's file name.
    const Json* code = &j.at("by_firmware").at(sha);
    EXPECT_EQ(code->at("name").get<std::string>(), "app.hex");
    EXPECT_EQ(Tally(*code), "2/1/1");
    // Yield is passed over total: 1 of 2 gives 0.5.
    EXPECT_EQ(code->at("yield").get<double>(), 0.5);
    EXPECT_EQ(j.at("by_reason").at("失败").get<long long>(), 1);
    EXPECT_EQ(j.at("by_reason").at(lines[1].at("message").get<std::string>()).get<long long>(), 1);
    int64_t hourUnits = 0;
    // All nine units fall into some hour, whatever hours the runs crossed.
    for (const auto& [hour, tally] : j.at("by_hour").items()) hourUnits += tally.at("total").get<long long>();
    EXPECT_EQ(hourUnits, 9);
}

// RF records: the items' bytes before, written and after; a write or the
// typical values is a unit (the board), a query is not.
TEST_F(Line, RfRecordsCarryTheBytesAndCountWritesAsUnits) {
    kv::sim::RfBoardOptions options;
    // Every board in this test is a receiver, as each record's "device" confirms below.
    options.kind = kv::sim::RfBoardKind::Receiver;
    auto rf = [&](const kv::test_support::SimDevice<kv::sim::RfBoardModel>& board, std::vector<std::string> command) {
        std::vector<std::string> args{"-p", board.port(), "--record", records};
        args.insert(args.end(), command.begin(), command.end());
        return RunProgram(KV_RFCONFIG_PATH, args, dir.path(), kHangMs);
    };
    {
        kv::test_support::SimDevice<kv::sim::RfBoardModel> board(options);
        // Three records from one board: the query, the write and the typical values. Only the last
        // two are units.
        EXPECT_EQ(rf(board, {"query"}).exitCode, 0);
        EXPECT_EQ(rf(board, {"write", "rate=1K"}).exitCode, 0);
        EXPECT_EQ(rf(board, {"typical"}).exitCode, 0);
    }
    options.refuse = {27};  // the rate
    {
        kv::test_support::SimDevice<kv::sim::RfBoardModel> board(options);
        // The board refuses the rate item, so this write fails with exit 1 and adds a fourth,
        // failed record.
        const ToolRun r = rf(board, {"write", "rate=1K"});
        EXPECT_EQ(r.exitCode, 1) << Describe(r);
    }

    const std::string text = TempDir::read(records);
    std::vector<Json> lines;
    // Unlike the first test, a last line without a newline is simply not read here.
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(Parse(text.substr(at, nl - at)));
    ASSERT_EQ(lines.size(), 4u);
    for (const Json& line : lines) {
        EXPECT_EQ(line.at("tool").get<std::string>(), "rf");
        EXPECT_EQ(line.at("device").get<std::string>(), "receiver");
    }
    EXPECT_EQ(lines[0].at("command").get<std::string>(), "query");
    // A query records only the bytes before; "written" and "after" stay null.
    EXPECT_TRUE(lines[0].at("before").at("rate").is_string());
    EXPECT_TRUE(lines[0].at("written").is_null());
    EXPECT_TRUE(lines[0].at("after").is_null());
    EXPECT_EQ(lines[1].at("command").get<std::string>(), "write");
    EXPECT_EQ(lines[1].at("written").at("rate").get<std::string>(), "1F");  // 32 / 1 - 1
    EXPECT_EQ(lines[1].at("after").at("rate").get<std::string>(), "1F");
    EXPECT_GT(lines[1].at("written").size(), 1u);  // the settings not named, as reported
    EXPECT_EQ(lines[2].at("command").get<std::string>(), "typical");
    EXPECT_FALSE(lines[2].at("written").empty());
    EXPECT_FALSE(lines[3].at("ok").get<bool>());
    EXPECT_EQ(lines[3].at("result").get<std::string>(), "refused");
    EXPECT_TRUE(lines[3].at("message").is_string());
    // The refused item is missing from the bytes read back.
    EXPECT_FALSE(lines[3].at("after").contains("rate"));

    const ToolRun report = RunProgram(KV_REPORT_PATH, {"--json", records}, dir.path(), kHangMs);
    ASSERT_EQ(report.exitCode, 0) << Describe(report);
    const Json j = Parse(report.out);
    EXPECT_EQ(j.at("records").get<long long>(), 4);
    // Three units: two passed writes and the refused one. The query is a record but not a unit.
    EXPECT_EQ(Tally(j.at("by_tool").at("rf")), "3/2/1");
}

// Two stations append to one record file at the same time.
TEST_F(Line, TwoStationsAppendingToOneFileAtOnce) {
    Box first(BoxOptions("ok,ok,ok,ok,ok,ok,ok,ok"));
    Box second(BoxOptions("ok,fail@30,ok,ok,ok,ok,ok,absent"));
    ToolRun a, b;
    // Both runs start at once on separate threads and append to the same file.
    std::thread one([&] { a = pd(first, records); });
    std::thread two([&] { b = pd(second, records); });
    one.join();
    two.join();
    EXPECT_EQ(a.exitCode, 0) << Describe(a);
    EXPECT_EQ(b.exitCode, 1) << Describe(b);
    const ToolRun report = RunProgram(KV_REPORT_PATH, {"--json", records}, dir.path(), kHangMs);
    ASSERT_EQ(report.exitCode, 0) << Describe(report);
    const Json j = Parse(report.out);
    // Exactly two records and no skipped lines show that neither append was split or mixed into
    // the other.
    EXPECT_EQ(j.at("records").get<long long>(), 2);
    EXPECT_EQ(j.at("malformed").get<long long>(), 0);
    // Eight channels on the first box plus seven with a target on the second give 15. The one
    // failure is the second box's channel 02.
    EXPECT_EQ(Tally(j.at("units")), "15/14/1");
    EXPECT_EQ(Tally(j.at("by_channel").at(second.port() + "#02")), "1/0/1");
}

TEST_F(Line, ARecordFileThatCannotBeOpenedStopsTheRunBeforeAnythingIsSent) {
    // The folder does not exist, so the record file cannot be opened.
    const std::string nowhere = dir.path() + "/no/such/dir/r.jsonl";
    Box box(BoxOptions("ok,ok,ok,ok,ok,ok,ok,ok"));
    const ToolRun p = pd(box, nowhere);
    // Status 2, and the path is named on stderr. The box received no request at all.
    EXPECT_EQ(p.exitCode, 2) << Describe(p);
    EXPECT_TRUE(Has(p.err, nowhere)) << Describe(p);
    EXPECT_EQ(box.model().requests(), 0);

    Chip chip(ChipConfig());
    const ToolRun b = boot(chip, nowhere);
    EXPECT_EQ(b.exitCode, 2) << Describe(b);
    EXPECT_TRUE(Has(b.err, nowhere)) << Describe(b);
    // The chip's first 16 bytes still read as erased flash, so nothing was written before the
    // stop.
    EXPECT_EQ(chip.model().readFlash(0, 16), std::vector<uint8_t>(16, 0xFF));
}

TEST_F(Line, ARecordThatCannotBeWrittenFailsTheRun) {
    // /dev/full opens for appending and refuses every write.
    Box box(BoxOptions("ok,ok,ok,ok,ok,ok,ok,ok"));
    // Every channel passes, yet the run fails because its record could not be written. The message
    // names the file both in the JSON and on stderr.
    const ToolRun p = pd(box, "/dev/full", {"--json"});
    EXPECT_EQ(p.exitCode, 1) << Describe(p);
    const Json j = Parse(p.out);
    EXPECT_FALSE(j.at("ok").get<bool>());
    EXPECT_TRUE(Has(j.at("message").get<std::string>(), "/dev/full")) << p.out;
    EXPECT_TRUE(Has(p.err, "/dev/full")) << Describe(p);

    Chip chip(ChipConfig());
    // Even a plain connect fails when its record cannot be written.
    const ToolRun b = RunProgram(KV_BOOTTOOL_PATH,
                                 {"-p", chip.port(), "-m", "KV6110", "--json", "--record", "/dev/full", "connect"},
                                 dir.path(), kHangMs);
    EXPECT_EQ(b.exitCode, 1) << Describe(b);
    const Json bj = Parse(b.out);
    EXPECT_FALSE(bj.at("ok").get<bool>());
    EXPECT_TRUE(Has(bj.at("message").get<std::string>(), "/dev/full")) << b.out;
}

TEST_F(Line, TheReportNamesLinesThatAreNotRecordsAndFailsOnAMissingFile) {
    // The first line is not JSON. The second is JSON but has no tool. Both are skipped and
    // counted.
    const std::string file = dir.write("mixed.jsonl", "not a record\n{\"schema\":1}\n");
    // The missing file gives status 1, while the JSON report is still printed with both skipped
    // lines counted.
    const ToolRun r = RunProgram(KV_REPORT_PATH, {"--json", file, dir.path() + "/missing.jsonl"}, dir.path(), kHangMs);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Has(r.err, file + ":1: skipped")) << Describe(r);
    EXPECT_TRUE(Has(r.err, file + ":2: skipped")) << Describe(r);
    EXPECT_TRUE(Has(r.err, "missing.jsonl")) << Describe(r);
    EXPECT_EQ(Parse(r.out).at("malformed").get<long long>(), 2);

    // A time that is not ISO 8601 is a usage error, status 2, before any file is read.
    const ToolRun usage = RunProgram(KV_REPORT_PATH, {"--since", "yesterday", file}, dir.path(), kHangMs);
    EXPECT_EQ(usage.exitCode, 2) << Describe(usage);
}

}  // namespace
