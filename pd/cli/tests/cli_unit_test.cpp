// kv-pd without ports: the command line's checks, the lines it prints and the
// JSON it writes.
#include <gtest/gtest.h>

#include "pd/cli/pd_cli_args.h"
#include "pd/cli/pd_terminal_effects.h"
#include "pd/cli/run_summary.h"

namespace kv::pd::cli {
namespace {

// Puts "kv-pd" in front as the program name and hands ParseCommandLine pointers into the by-value
// args vector, which outlives the call; the pointer array has no trailing null entry.
ParseResult Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "kv-pd");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// Every malformed command line must give exit code 2 with a non-empty error text, while --help
// exits 0 and prints the usage line to out.
TEST(KvPdArguments, UsageErrorsExitTwo) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"identify"},                                        // no port
        {"-p", "x", "run", "--config", "c.config"},          // no firmware
        {"-p", "x", "run", "--firmware", "a.bin", "--config", "c", "--max-burn", "5"},  // count without offline
        {"-p", "x", "run", "--firmware", "a.bin", "--config", "c", "--offline", "--max-burn", "5x"},
        {"-p", "x", "run", "--firmware", "a.bin", "--config", "c", "--rolling-code", "1F00"},
        {"-p", "x", "run", "--firmware", "a.bin", "--config", "c", "--poll-timeout", "0"},
        {"-p", "x", "ports"},
        {"-p", "x", "flash"},
        {"-p", "", "identify"},
        {"--watch", "ports"},
        {"-p", "x", "--count", "2", "identify"},                 // a count without a watch
        {"-p", "x", "--watch", "--count", "-1", "identify"},
        {"-p", "x", "-p", "y", "--trace", "status"},             // frames of several boxes
        {"-p", "x*", "--watch", "--trace", "status"},
    };
    // The joined arguments are streamed into each expectation so a failure names the offending
    // command line.
    for (const auto& args : bad) {
        const ParseResult r = Parse(args);
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(r.exitCode, 2) << joined;
        EXPECT_FALSE(r.err.empty()) << joined;
    }
    EXPECT_EQ(Parse({"--help"}).exitCode, 0);
    EXPECT_NE(Parse({"--help"}).out.find("kv-pd -p PORT [--trace] [--json] identify | status"), std::string::npos);
}

// An exit code of -1 means parsing succeeded and the program should go on; options such as -p and
// --json are still accepted after the run subcommand.
TEST(KvPdArguments, ARunBecomesTheDialogsSettings) {
    const ParseResult r = Parse({"run", "--firmware", "a.hex", "--config", "c.config", "--offline", "--max-burn",
                                 "5000", "--encrypt", "--rolling-code", "1F00", "0x0102", "-p", "/dev/x", "--json"});
    ASSERT_EQ(r.exitCode, -1) << r.err;
    EXPECT_EQ(r.options.command, Command::Run);
    EXPECT_TRUE(r.options.json);
    EXPECT_EQ(r.options.port, "/dev/x");
    const DownloadSettings s = r.options.settings();
    EXPECT_TRUE(s.offline);
    EXPECT_TRUE(s.encryption);
    // No power flag was given, so targetPower stays off even though offline, encryption and
    // rolling code are all set.
    EXPECT_FALSE(s.targetPower);
    EXPECT_TRUE(s.rollingCode);
    // Rolling-code values are read as hex with or without a 0x prefix: "1F00" gives 0x1F00 and
    // "0x0102" gives 0x0102.
    EXPECT_EQ(s.rollingAddress(), 0x1F00u);
    EXPECT_EQ(s.rollingContent(), 0x0102u);
    EXPECT_EQ(s.maxBurnCount(), 5000u);
    EXPECT_TRUE(s.logFile.empty());
}

// Each -p is kept in order in ports, and port holds the first one.
TEST(KvPdArguments, RepeatedPortsMakeAStation) {
    ParseResult r = Parse({"-p", "/dev/a", "run", "--firmware", "a.bin", "--config", "c", "-p", "/dev/b", "-p",
                           "/dev/c"});
    ASSERT_EQ(r.exitCode, -1) << r.err;
    EXPECT_EQ(r.options.ports, (std::vector<std::string>{"/dev/a", "/dev/b", "/dev/c"}));
    EXPECT_EQ(r.options.port, "/dev/a");
    EXPECT_TRUE(IsStationRun(r.options));

    r = Parse({"-p", "/dev/a", "status"});
    ASSERT_EQ(r.exitCode, -1) << r.err;
    // A single port outside a watch is not a station run.
    EXPECT_FALSE(IsStationRun(r.options));

    // A wildcard port under --watch counts as a station run even though only one -p is given.
    r = Parse({"-p", "/dev/ttyUSB*", "--watch", "--count", "50", "--json", "identify"});
    ASSERT_EQ(r.exitCode, -1) << r.err;
    EXPECT_TRUE(IsStationRun(r.options));
    EXPECT_EQ(r.options.count, 50);
}

// Channel numbers are padded to two digits. State 101 shows failure, 100 success, and a value such
// as 50 shows downloading followed by the percentage.
TEST(KvPdLines, ChannelLinesAsTheDisplayShowsThem) {
    EXPECT_EQ(ChannelLine(3, DisplayOfState(101)), "通道03 失败");
    EXPECT_EQ(ChannelLine(1, DisplayOfState(50)), "通道01 下载中 50");
    EXPECT_EQ(ChannelLine(8, DisplayOfState(100)), "通道08 成功");
    EXPECT_EQ(ChannelLine(2, IdleDisplay()), "通道02 未下载");
}

// Only a change in a channel's display is printed. The first reset to idle prints nothing, and a
// repeated state prints once.
TEST(KvPdLines, OnlyChangesArePrinted) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    {
        TerminalOutput output(out, err, false, false, false);
        TerminalEffects effects(output);
        for (int c = 1; c <= 8; ++c) effects.showChannel(c, IdleDisplay());  // the reset: nothing new
        effects.showChannel(1, DisplayOfState(50));
        effects.showChannel(1, DisplayOfState(50));
        // State 102 switches the text to not connected but keeps the last progress value, as
        // checked against the display below.
        effects.showChannel(1, DisplayOfState(102));  // the bar keeps 50
        effects.showChannel(1, DisplayOfState(102));
        // An empty check value prints nothing; "9139" is printed with a 0x prefix on the out
        // stream.
        effects.setCheckValueText("");
        effects.setCheckValueText("9139");
        // An error message box is written to the err stream, not to out.
        effects.messageBox("文件传输错误!", kv::Severity::Error);
        EXPECT_EQ(effects.display(1), (ChannelDisplay{"未连接", Lamp::Grey, 50}));
    }
    // Rewinds the temporary file, reads it whole and closes it, so each file is read back only
    // once.
    auto read = [](std::FILE* f) {
        std::rewind(f);
        std::string text;
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
        return text;
    };
    EXPECT_EQ(read(out), "通道01 下载中 50\n通道01 未连接\nCRC校验值：0x9139\n");
    EXPECT_EQ(read(err), "文件传输错误!\n");
}

// Builds a CMD_READ reply with one item per pair. A negative state becomes a refused item (flag 1,
// no data byte); any other state is sent as a single byte.
kv::serial::S_ProtocolFrameDef Reply(const std::vector<std::pair<uint16_t, int>>& slots) {
    kv::serial::S_ProtocolFrameDef f = kv::serial::MakeReply(kv::serial::CMD_READ);
    for (const auto& [id, state] : slots) {
        const uint8_t v = static_cast<uint8_t>(state);
        kv::serial::AppendReplyItem(f, id, state < 0 ? 1 : 0, &v, state < 0 ? 0 : 1);
    }
    return f;
}

TEST(KvPdJson, RunObjectAndFailureMessages) {
    CliOptions o;
    o.port = "/dev/pts/9";
    o.firmwareFile = "fw.bin";
    RunReport report;
    report.workMode = WORK_MODE_ONLINE;
    report.checkValueSent = true;
    report.checkValue = 0x3991;
    report.statusQueried = true;
    report.logPath = "/tmp/log.txt";
    // Ids 0x100 to 0x107 are channels 1 to 8. Here 0x102 is missing and 0x104 is refused, so
    // channels 3 and 5 show a null state. Channel 4 (0x103, state 101) is the only failure, and
    // check value 0x3991 is written as 14737.
    report.lastStatus = Reply({{0x100, 100}, {0x101, 102}, {0x103, 101}, {0x104, -1}});
    EXPECT_EQ(kv::cli::JsonText(RunJson(o, report)),
              "{\"ok\":false,\"result\":\"channels\",\"message\":\"failed channels: 04\",\"port\":\"/dev/pts/9\",\"mode\":\"online\",\"firmware\":\"fw.bin\",\"check_value\":14737,"
              "\"channels\":[{\"channel\":1,\"state\":100,\"text\":\"成功\"},{\"channel\":2,\"state\":102,"
              "\"text\":\"未连接\"},{\"channel\":3,\"state\":null,\"text\":\"未下载\"},{\"channel\":4,\"state\":101,"
              "\"text\":\"失败\"},{\"channel\":5,\"state\":null,\"text\":\"未下载\"},{\"channel\":6,\"state\":null,"
              "\"text\":\"未下载\"},{\"channel\":7,\"state\":null,\"text\":\"未下载\"},{\"channel\":8,\"state\":null,"
              "\"text\":\"未下载\"}],\"log\":\"/tmp/log.txt\"}");

    report.lastStatus = Reply({{0x100, 102}});
    // When no channel reached 100, the message is that none succeeded.
    EXPECT_EQ(RunFailureMessage(report), "no channel succeeded");
    report.lastStatus = Reply({{0x100, 100}, {0x101, 102}});
    // With only two items, the six missing channels make the report incomplete.
    EXPECT_EQ(RunFailureMessage(report), "not every channel reported its state");
    // All eight channels answered, at least one succeeded and none failed; not-connected channels
    // (102) do not count as failures, so there is no message.
    report.lastStatus = Reply({{0x100, 100}, {0x101, 102}, {0x102, 102}, {0x103, 102}, {0x104, 102}, {0x105, 102},
                               {0x106, 102}, {0x107, 100}});
    EXPECT_EQ(RunFailureMessage(report), std::nullopt);
    // A recorded run failure takes precedence over the channel states, and its own text is used as
    // the message.
    report.result = PdResult::failed(PdFailure::Transfer, "文件传输错误!");
    EXPECT_EQ(RunFailureMessage(report), "文件传输错误!");
    report.result = {};
    report.workMode = WORK_MODE_OFFLINE;
    report.lastStatus = {};
    // An offline run whose status was never queried reports no failure.
    EXPECT_EQ(RunFailureMessage(report), std::nullopt);
}

// The summary gives successes out of 8, then lists failed (101), not connected (102), unfinished
// (any other state, such as 50 or 0) and no state (refused or missing) channels.
TEST(KvPdLines, AStationLineSumsUpTheChannels) {
    struct Case {
        std::vector<std::pair<uint16_t, int>> slots;  // -1: the item refused
        const char* text;
    };
    const std::vector<Case> cases = {
        {{{0x100, 100}, {0x101, 100}, {0x102, 100}, {0x103, 100}, {0x104, 100}, {0x105, 100}, {0x106, 100},
          {0x107, 100}},
         "8/8 ok"},
        {{{0x100, 100}, {0x101, 101}, {0x102, 102}, {0x103, 100}, {0x104, 100}, {0x105, 101}, {0x106, 100},
          {0x107, 100}},
         "5/8 ok; failed 02, 06; not connected 03"},
        // A busy channel, an idle one, a refused item and channels that never reported.
        {{{0x100, 50}, {0x101, 0}, {0x102, -1}, {0x103, 100}}, "1/8 ok; unfinished 01, 02; no state 03, 05, 06, 07, 08"},
        {{}, "0/8 ok; no state 01, 02, 03, 04, 05, 06, 07, 08"},
    };
    for (const Case& c : cases) EXPECT_EQ(ChannelsSummary(Reply(c.slots)), c.text);
}

TEST(KvPdJson, RecordLineCarriesTheFirmwareAndOptions) {
    CliOptions o;
    o.port = "p";
    o.firmwareFile = "fw.hex";
    o.offline = true;
    o.maxBurnText = "5000";
    o.rollingCode = {"1F00", "102"};
    RunReport report;
    report.workMode = WORK_MODE_OFFLINE;
    report.duration = std::chrono::milliseconds(1500);
    // The digest supplies the firmware's sha256 and size. The fixed timestamp lets the time field
    // be checked against RecordTime.
    const kv::cli::Json j = RecordJson(o, report, FileDigest{"ab", 12}, 1765699200);
    // The common head first, then the downloader's own fields.
    std::string keys;
    for (const auto& [key, value] : j.items()) keys += key + " ";
    // The key order is part of the record format: the common head comes first, then the
    // downloader's own fields.
    EXPECT_EQ(keys, "schema tool time host port ok result message duration_s mode firmware check_value options "
                    "channels ");
    EXPECT_EQ(j["schema"], 1);
    EXPECT_EQ(j["tool"], "pd");
    EXPECT_EQ(j["time"], kv::cli::RecordTime(1765699200));
    EXPECT_EQ(j["result"], "ok");
    EXPECT_TRUE(j["message"].is_null());
    // A duration of 1500 ms is written as 1.5 seconds.
    EXPECT_EQ(j["duration_s"], 1.5);
    std::string rest;
    // check_value is null because no check value was sent, and channels is an empty array because
    // status was never queried. Rolling code "1F00"/"102" becomes 7936/258.
    for (const char* key : {"mode", "firmware", "check_value", "options", "channels"}) rest += kv::cli::JsonText(j[key]);
    EXPECT_EQ(rest,
              "\"offline\"{\"path\":\"fw.hex\",\"size\":12,\"sha256\":\"ab\"}null{\"encryption\":false,"
              "\"power\":false,\"rolling_code\":{\"address\":7936,\"content\":258},\"max_burn_count\":5000}[]");

    // A run that reached its end with a failed channel: result "channels", the message names it.
    report.workMode = WORK_MODE_ONLINE;
    report.statusQueried = true;
    report.lastStatus = Reply({{0x100, 100}, {0x101, 101}, {0x102, 102}, {0x103, 102}, {0x104, 102}, {0x105, 102},
                               {0x106, 102}, {0x107, 102}});
    // Without a digest the firmware's sha256 is null. Channel 2 (0x101, state 101) is the only
    // failure, so it alone is named.
    const kv::cli::Json failed = RecordJson(o, report, std::nullopt, 0);
    EXPECT_EQ(failed["result"], "channels");
    EXPECT_EQ(failed["message"], "failed channels: 02");
    EXPECT_EQ(failed["ok"], false);
    EXPECT_TRUE(failed["firmware"]["sha256"].is_null());
}

}  // namespace
}  // namespace kv::pd::cli
