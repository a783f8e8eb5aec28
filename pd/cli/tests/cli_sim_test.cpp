// kv-pd as a production line runs it: the built binary against the simulated
// box on a pseudo-terminal, judged by its exit status, its lines, the
// production log and what the box received.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crc16.h"
#include "harness.h"
#include "json_text.h"
#include "pd_box_model.h"
#include "serial_device.h"
#include "sim_device.h"
#include "temp_dir.h"
#include "tool_process.h"

namespace {

using kv::test_support::Describe;
using kv::test_support::Has;
using kv::test_support::TempDir;
using kv::test_support::ToolRun;

constexpr int kHangMs = 60000;  // a hang detector, not a time bound

// Channels that finish in a quarter of a second.
kv::sim::PdBoxOptions FastBox(const std::string& channels = "ok,ok,ok,ok,ok,ok,ok,ok") {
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
    kv::sim::PdBoxModel::Stored stored() const { return model().stored(); }
    int requests() const { return model().requests(); }
};

struct KvPd : ::testing::Test {
    TempDir dir;
    std::string config = dir.write("c.config", "7\n100000\n");
    std::string log = dir.path() + "/prod.txt";

    std::string bin(size_t size, const std::string& name = "fw.bin") {
        std::string content(size, '\0');
        for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 13 + i / 251) & 0xFF);
        return dir.write(name, content);
    }
    ToolRun kvpd(const Box& box, std::vector<std::string> args, int interruptAfterMs = -1) {
        args.insert(args.begin(), {"-p", box.port()});
        return kv::test_support::RunProgram(KV_PD_PATH, args, dir.path(), kHangMs, interruptAfterMs);
    }
    ToolRun runOnline(const Box& box, const std::string& firmware, std::vector<std::string> more = {}) {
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
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    const std::string content = TempDir::read(fw);
    const uint16_t crc = kv::image::Crc16X25(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    char checkLine[64];
    std::snprintf(checkLine, sizeof checkLine, "CRC校验值：0x%02X%02X\n", crc & 0xFF, crc >> 8);
    EXPECT_TRUE(Has(r.out, checkLine)) << Describe(r);
    EXPECT_TRUE(Has(r.out, "通道03 未连接\n")) << Describe(r);
    EXPECT_TRUE(Has(r.out, "通道04 失败\n")) << Describe(r);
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
    EXPECT_EQ(stored.workMode, 1);
}

TEST_F(KvPd, GoodOnlineRunAsJsonWithRecordAndOptions) {
    Box box;
    const std::string fw = bin(3000);
    const ToolRun r = runOnline(box, fw,
                                {"--json", "--encrypt", "--power", "--rolling-code", "1F00", "0x0102", "--record",
                                 dir.path() + "/runs.jsonl"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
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
    EXPECT_EQ(record.at("options").at("rolling_code").at("address").get<long long>(), 0x1F00);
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
    EXPECT_FALSE(Has(r.out, "通道")) << Describe(r);
    EXPECT_EQ(box.stored().maxBurnCount, 5000u);
    EXPECT_EQ(box.stored().workMode, 2);
    EXPECT_TRUE(Has(logText(), "模式：离线 \r\n")) << logText();
    EXPECT_TRUE(Has(logText(), "最大烧录次数：5000 \r\n")) << logText();
}

TEST_F(KvPd, TheLogIsAppendedNeverEmptied) {
    Box box;
    dir.write("prod.txt", "earlier panel\r\n");
    ASSERT_EQ(runOnline(box, bin(100)).exitCode, 0);
    ASSERT_EQ(runOnline(box, bin(100)).exitCode, 0);
    const std::string text = logText();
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
    for (const auto& e : std::filesystem::directory_iterator(dir.path() + "/Log")) names.push_back(e.path().filename());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("Log(KV_PD)_", 0), 0u);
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
    bool logged;
};

class KvPdFailures : public KvPd, public ::testing::WithParamInterface<StepFault> {};

TEST_P(KvPdFailures, ExitOneWithTheStepsMessage) {
    const StepFault& c = GetParam();
    kv::sim::PdBoxOptions o = FastBox();
    c.box(o);
    Box box(o);
    std::vector<std::string> args{"run", "--firmware", bin(2500), "--config", config, "--log", log};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ToolRun r = kvpd(box, args);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Has(r.err, std::string(c.message) + "\n")) << Describe(r);
    EXPECT_EQ(Has(logText(), "模式："), c.logged) << logText();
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
                      for (uint16_t s = 0; s < 14; ++s) o.refuse.insert(static_cast<uint16_t>(0x100 + s));
                  },
                  {}, "查询下载状态错误!", true}),
    [](const ::testing::TestParamInfo<StepFault>& p) { return std::string(p.param.name); });

TEST_F(KvPd, ABlockRefusedTwiceIsSentAgainAndArrives) {
    kv::sim::PdBoxOptions o = FastBox();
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
        EXPECT_EQ(box.stored().blocks, 0);
        EXPECT_FALSE(Has(r.out, "CRC校验值"));
    }
    {
        Box box;
        const ToolRun r = runOnline(box, hex);
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        ASSERT_EQ(box.stored().image.size(), 2000u);
        EXPECT_EQ(box.stored().image[0], 0x11);
        EXPECT_EQ(box.stored().image[1], 0xFF);
        EXPECT_EQ(box.stored().image[1999], 0x22);
    }
    {
        Box box;
        const std::string bad = dir.write("bad.hex", ":0100000011EE\n:0100010022DD\n");
        const ToolRun r = runOnline(box, bad);
        EXPECT_EQ(r.exitCode, 1) << Describe(r);
        EXPECT_TRUE(Has(r.err, "下载文件格式错误：" + bad + " 第2行")) << Describe(r);
        EXPECT_EQ(box.requests(), 0);
    }
}

TEST_F(KvPd, ABinOfMoreThan255000BytesArrivesWhole) {
    Box box;
    const std::string fw = bin(256500);
    const ToolRun r = runOnline(box, fw);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const std::string content = TempDir::read(fw);
    EXPECT_EQ(box.stored().blocks, 257);
    EXPECT_EQ(box.stored().image, std::vector<uint8_t>(content.begin(), content.end()));
}

TEST_F(KvPd, StartChecksExitTwoAndSendNothing) {
    Box box;
    const std::string fw = bin(100);
    const std::string upper = bin(100, "APP.HEX");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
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
    const ToolRun limited = runOnline(box, bin(100), {"--poll-timeout", "0.5"});
    EXPECT_EQ(limited.exitCode, 1) << Describe(limited);
    EXPECT_TRUE(Has(limited.err, "kv-pd: the channels had not finished after 0.5 s\n")) << Describe(limited);

    const ToolRun interrupted = kvpd(box, {"run", "--firmware", bin(100), "--config", config, "--log", log}, 1500);
    EXPECT_EQ(interrupted.exitCode, 1) << Describe(interrupted);
    EXPECT_TRUE(Has(interrupted.err, "interrupted")) << Describe(interrupted);

    // A box that never answers: Ctrl-C ends the identification's wait; the
    // run ends as interrupted, not with the identification's message.
    kv::sim::FaultPlan silent;
    silent.kind = kv::sim::FaultPlan::Kind::Silent;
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
    const std::string port = line.substr(6, line.size() - 7);
    const ToolRun r = kv::test_support::RunProgram(
        KV_PD_PATH, {"-p", port, "run", "--firmware", bin(2500), "--config", config, "--log", log}, dir.path(), kHangMs);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(outPipe[0]);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Has(r.out, "通道02 未连接\n")) << Describe(r);
    EXPECT_TRUE(Has(r.out, "通道03 失败\n")) << Describe(r);
    EXPECT_TRUE(Has(r.out, "通道04 成功\n")) << Describe(r);  // missing channels are ok
    EXPECT_TRUE(Has(r.out, "CRC校验值：0x")) << Describe(r);  // block 2 arrived on its second send
}

// A record lost at the end of a good run fails the run: exit 1, "ok": false
// and the reason, after the run's own lines.
TEST_F(KvPd, ALostLogRecordFailsTheRun) {
    Box box;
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

    args.erase(args.begin());  // text: the channel lines, then the lost record
    args.insert(args.end(), {"--offline", "--max-burn", "5"});
    r = kvpd(box, args);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Has(r.err, "文件下载完成!\n" + lost + "\n")) << Describe(r);
}

// A port that cannot be opened says why.
TEST_F(KvPd, APortThatDoesNotOpenSaysWhy) {
    Box box;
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
    EXPECT_TRUE(Has(r.err, "> BB 01 00 46 00 05 01 00 FF")) << Describe(r);
    EXPECT_TRUE(Has(r.err, "< BB 01")) << Describe(r);

    kv::sim::PdBoxOptions rf;
    rf.deviceType = 3;
    Box board(rf);
    r = kvpd(board, {"--json", "identify"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Has(r.out, "\"device_type\":3")) << Describe(r);
    EXPECT_TRUE(Has(r.err, "请连接对应下载器!")) << Describe(r);
}

}  // namespace
