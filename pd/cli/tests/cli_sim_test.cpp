// kv-pd as a production line runs it: the built binary against the simulated
// box on a pseudo-terminal, judged by its exit status, its lines, the
// production log and what the box received.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/cli/json_text.h"
#include "common/image/crc16.h"
#include "common/port/serial_device.h"
#include "common/testing/temp_dir.h"
#include "common/testing/tool_process.h"
#include "sim/harness/harness.h"
#include "sim/pd/pd_box_model.h"
#include "sim/testing/sim_device.h"

namespace {

using kv::test_support::Describe;
using kv::test_support::Has;
using kv::test_support::TempDir;
using kv::test_support::ToolRun;

// Every child program gets this limit only so that a hung run fails the test instead of blocking
// it forever.
constexpr int kHangMs = 60000;  // a hang detector, not a time bound

// Channels that finish in a quarter of a second.
kv::sim::PdBoxOptions FastBox(const std::string& channels = "ok,ok,ok,ok,ok,ok,ok,ok") {
    // The parse error text is not checked, so a bad plan string has to show up through the test's
    // own expectations.
    kv::sim::PdBoxOptions o;
    std::string error;
    kv::sim::parseChannelPlans(channels, o.channels, error);
    o.speed = 400;
    return o;
}

// The simulated box on a pseudo-terminal.
class Box : public kv::test_support::SimDevice<kv::sim::PdBoxModel> {
public:
    explicit Box(kv::sim::PdBoxOptions options = FastBox(), kv::sim::FaultPlan fault = {})
        : SimDevice(std::move(options), fault) {}
    // Reads what the simulated box has stored so far, such as the image, settings, check value and
    // started flag, for the test to compare with what the tool sent.
    kv::sim::PdBoxModel::Stored stored() const { return model().stored(); }
    int requests() const { return model().requests(); }
};

struct KvPd : ::testing::Test {
    TempDir dir;
    // The configuration file holds two values; the first test expects to find them stored in the
    // box as configByte 7 and configWord 100000.
    std::string config = dir.write("c.config", "7\n100000\n");
    std::string log = dir.path() + "/prod.txt";

    std::string bin(size_t size, const std::string& name = "fw.bin") {
        std::string content(size, '\0');
        // Gives deterministic content without a short repeat. i*13 repeats every 256 bytes, and
        // i/251 shifts it every 251 bytes. For example, byte 0 is 0, byte 1 is 13, and byte 251 is
        // (3263+1)&0xFF = 192.
        for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 13 + i / 251) & 0xFF);
        return dir.write(name, content);
    }
    ToolRun kvpd(const Box& box, std::vector<std::string> args, int interruptAfterMs = -1) {
        // Every run goes to the box's pseudo-terminal, with -p placed ahead of the subcommand.
        args.insert(args.begin(), {"-p", box.port()});
        return kv::test_support::RunProgram(KV_PD_PATH, args, dir.path(), kHangMs, interruptAfterMs);
    }
    ToolRun runOnline(const Box& box, const std::string& firmware, std::vector<std::string> more = {}) {
        // The log path is always given, so tests can read the production log from the temporary
        // folder.
        std::vector<std::string> args{"run", "--firmware", firmware, "--config", config, "--log", log};
        args.insert(args.end(), more.begin(), more.end());
        return kvpd(box, args);
    }
    std::string logText() const { return TempDir::read(log); }
};

TEST_F(KvPd, OnlineRunWithMixedChannelsReportsEachAndFails) {
    Box box(FastBox("ok,ok,absent,fail@40,ok,ok,ok,ok"));
    const std::string fw = bin(2500);
    const ToolRun r = runOnline(box, fw);
    // The run reaches its end but fails, because channel 4 failed and channel 3 is not connected.
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    const std::string content = TempDir::read(fw);
    const uint16_t crc = kv::image::Crc16X25(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    char checkLine[64];
    // The expected line puts the CRC's low byte first, so a CRC of 0x1234 is printed as 0x3412.
    std::snprintf(checkLine, sizeof checkLine, "CRC校验值：0x%02X%02X\n", crc & 0xFF, crc >> 8);
    EXPECT_TRUE(Has(r.out, checkLine)) << Describe(r);
    EXPECT_TRUE(Has(r.out, "通道03 未连接\n")) << Describe(r);
    EXPECT_TRUE(Has(r.out, "通道04 失败\n")) << Describe(r);
    // The leading newline and the full sequence check that the eight channels' final lines come
    // together, in channel order, at the end.
    EXPECT_TRUE(Has(r.out, "\n通道01 成功\n通道02 成功\n通道03 未连接\n通道04 失败\n通道05 成功\n"
                           "通道06 成功\n通道07 成功\n通道08 成功\n"))
        << Describe(r);  // the closing lines
    EXPECT_TRUE(Has(r.err, "failed channels: 04")) << Describe(r);
    EXPECT_TRUE(Has(logText(), "模式：在线 \r\n文件：" + fw + " \r\n通道01的下载结果:成功 \r\n通道02的下载结果:成功 \r\n"
                               "通道03的下载结果:未连接 \r\n通道04的下载结果:失败 \r\n"));
    const auto stored = box.stored();
    EXPECT_EQ(stored.configByte, 7);
    EXPECT_EQ(stored.configWord, 100000u);
    EXPECT_EQ(stored.encryption, false);
    // The tests expect work mode 1 for an online run and 2 for an offline one.
    EXPECT_EQ(stored.workMode, 1);
}

TEST_F(KvPd, GoodOnlineRunAsJsonWithRecordAndOptions) {
    Box box;
    const std::string fw = bin(3000);
    const ToolRun r = runOnline(box, fw,
                                {"--json", "--encrypt", "--power", "--rolling-code", "1F00", "0x0102", "--record",
                                 dir.path() + "/runs.jsonl"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // With --json, stdout carries only the object, so all of it must parse.
    const kv::cli::Json j = kv::cli::Json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << Describe(r);
    EXPECT_EQ(j.at("mode").get<std::string>(), "online");
    EXPECT_TRUE(j.at("ok").get<bool>());
    EXPECT_TRUE(j.at("message").is_null());
    EXPECT_EQ(j.at("log").get<std::string>(), log);
    EXPECT_EQ(j.at("check_value").get<long long>(), box.stored().checkValue.value_or(0));
    ASSERT_EQ(j.at("channels").size(), 8u);
    EXPECT_EQ(j.at("channels")[7].at("text").get<std::string>(), "成功");

    const kv::cli::Json record = kv::cli::Json::parse(TempDir::read(dir.path() + "/runs.jsonl"), nullptr, false);
    ASSERT_FALSE(record.is_discarded());
    EXPECT_EQ(record.at("firmware").at("size").get<long long>(), 3000);
    EXPECT_EQ(record.at("firmware").at("sha256").get<std::string>().size(), 64u);
    // The address was given without a 0x prefix and the content with one; the expectations show
    // both are read as hexadecimal.
    EXPECT_EQ(record.at("options").at("rolling_code").at("address").get<long long>(), 0x1F00);
    // The burn count is null in an online run's record.
    EXPECT_TRUE(record.at("options").at("max_burn_count").is_null());

    const auto stored = box.stored();
    EXPECT_EQ(stored.encryption, true);
    EXPECT_EQ(stored.targetPower, true);
    EXPECT_EQ(stored.rollingCodeEnable, true);
    EXPECT_EQ(stored.rollingAddress, 0x1F00u);
    EXPECT_EQ(stored.rollingContent, 0x0102u);
}

TEST_F(KvPd, OfflineRunHandsTheCountToTheBox) {
    Box box;
    const ToolRun r = kvpd(box, {"run", "--firmware", bin(2500), "--config", config, "--log", log, "--offline",
                                 "--max-burn", "5000"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Has(r.err, "文件下载完成!")) << Describe(r);
    // An offline run reports no channels, so no channel line reaches stdout.
    EXPECT_FALSE(Has(r.out, "通道")) << Describe(r);
    EXPECT_EQ(box.stored().maxBurnCount, 5000u);
    EXPECT_EQ(box.stored().workMode, 2);
    EXPECT_TRUE(Has(logText(), "模式：离线 \r\n")) << logText();
    EXPECT_TRUE(Has(logText(), "最大烧录次数：5000 \r\n")) << logText();
}

TEST_F(KvPd, TheLogIsAppendedNeverEmptied) {
    Box box;
    // The pre-existing line must survive both runs at the start of the file, and exactly two
    // records must be added after it.
    dir.write("prod.txt", "earlier panel\r\n");
    ASSERT_EQ(runOnline(box, bin(100)).exitCode, 0);
    ASSERT_EQ(runOnline(box, bin(100)).exitCode, 0);
    const std::string text = logText();
    // rfind at position 0 only succeeds when the text starts with the earlier line.
    EXPECT_EQ(text.rfind("earlier panel\r\n", 0), 0u);
    size_t records = 0;
    for (size_t at = text.find("模式："); at != std::string::npos; at = text.find("模式：", at + 1)) ++records;
    EXPECT_EQ(records, 2u);
}

TEST_F(KvPd, WithoutLogTheDefaultFileIsMade) {
    Box box;
    const ToolRun r = kvpd(box, {"run", "--firmware", bin(100), "--config", config});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    std::vector<std::string> names;
    // Without --log, the tool creates a Log folder in the working directory with exactly one file
    // in it.
    for (const auto& e : std::filesystem::directory_iterator(dir.path() + "/Log")) names.push_back(e.path().filename());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("Log(KV_PD)_", 0), 0u);
    // Only the length of the sample name matters here; the timestamp part has to have the same
    // number of characters.
    EXPECT_EQ(names[0].size(), std::string("Log(KV_PD)_20261214080000 .txt").size());
    EXPECT_TRUE(Has(names[0], " .txt"));
}

// One failing step through the real tool: how the box misbehaves, the
// message on stderr, and whether the log got a record.
struct StepFault {
    const char* name;
    std::function<void(kv::sim::PdBoxOptions&)> box;
    std::vector<std::string> extra;
    const char* message;
    // Records whether the log should contain a record after this failure. In the cases below only
    // the status-query failure logs one.
    bool logged;
};

class KvPdFailures : public KvPd, public ::testing::WithParamInterface<StepFault> {};

TEST_P(KvPdFailures, ExitOneWithTheStepsMessage) {
    const StepFault& c = GetParam();
    kv::sim::PdBoxOptions o = FastBox();
    // Each case changes only the fast all-ok box, so that exactly one misbehaviour causes the
    // failure.
    c.box(o);
    Box box(o);
    std::vector<std::string> args{"run", "--firmware", bin(2500), "--config", config, "--log", log};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ToolRun r = kvpd(box, args);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Has(r.err, std::string(c.message) + "\n")) << Describe(r);
    EXPECT_EQ(Has(logText(), "模式："), c.logged) << logText();
    // No case's log may contain a channel result line.
    EXPECT_FALSE(Has(logText(), "通道")) << logText();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KvPdFailures,
    ::testing::Values(
        StepFault{"NotADownloader", [](kv::sim::PdBoxOptions& o) { o.deviceType = 3; }, {}, "请连接对应下载器!", false},
        StepFault{"ConfigurationRefused", [](kv::sim::PdBoxOptions& o) { o.refuse = {0x15}; }, {}, "读取配置文件失败!",
                  false},
        StepFault{"WorkModeRefused", [](kv::sim::PdBoxOptions& o) { o.refuse = {3}; }, {}, "工作模式设置错误!", false},
        StepFault{"BlockRefusedThreeTimes", [](kv::sim::PdBoxOptions& o) { o.refuseBlock = {{2, 3}}; }, {},
                  "文件传输错误!", false},
        StepFault{"CheckValueRefused", [](kv::sim::PdBoxOptions& o) { o.refuse = {5}; }, {}, "文件传输错误!", false},
        StepFault{"MaxBurnCountRefused", [](kv::sim::PdBoxOptions& o) { o.refuse = {15}; },
                  {"--offline", "--max-burn", "5"}, "最大烧录次数设置错误!", false},
        StepFault{"StartRefused", [](kv::sim::PdBoxOptions& o) { o.refuse = {4}; }, {}, "启动下载失败!", false},
        StepFault{"StatusRefused",
                  [](kv::sim::PdBoxOptions& o) {
                      // Refuses the fourteen identifiers from 0x100 to 0x10D.
                      for (uint16_t s = 0; s < 14; ++s) o.refuse.insert(static_cast<uint16_t>(0x100 + s));
                  },
                  {}, "查询下载状态错误!", true}),
    [](const ::testing::TestParamInfo<StepFault>& p) { return std::string(p.param.name); });

TEST_F(KvPd, ABlockRefusedTwiceIsSentAgainAndArrives) {
    kv::sim::PdBoxOptions o = FastBox();
    // Block 2 is refused twice and then accepted, so the run must succeed and the whole 2500-byte
    // image must arrive.
    o.refuseBlock = {{2, 2}};
    Box box(o);
    const std::string fw = bin(2500);
    ASSERT_EQ(runOnline(box, fw).exitCode, 0);
    EXPECT_EQ(box.stored().image.size(), 2500u);
}

TEST_F(KvPd, HexRunsEndAtTheFirstLostBlockAndRefuseMalformedFiles) {
    // Two data records 2000 bytes apart: two blocks. The first refused three
    // times ends the transfer; the second is never sent, no check value.
    const std::string hex = dir.write("fw.hex", ":0100000011EE\n:0107CF002207\n:00000001FF\n");
    {
        kv::sim::PdBoxOptions o = FastBox();
        o.refuseBlock = {{1, 3}};
        Box box(o);
        const ToolRun r = runOnline(box, hex);
        EXPECT_EQ(r.exitCode, 1) << Describe(r);
        EXPECT_TRUE(Has(r.err, "文件传输错误!")) << Describe(r);
        // No block is stored and no check-value line appears, because the transfer ended at block
        // 1.
        EXPECT_EQ(box.stored().blocks, 0);
        EXPECT_FALSE(Has(r.out, "CRC校验值"));
    }
    {
        Box box;
        const ToolRun r = runOnline(box, hex);
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        ASSERT_EQ(box.stored().image.size(), 2000u);
        EXPECT_EQ(box.stored().image[0], 0x11);
        // The byte between the two records reads 0xFF, so gaps in a hex file are filled with 0xFF
        // up to the last record.
        EXPECT_EQ(box.stored().image[1], 0xFF);
        EXPECT_EQ(box.stored().image[1999], 0x22);
    }
    {
        Box box;
        const std::string bad = dir.write("bad.hex", ":0100000011EE\n:0100010022DD\n");
        const ToolRun r = runOnline(box, bad);
        EXPECT_EQ(r.exitCode, 1) << Describe(r);
        EXPECT_TRUE(Has(r.err, "下载文件格式错误：" + bad + " 第2行")) << Describe(r);
        // A malformed hex file is refused before anything is sent to the box.
        EXPECT_EQ(box.requests(), 0);
    }
}

TEST_F(KvPd, ABinOfMoreThan255000BytesArrivesWhole) {
    Box box;
    const std::string fw = bin(256500);
    const ToolRun r = runOnline(box, fw);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const std::string content = TempDir::read(fw);
    // Both the block count and the byte-for-byte image are checked, so a wrong offset or a
    // truncated last block fails the test.
    EXPECT_EQ(box.stored().blocks, 257);
    EXPECT_EQ(box.stored().image, std::vector<uint8_t>(content.begin(), content.end()));
}

TEST_F(KvPd, StartChecksExitTwoAndSendNothing) {
    Box box;
    const std::string fw = bin(100);
    // An upper-case .HEX name with binary content is expected to be refused at the start.
    const std::string upper = bin(100, "APP.HEX");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Each case must fail with exit 2 and its message. No case may send the box anything or create
    // the default Log folder, as checked after the loop.
    const std::vector<Case> cases = {
        {{"run", "--firmware", upper, "--config", config}, "请选择正确的下载文件!"},
        {{"run", "--firmware", dir.path() + "/none.bin", "--config", config}, "请选择下载文件!"},
        {{"run", "--firmware", fw, "--config", dir.path() + "/none.config"}, "配置文件读取失败，请选择配置文件!"},
        {{"run", "--firmware", fw, "--config", config, "--offline"}, "请填写最大烧写次数!"},
        {{"run", "--firmware", fw, "--config", config, "--max-burn", "5"}, "--max-burn goes with --offline"},
        // The same check as the window's: text that is no hexadecimal number is refused, not sent as 0.
        {{"run", "--firmware", fw, "--config", config, "--rolling-code", "G1", "0102"}, "请填写正确的滚动码地址!"},
        {{"run", "--firmware", fw, "--config", config, "--rolling-code", "1F00", "0x1FFFFFFFF"},
         "请填写正确的滚动码内容!"},
        // A run whose record could not be kept does not start.
        {{"run", "--firmware", fw, "--config", config, "--log", dir.path() + "/no/such/folder/log.txt"},
         "创建日志文件失败["},
    };
    for (const Case& c : cases) {
        const ToolRun r = kvpd(box, c.args);
        EXPECT_EQ(r.exitCode, 2) << Describe(r);
        EXPECT_TRUE(Has(r.err, c.message)) << Describe(r);
    }
    EXPECT_EQ(box.requests(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/Log"));
}

TEST_F(KvPd, CtrlCAndThePollLimitEndAStuckRun) {
    Box box(FastBox("stuck,ok"));
    // The stuck channel never finishes, so the 0.5 s polling limit ends the run with its own
    // message.
    const ToolRun limited = runOnline(box, bin(100), {"--poll-timeout", "0.5"});
    EXPECT_EQ(limited.exitCode, 1) << Describe(limited);
    EXPECT_TRUE(Has(limited.err, "kv-pd: the channels had not finished after 0.5 s\n")) << Describe(limited);

    // SIGINT arrives after 1.5 s, while the stuck channel is still being polled.
    const ToolRun interrupted = kvpd(box, {"run", "--firmware", bin(100), "--config", config, "--log", log}, 1500);
    EXPECT_EQ(interrupted.exitCode, 1) << Describe(interrupted);
    EXPECT_TRUE(Has(interrupted.err, "interrupted")) << Describe(interrupted);

    // A box that never answers: Ctrl-C ends the identification's wait; the
    // run ends as interrupted, not with the identification's message.
    kv::sim::FaultPlan silent;
    silent.kind = kv::sim::FaultPlan::Kind::Silent;
    // The fault starts at the first exchange, so the identification waits for a reply that never
    // comes.
    silent.at = 1;
    Box mute(FastBox(), silent);
    const ToolRun waiting = kvpd(mute, {"run", "--firmware", bin(100), "--config", config, "--log", log}, 1000);
    EXPECT_EQ(waiting.exitCode, 1) << Describe(waiting);
    EXPECT_TRUE(Has(waiting.err, "interrupted")) << Describe(waiting);
    EXPECT_FALSE(Has(waiting.err, "请连接对应下载器!")) << Describe(waiting);
}

// kv-sim pd as a process of its own, as a test engineer starts it: its
// options reach the box.
TEST_F(KvPd, AgainstKvSimPd) {
    int outPipe[2];
    ASSERT_EQ(pipe2(outPipe, O_CLOEXEC), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        // The sim prints its port on stdout and its stderr is discarded. The name includes the
        // test's pid so that runs in parallel do not clash.
        execl(KV_SIM_PATH, KV_SIM_PATH, "pd", "--channels", "ok,absent,fail@30", "--speed", "400", "--refuse-block",
              "2:1", "--name", ("kv-pd-test-" + std::to_string(getpid())).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(outPipe[1]);
    std::string line;
    char c;
    pollfd p{outPipe[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, kHangMs) > 0 && read(outPipe[0], &c, 1) == 1) line += c;
    ASSERT_EQ(line.rfind("port: ", 0), 0u) << line;
    // Removes the six-character "port: " prefix and the trailing newline.
    const std::string port = line.substr(6, line.size() - 7);
    const ToolRun r = kv::test_support::RunProgram(
        KV_PD_PATH, {"-p", port, "run", "--firmware", bin(2500), "--config", config, "--log", log}, dir.path(), kHangMs);
    // The sim is stopped and reaped before any expectation, so a failing check does not leave the
    // process running.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(outPipe[0]);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Has(r.out, "通道02 未连接\n")) << Describe(r);
    EXPECT_TRUE(Has(r.out, "通道03 失败\n")) << Describe(r);
    // Only three channel plans were given, yet channel 4 reports success, so channels beyond the
    // list are expected to succeed.
    EXPECT_TRUE(Has(r.out, "通道04 成功\n")) << Describe(r);  // missing channels are ok
    EXPECT_TRUE(Has(r.out, "CRC校验值：0x")) << Describe(r);  // block 2 arrived on its second send
}

// A record lost at the end of a good run fails the run: exit 1, "ok": false
// and the reason, after the run's own lines.
TEST_F(KvPd, ALostLogRecordFailsTheRun) {
    Box box;
    // On Linux, writes to /dev/full fail, so the log record is lost even though the run itself
    // succeeds.
    std::vector<std::string> args{"--json", "run", "--firmware", bin(100), "--config", config, "--log", "/dev/full"};
    ToolRun r = kvpd(box, args);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    const std::string lost = "写入日志文件失败[/dev/full]!";
    EXPECT_TRUE(Has(r.err, lost + "\n")) << Describe(r);
    const kv::cli::Json j = kv::cli::Json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << Describe(r);
    EXPECT_FALSE(j.at("ok").get<bool>());
    EXPECT_EQ(j.at("message").get<std::string>(), lost);
    EXPECT_TRUE(box.stored().started);  // the run itself went through

    // Dropping --json gives the text form. Offline mode is used so the completion message comes
    // right before the lost-record message.
    args.erase(args.begin());  // text: the channel lines, then the lost record
    args.insert(args.end(), {"--offline", "--max-burn", "5"});
    r = kvpd(box, args);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Has(r.err, "文件下载完成!\n" + lost + "\n")) << Describe(r);
}

// A port that cannot be opened says why.
TEST_F(KvPd, APortThatDoesNotOpenSaysWhy) {
    Box box;
    // Holding the box's port open in this process is what makes the third case report it as in
    // use.
    kv::port::SerialDevice holder;  // another program holds the box's port
    ASSERT_TRUE(holder.open(box.port(), {}).ok());
    const std::string plain = dir.write("plain.txt", "x");
    struct Case {
        std::string port;
        std::string why;
    };
    const std::vector<Case> cases = {
        {dir.path() + "/ttyUSB9", dir.path() + "/ttyUSB9 does not exist (is the device plugged in?)"},
        {plain, plain + " is not a serial port"},
        {box.port(), " is in use by another program"},
    };
    for (const Case& c : cases) {
        const ToolRun r = kv::test_support::RunProgram(KV_PD_PATH, {"-p", c.port, "identify"}, dir.path(), kHangMs);
        EXPECT_EQ(r.exitCode, 1) << Describe(r);
        // Each failure prints the opening error first, then on the next line a reason that depends
        // on the kind of path.
        EXPECT_TRUE(Has(r.err, "打开串口失败[" + c.port + "]!\n")) << Describe(r);
        EXPECT_TRUE(Has(r.err, c.why + "\n")) << Describe(r);
    }
}

TEST_F(KvPd, IdentifyStatusAndTrace) {
    Box box;
    ToolRun r = kvpd(box, {"identify"});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.out, "device type 1 (downloader)\n");
    r = kvpd(box, {"--trace", "status"});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Has(r.out, "通道01 未下载\n")) << Describe(r);
    // With --trace, stderr shows sent frames prefixed with "> " and received frames prefixed with
    // "< ".
    EXPECT_TRUE(Has(r.err, "> BB 01 00 46 00 05 01 00 FF")) << Describe(r);
    EXPECT_TRUE(Has(r.err, "< BB 01")) << Describe(r);

    kv::sim::PdBoxOptions rf;
    rf.deviceType = 3;
    Box board(rf);
    // A non-downloader device type still appears in the JSON object, but the command exits with 1.
    r = kvpd(board, {"--json", "identify"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Has(r.out, "\"device_type\":3")) << Describe(r);
    EXPECT_TRUE(Has(r.err, "请连接对应下载器!")) << Describe(r);
}

// ---- station mode: several boxes in one command, and boxes as they appear ----

// The JSON Lines of a station run by port; every line must be an object.
std::map<std::string, kv::cli::Json> JsonLinesByPort(const std::string& out) {
    std::map<std::string, kv::cli::Json> byPort;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        const kv::cli::Json j = kv::cli::Json::parse(out.substr(start, end - start), nullptr, false);
        EXPECT_TRUE(j.is_object()) << out;
        // Objects are keyed by port, so a later line for the same port replaces an earlier one,
        // and the test's size checks would catch that.
        if (j.is_object()) byPort[j.value("port", "")] = j;
    }
    return byPort;
}

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// The records of a production log, each from its "模式：" line to its end:
// a record that another box's record cut into matches none of the expected.
std::vector<std::string> LogRecords(const std::string& text) {
    // Every record in the log starts with 77 asterisks followed by " \r\n". Each chunk runs from
    // one such head to the next, or to the end of the text.
    const std::string head = std::string(77, '*') + " \r\n";
    std::vector<std::string> records;
    for (size_t at = text.find(head); at != std::string::npos;) {
        const size_t next = text.find(head, at + head.size());
        const std::string record = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
        const size_t mode = record.find("模式：");
        // A chunk without the mode line is kept whole, so it will not match an expected record.
        records.push_back(mode == std::string::npos ? record : record.substr(mode));
        at = next;
    }
    return records;
}

std::string OnlineRecord(const std::string& firmware, const std::vector<std::string>& results) {
    std::string record = "模式：在线 \r\n文件：" + firmware + " \r\n";
    for (size_t i = 0; i < results.size(); ++i)
        record += "通道0" + std::to_string(i + 1) + "的下载结果:" + results[i] + " \r\n";
    return record + "\r\n\r\n\r\n";
}

// Three boxes, one with a failing channel: each box gets the firmware and
// ends as the single-box command would, the log gets three whole records and
// --record three lines.
TEST_F(KvPd, ThreeBoxesAtOnceEachRunAsTheSingleBoxCommand) {
    const std::string failing = "ok,ok,ok,fail@40,ok,ok,ok,ok";
    Box good1, good2, bad(FastBox(failing));
    const std::string fw = bin(2500);
    const std::string records = dir.path() + "/runs.jsonl";
    // All three boxes run in one command with the same firmware, log and record file.
    const ToolRun r = kv::test_support::RunProgram(
        KV_PD_PATH,
        {"-p", good1.port(), "-p", bad.port(), "-p", good2.port(), "--json", "run", "--firmware", fw, "--config",
         config, "--log", log, "--record", records},
        dir.path(), kHangMs);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    // --json prints exactly one line per box.
    EXPECT_EQ(Lines(r.out), 3u) << Describe(r);
    const auto byPort = JsonLinesByPort(r.out);
    ASSERT_EQ(byPort.size(), 3u) << Describe(r);
    const std::string content = TempDir::read(fw);
    for (const Box* box : {&good1, &good2, &bad}) {
        EXPECT_EQ(box->stored().image, std::vector<uint8_t>(content.begin(), content.end()));
        const kv::cli::Json& j = byPort.at(box->port());
        // A missing check value is compared with -1, so a box that stored none fails the test.
        EXPECT_EQ(j.at("check_value").get<long long>(), box->stored().checkValue.value_or(-1)) << j.dump();
        EXPECT_EQ(j.at("log").get<std::string>(), log) << j.dump();
    }
    for (const Box* box : {&good1, &good2}) {
        const kv::cli::Json& j = byPort.at(box->port());
        EXPECT_EQ(j.at("ok"), true) << j.dump();
        EXPECT_EQ(j.at("result"), "ok") << j.dump();
    }
    // The failing box's object is the single box's, but for its port and log.
    Box alone(FastBox(failing));
    const ToolRun single = kvpd(alone, {"--json", "run", "--firmware", fw, "--config", config, "--log",
                                        dir.path() + "/alone.txt"});
    kv::cli::Json expected = kv::cli::Json::parse(single.out, nullptr, false);
    ASSERT_TRUE(expected.is_object()) << Describe(single);
    expected["port"] = bad.port();
    // Apart from port and log, the station object for the failing box must equal the single-box
    // run's object field for field.
    expected["log"] = log;
    EXPECT_EQ(byPort.at(bad.port()), expected);
    EXPECT_EQ(byPort.at(bad.port()).at("result"), "channels");
    // The reason on stderr after its port.
    EXPECT_TRUE(Has(r.err, bad.port() + ": kv-pd: failed channels: 04\n")) << Describe(r);

    // Three whole records: two all good, one with channel 04 failed.
    const std::vector<std::string> ok(8, "成功");
    std::vector<std::string> one = ok;
    one[3] = "失败";
    std::map<std::string, int> kinds;
    for (const std::string& record : LogRecords(logText()))
        ++kinds[record == OnlineRecord(fw, ok) ? "ok" : record == OnlineRecord(fw, one) ? "04" : record];
    EXPECT_EQ(kinds, (std::map<std::string, int>{{"ok", 2}, {"04", 1}})) << logText();

    const std::string lines = TempDir::read(records);
    EXPECT_EQ(Lines(lines), 3u) << lines;
    for (const Box* box : {&good1, &good2, &bad}) {
        const std::string port = "\"port\":\"" + box->port() + "\"";
        // The check that the record line contains the port followed directly by "ok":true also
        // fixes the order of those two keys in the record.
        EXPECT_EQ(Has(lines, port + ",\"ok\":true"), box != &bad) << lines;
    }

    // Off a terminal without --json: one line per box as it ends, naming its channels.
    const ToolRun text = kv::test_support::RunProgram(
        KV_PD_PATH,
        {"-p", good1.port(), "-p", bad.port(), "run", "--firmware", fw, "--config", config, "--log", log},
        dir.path(), kHangMs);
    EXPECT_EQ(text.exitCode, 1) << Describe(text);
    EXPECT_EQ(Lines(text.out), 2u) << Describe(text);
    EXPECT_TRUE(Has(text.out, good1.port() + ": ok  ")) << Describe(text);
    // Off a terminal, each box gets a line with its port, its result, a duration in seconds and
    // the channel summary.
    EXPECT_TRUE(Has(text.out, " s  8/8 ok\n")) << Describe(text);
    EXPECT_TRUE(Has(text.out, bad.port() + ": channels  ")) << Describe(text);
    EXPECT_TRUE(Has(text.out, " s  7/8 ok; failed 04\n")) << Describe(text);
}

// A box whose port does not open fails alone, its object saying why; the
// other box's command goes on.
TEST_F(KvPd, AStationBoxWhosePortDoesNotOpenFailsAlone) {
    Box box;
    const std::string missing = dir.path() + "/ttyUSB9";
    const ToolRun r =
        kv::test_support::RunProgram(KV_PD_PATH, {"-p", missing, "-p", box.port(), "--json", "identify"}, dir.path(),
                                     kHangMs);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    const auto byPort = JsonLinesByPort(r.out);
    ASSERT_EQ(byPort.size(), 2u) << Describe(r);
    // The box that opened still answers identify normally next to the one that did not.
    EXPECT_EQ(byPort.at(box.port()).at("device_type"), 1) << Describe(r);
    const kv::cli::Json& failed = byPort.at(missing);
    EXPECT_EQ(failed.at("ok"), false) << Describe(r);
    EXPECT_EQ(failed.at("result"), "port") << Describe(r);
    // The message holds both lines of the open failure, the second with the "kv-pd: " prefix.
    EXPECT_EQ(failed.at("message"), "打开串口失败[" + missing + "]!\nkv-pd: " + missing +
                                        " does not exist (is the device plugged in?)")
        << Describe(r);
    EXPECT_TRUE(Has(r.err, missing + ": 打开串口失败[" + missing + "]!\n")) << Describe(r);
}

// Usage errors and start checks are judged once, before any box's port opens.
TEST_F(KvPd, AStationsStartChecksComeBeforeAnyPort) {
    Box a, b;
    const std::string fw = bin(100);
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"run", "--firmware", dir.path() + "/none.bin", "--config", config}, "请选择下载文件!"},
        {{"run", "--firmware", fw, "--config", config, "--log", dir.path() + "/no/such/log.txt"}, "创建日志文件失败["},
        {{"run", "--firmware", fw, "--config", config, "--record", dir.path() + "/no/such/r.jsonl"}, "kv-pd: "},
        {{"--trace", "status"}, "--trace goes with one box"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-p", a.port(), "-p", b.port()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun r = kv::test_support::RunProgram(KV_PD_PATH, args, dir.path(), kHangMs);
        EXPECT_EQ(r.exitCode, 2) << Describe(r);
        EXPECT_TRUE(Has(r.err, c.message)) << Describe(r);
        // A refused start check writes nothing to stdout and sends no request to either box.
        EXPECT_EQ(r.out, "") << Describe(r);
    }
    EXPECT_EQ(a.requests() + b.requests(), 0);
}

// Runs kv-pd with stdout read as it comes: SIGINT once `lines` lines have
// come, then the rest; stderr through a file.
ToolRun RunInterruptedAfterLines(const std::vector<std::string>& args, const std::string& cwd, size_t lines) {
    const std::string errPath = cwd + "/interrupted.err";
    int outPipe[2];
    // If the pipe cannot be made, an empty ToolRun is returned, and the caller's expectations
    // fail.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, STDERR_FILENO);
        // The child changes to cwd so that relative paths and the default Log folder resolve
        // inside the test folder.
        if (chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> argv{const_cast<char*>(KV_PD_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(KV_PD_PATH, argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    ToolRun run;
    bool interrupted = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
    for (;;) {
        // SIGINT is sent only once, as soon as stdout has reached the given number of lines.
        if (!interrupted && Lines(run.out) >= lines) {
            kill(pid, SIGINT);
            interrupted = true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{outPipe[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            // No output before the deadline counts as a hang, and the child is killed with
            // SIGKILL.
            kill(pid, SIGKILL);  // a hang
            break;
        }
        char buf[4096];
        const ssize_t n = read(outPipe[0], buf, sizeof buf);
        // End of file or a read error ends the loop; the exit status is then collected by waitpid.
        if (n <= 0) break;
        run.out.append(buf, static_cast<size_t>(n));
    }
    close(outPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gets 128 plus the signal number, the usual shell convention.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.err = TempDir::read(errPath);
    return run;
}

// Ctrl-C after one box has ended: the two boxes still polling end as
// cancelled and log nothing; the ended one stays good and logged.
TEST_F(KvPd, CtrlCCancelsEveryUnfinishedBox) {
    Box fast, stuck1(FastBox("stuck,ok")), stuck2(FastBox("ok,stuck"));
    const std::string fw = bin(100);
    const std::string records = dir.path() + "/runs.jsonl";
    const ToolRun r = RunInterruptedAfterLines({"-p", stuck1.port(), "-p", fast.port(), "-p", stuck2.port(), "--json",
                                                "run", "--firmware", fw, "--config", config, "--log", log, "--record",
                                                records},
                                               dir.path(), 1);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    const auto byPort = JsonLinesByPort(r.out);
    ASSERT_EQ(byPort.size(), 3u) << Describe(r);
    EXPECT_EQ(byPort.at(fast.port()).at("ok"), true) << Describe(r);
    for (const Box* box : {&stuck1, &stuck2}) {
        const kv::cli::Json& j = byPort.at(box->port());
        EXPECT_EQ(j.at("ok"), false) << j.dump();
        EXPECT_EQ(j.at("result"), "cancelled") << j.dump();
        EXPECT_TRUE(box->stored().started);  // it was polling when the stop came
        EXPECT_TRUE(Has(r.err, box->port() + ": kv-pd: interrupted; ending the run\n")) << Describe(r);
    }
    // The log holds only the fast box's record, while --record still gets a line for each of the
    // three boxes.
    EXPECT_EQ(LogRecords(logText()), std::vector<std::string>{OnlineRecord(fw, std::vector<std::string>(8, "成功"))});
    EXPECT_EQ(Lines(TempDir::read(records)), 3u);
}

// --watch over a folder of links to boxes: a link present at the start is
// run, goes, comes back and is run again; --count 2 ends the watch.
TEST_F(KvPd, WatchRunsEveryAppearance) {
    Box box;
    const std::string link = dir.path() + "/kvpd-0";
    const std::string records = dir.path() + "/runs.jsonl";
    std::filesystem::create_symlink(box.port(), link);
    const std::string fw = bin(100);
    auto run = std::async(std::launch::async, [&] {
        // The port pattern is a glob over links in the test folder, so any link named kvpd-*
        // counts as a box.
        return kv::test_support::RunProgram(KV_PD_PATH,
                                            {"-p", dir.path() + "/kvpd-*", "--watch", "--count", "2", "--json", "run",
                                             "--firmware", fw, "--config", config, "--log", log, "--record", records},
                                            dir.path(), kHangMs);
    });
    const auto recorded = [&](size_t count) {
        // The record file is polled every 50 ms until it has enough lines, for up to kHangMs in
        // total.
        for (int i = 0; i < kHangMs / 50 && Lines(TempDir::read(records)) < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return Lines(TempDir::read(records)) >= count;
    };
    ASSERT_TRUE(recorded(1));
    std::filesystem::remove(link);
    // The pause is meant to let the watch notice that the link is gone before it comes back as a
    // new appearance.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::filesystem::create_symlink(box.port(), link);
    const ToolRun r = run.get();
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(Lines(r.out), 2u) << Describe(r);
    for (size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
        const kv::cli::Json j = kv::cli::Json::parse(r.out.substr(start, end - start), nullptr, false);
        ASSERT_TRUE(j.is_object()) << Describe(r);
        EXPECT_EQ(j.at("port"), link) << Describe(r);
        EXPECT_EQ(j.at("ok"), true) << Describe(r);
    }
    EXPECT_EQ(LogRecords(logText()).size(), 2u) << logText();
    // The watch ends after --count runs and prints a summary line on stderr.
    EXPECT_TRUE(Has(r.err, "devices: 2, passed: 2, failed: 0\n")) << Describe(r);
}

}  // namespace
