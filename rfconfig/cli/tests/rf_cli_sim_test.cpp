// kv-rfconfig as scripts run it: the built binary against a simulated RF
// board on a pseudo-terminal, judged by its exit status, stdout and stderr.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/temp_dir.h"
#include "common/testing/tool_process.h"
#include "sim/harness/harness.h"
#include "sim/rf/rf_board_model.h"
#include "sim/testing/sim_device.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace kv::sim;

using namespace kv::test_support;

// Runs kv-rfconfig; kills it after limitMs (a hang detector). interruptAfterMs
// >= 0 sends it Ctrl-C then.
ToolRun RunTool(const std::vector<std::string>& args, int limitMs = 60000, int interruptAfterMs = -1) {
    // Uses the binary path the build supplies as KV_RFCONFIG_PATH; the tests read the result's
    // exit code, stdout, stderr and elapsed time.
    return kv::test_support::RunProgram(KV_RFCONFIG_PATH, args, {}, limitMs, interruptAfterMs);
}

// A simulated board on a pseudo-terminal.
using Board = kv::test_support::SimDevice<RfBoardModel>;

RfBoardOptions Of(RfBoardKind kind) {
    // Only the kind is set; every other option keeps its default, and tests change those options
    // field by field.
    RfBoardOptions o;
    o.kind = kind;
    return o;
}

// The exact stderr of an exchange that gets no reply; the hangup test expects it, and the
// interrupt tests require that it does not appear.
constexpr const char* NO_REPLY = "接受数据失败，请确保已连接设备！\n";
// The exact stderr when the probe finds no transmitter or receiver, both for a board that answers
// with another type and for a silent one.
constexpr const char* NOT_A_BOARD = "请连接KV3040发射器或者接收器\n";

TEST(RfConfigCli, ProbeNamesTheBoardOrAsksForOne) {
    struct Case {
        const char* name;
        RfBoardKind kind;
        int deviceType;
        const char* fault;
        int exitCode;
        const char* out;
        const char* err;
    };
    // The last two cases end alike, exit 1 with the same message: a foreign type and a silent
    // board are not told apart.
    const Case cases[] = {
        {"transmitter", RfBoardKind::Transmitter, -1, "none", 0, "transmitter\n", ""},
        {"receiver", RfBoardKind::Receiver, -1, "none", 0, "receiver\n", ""},
        {"type 5", RfBoardKind::Receiver, 5, "none", 1, "", NOT_A_BOARD},
        {"silence", RfBoardKind::Receiver, -1, "silent@1", 1, "", NOT_A_BOARD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RfBoardOptions options = Of(c.kind);
        options.deviceType = c.deviceType;
        kv::sim::FaultPlan fault;
        std::string error;
        // parseFaultPlan fills the plan from its text form; text it cannot parse stops the case
        // with the parser's error.
        ASSERT_TRUE(kv::sim::parseFaultPlan(c.fault, fault, error)) << error;
        Board board(options, fault);
        // Each case gets its own board and port, so a fault does not carry over to the next case.
        const ToolRun r = RunTool({"-p", board.port(), "probe"});
        EXPECT_EQ(r.exitCode, c.exitCode) << Describe(r);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// Ctrl-C while the board keeps silent closes the port at once: the query
// ends as cancelled, without the no-reply message its closing would bring.
TEST(RfConfigCli, AnInterruptEndsTheQueryAsCancelled) {
    kv::sim::FaultPlan silent;
    std::string error;
    ASSERT_TRUE(kv::sim::parseFaultPlan("silent@2", silent, error)) << error;
    Board board(Of(RfBoardKind::Receiver), silent);
    // Ctrl-C is sent 500 ms after the start; the 60 s limit only catches a hang.
    const ToolRun r = RunTool({"-p", board.port(), "--json", "query"}, 60000, 500);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_EQ(r.err, "kv-rfconfig: interrupted\n") << Describe(r);
    // With --json, a cancelled run still prints one object, with ok false and no device key.
    EXPECT_EQ(r.out, R"({"ok":false,"result":"cancelled","message":"interrupted"})" "\n") << Describe(r);
    EXPECT_LT(r.elapsedMs, 5000) << Describe(r);  // the three attempts would take 9 s
}

TEST(RfConfigCli, QueryPrintsThePageOfEitherBoard) {
    Board rx(Of(RfBoardKind::Receiver));
    ToolRun r = RunTool({"-p", rx.port(), "query"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // Only selected lines are checked, each as a whole line with its newline, so label spacing and
    // value format are part of what is tested.
    for (const char* line : {"工作模式: 间歇运行模式\n", "开启时间: 1ms\n", "速   率: 2K\n", "对码值(hex): 0x12,0x34\n",
                             "通道三使能: off\n", "数据(hex): 0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00\n"})
        EXPECT_TRUE(Has(r.out, line)) << line << Describe(r);
    EXPECT_EQ(r.err, "");

    Board tx(Of(RfBoardKind::Transmitter));
    r = RunTool({"-p", tx.port(), "--json", "query"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // The whole JSON line is compared, which fixes the key order, the array form of multi-edit
    // rows and the raw hex; 0x1F4 is the 500 shown as cycle_period.
    EXPECT_EQ(r.out,
              R"({"ok":true,"result":"ok","message":null,"device":"transmitter","rate":"2K","manchester":true,)"
              R"("edge_coding":"上升沿为1，下降沿为0","double_wakeup":false,"code_length":"32bit",)"
              R"("code_value":["0x12","0x34","0x56","0x78"],)"
              R"("data":["0x01","0x02","0x03","0x04","0x05","0x06","0x07","0x08"],"buzzer":false,)"
              R"("cycle_period":"500","raw":{"rate":"0F","manchester":"01","edge_coding":"00",)"
              R"("double_wakeup":"00","code_length":"01","code_value":"12345678","data":"0102030405060708",)"
              R"("buzzer":"00","cycle_period":"000001F4"}})"
              "\n");
}

TEST(RfConfigCli, WriteChangesTheBoardAndShowsItsReply) {
    Board rx(Of(RfBoardKind::Receiver));
    // One write mixes values by entry text, a hex list with and without 0x, and a check word.
    ToolRun r = RunTool({"-p", rx.port(), "write", "rate=7K", "work_mode=轮询扫描模式", "code_value=96,0x69", "ch3_enable=on"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // store() is the model's map from item number to bytes, read after the tool has exited.
    const auto store = rx.model().store();
    EXPECT_EQ(store.at(27), Bytes{3});
    EXPECT_EQ(store.at(3), Bytes{1});
    EXPECT_EQ(store.at(30), (Bytes{0x96, 0x69}));
    EXPECT_EQ(store.at(274), Bytes{1});
    EXPECT_TRUE(Has(r.out, "速   率: 8K\n")) << r.out;  // "7K" writes 3, and 3 reads back as "8K"
    EXPECT_TRUE(Has(r.out, "扫描周期: 1ms\n")) << r.out;
    EXPECT_EQ(r.err, "");

    // A setting of the other board is refused before anything is written.
    const int before = rx.model().requests();
    // buzzer exists only on the transmitter, so it passes the command-line check and is refused
    // only once the board is known to be a receiver; the exit is still 2.
    r = RunTool({"-p", rx.port(), "write", "buzzer=on"});
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_EQ(rx.model().requests(), before + 2);  // the probe and the query only
}

TEST(RfConfigCli, ReadBackDifferencesAreListedAndFailWithVerify) {
    Board tx(Of(RfBoardKind::Transmitter));
    // 70000 is 0x11170. The board keeps only the low 16 bits, 0x1170 = 4464, which the page shows
    // and stderr reports as a difference.
    ToolRun r = RunTool({"-p", tx.port(), "write", "cycle_period=70000"});
    // Without --verify the difference is only reported, and the exit code stays 0.
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Has(r.out, "循环周期(ms): 4464\n")) << r.out;
    EXPECT_EQ(r.err, "kv-rfconfig: the board did not take cycle_period as written: sent 00 01 11 70, answered 00 00 11 70\n");
    r = RunTool({"-p", tx.port(), "--verify", "write", "cycle_period=70000"});
    // With --verify the same difference fails the run; 1000 fits in 16 bits and passes.
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    r = RunTool({"-p", tx.port(), "--verify", "write", "cycle_period=1000"});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
}

TEST(RfConfigCli, TypicalValuesOnBothBoards) {
    Board rx(Of(RfBoardKind::Receiver));
    // With --verify, the typical write passes only if the board holds every value written.
    ToolRun r = RunTool({"-p", rx.port(), "--verify", "typical"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    auto store = rx.model().store();
    EXPECT_EQ(store.at(3), Bytes{2});
    EXPECT_EQ(store.at(35), Bytes{3});
    EXPECT_EQ(store.at(30), (Bytes{0x96, 0x69}));
    EXPECT_TRUE(Has(r.out, "编码方式: 上升沿为1，下降沿为0\n")) << r.out;

    Board tx(Of(RfBoardKind::Transmitter));
    r = RunTool({"-p", tx.port(), "--json", "typical"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    store = tx.model().store();
    EXPECT_EQ(store.at(31), (Bytes{0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38}));
    // 0x03E8 is 1000, the cycle_period that the JSON below shows.
    EXPECT_EQ(store.at(33), (Bytes{0, 0, 0x03, 0xE8}));
    EXPECT_TRUE(Has(r.out, R"("edge_coding":"上升沿为0，下降沿为1")")) << r.out;
    EXPECT_TRUE(Has(r.out, R"("cycle_period":"1000")")) << r.out;
}

TEST(RfConfigCli, RefusedItemIsNamedAndNeverShownAsAValue) {
    RfBoardOptions options = Of(RfBoardKind::Transmitter);
    // The model refuses item 32, so every exchange that touches it reports that item as failed.
    options.refuse.insert(32);
    Board tx(options);
    ToolRun r = RunTool({"-p", tx.port(), "query"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    // stderr gets the failure message, then the label of each refused item, one per line.
    EXPECT_EQ(r.err, "查询失败，请重试！\n蜂鸣器使能\n");
    EXPECT_TRUE(Has(r.out, "速率: 2K\n")) << r.out;  // the accepted items are still shown
    EXPECT_TRUE(Has(r.out, "蜂鸣器使能:\n")) << r.out;  // the refused one is not
    r = RunTool({"-p", tx.port(), "--json", "query"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    // In JSON the same text sits in "message", joined by a newline, and result is refused.
    EXPECT_TRUE(Has(r.out, R"({"ok":false,"result":"refused","message":"查询失败，请重试！\n蜂鸣器使能","device":"transmitter",)")) << r.out;
    EXPECT_TRUE(Has(r.out, R"("buzzer":null,)")) << r.out;

    // A write must know every value it sends: the refused one is not written back blindly.
    int before = tx.model().requests();
    // A write that names only rate would also need the refused item's bytes, which were never
    // reported, so nothing is sent.
    r = RunTool({"-p", tx.port(), "write", "rate=1K"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_EQ(r.err, "查询失败，请重试！\n蜂鸣器使能\n"
                     "kv-rfconfig: nothing written; name every setting the board did not report\n");
    EXPECT_EQ(r.out, "");
    // Two requests, the probe and the query: no write request was made.
    EXPECT_EQ(tx.model().requests(), before + 2);
    // Named, it is sent; the board refuses it again and the page leaves it out.
    before = tx.model().requests();
    // Naming buzzer supplies its bytes, so the write goes out as a third request and the board
    // refuses that item again.
    r = RunTool({"-p", tx.port(), "--json", "write", "rate=1K", "buzzer=on"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_EQ(tx.model().requests(), before + 3);
    EXPECT_TRUE(Has(r.out, R"({"ok":false,"result":"refused","message":"设置失败，请重试！\n蜂鸣器使能",)")) << r.out;
    EXPECT_TRUE(Has(r.out, R"("rate":"1K",)")) << r.out;
    EXPECT_TRUE(Has(r.out, R"("buzzer":null,)")) << r.out;

    // The typical values do not depend on the query's items.
    before = tx.model().requests();
    // typical writes without needing the refused item's report; the period still lands despite the
    // refusal.
    r = RunTool({"-p", tx.port(), "typical"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_EQ(r.err, "默认值设置失败，请重试！\n蜂鸣器使能\n");
    EXPECT_EQ(tx.model().requests(), before + 3);
    EXPECT_EQ(tx.model().store().at(33), (Bytes{0, 0, 0x03, 0xE8}));
}

TEST(RfConfigCli, WriteSendsBackWhatItWasNotToldToChange) {
    // Values no page shows: a rate between two entries, a period above 65535.
    RfBoardOptions options = Of(RfBoardKind::Transmitter);
    options.set = {{27, {0x0A}}, {33, {0x00, 0x01, 0x11, 0x70}}};
    // With shortPeriodTimer off, the board keeps the period's four bytes whole, as the store check
    // at the end shows.
    options.shortPeriodTimer = false;
    Board tx(options);
    ToolRun r = RunTool({"-p", tx.port(), "write", "buzzer=on"});
    // The last request frame is the write; each expected fragment must appear in it as bytes.
    const Bytes sent = tx.model().requestFrames().back();
    // rate 0A, ..., buzzer 01, the period 70000 as it was
    EXPECT_TRUE(Has(std::string(sent.begin(), sent.end()), std::string("\x00\x06\x00\x1B\xFF\x0A", 6)));
    EXPECT_TRUE(Has(std::string(sent.begin(), sent.end()), std::string("\x00\x06\x00\x20\xFF\x01", 6)));
    EXPECT_TRUE(Has(std::string(sent.begin(), sent.end()), std::string("\x00\x09\x00\x21\xFF\x00\x01\x11\x70", 9)));
    // This board takes only the entries' dividers; it says so and the page leaves the rate out.
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    // The board refuses the rate bytes that were sent back to it, so the run fails and names only
    // that label.
    EXPECT_EQ(r.err, "设置失败，请重试！\n速率\n");
    EXPECT_TRUE(Has(r.out, "速率:\n循环周期") || Has(r.out, "速率:\n")) << r.out;
    // The period that was never named goes back to the board unchanged and shows as 70000.
    EXPECT_TRUE(Has(r.out, "循环周期(ms): 70000\n")) << r.out;
    EXPECT_EQ(tx.model().store().at(32), Bytes{1});
    EXPECT_EQ(tx.model().store().at(33), (Bytes{0x00, 0x01, 0x11, 0x70}));
}

TEST(RfConfigCli, BoardGoneUnderTheQueryFailsTheExchange) {
    kv::sim::FaultPlan fault;
    std::string error;
    // The board hangs up where the plan says; the tool prints the no-reply text and no page.
    ASSERT_TRUE(kv::sim::parseFaultPlan("hangup@2", fault, error)) << error;
    Board rx(Of(RfBoardKind::Receiver), fault);
    const ToolRun r = RunTool({"-p", rx.port(), "query"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_EQ(r.err, NO_REPLY);
    EXPECT_EQ(r.out, "");
}

TEST(RfConfigCli, ProfileCopiesOneBoardToAnother) {
    kv::test_support::TempDir dir;
    RfBoardOptions source = Of(RfBoardKind::Receiver);
    source.set = {{3, {1}}, {34, {3}}, {27, {9}}, {28, {1}}, {30, {0xAB, 0xCD}}, {274, {1}}, {22, {0}}};
    Board a(source);
    ToolRun r = RunTool({"-p", a.port(), "--json", "query"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // The query's JSON output is saved as the profile, so a profile is exactly what query --json
    // prints.
    const std::string profile = dir.write("receiver.json", r.out);

    Board b(Of(RfBoardKind::Receiver));
    r = RunTool({"-p", b.port(), "--verify", "write", "--profile", profile});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const auto copied = b.model().store();
    // Every listed item of the copy must equal the source's, including items the source left at
    // their defaults.
    for (uint16_t id : {3, 34, 35, 27, 22, 28, 37, 29, 30, 272, 273, 274})
        EXPECT_EQ(copied.at(id), a.model().store().at(id)) << "item " << id;

    // Transmitters: raw bytes make the copy lossless, --verify judges the board's answer.
    RfBoardOptions txSource = Of(RfBoardKind::Transmitter);
    txSource.set = {{33, {0x00, 0x01, 0x11, 0x70}}, {30, {0xDE, 0xAD, 0xBE, 0xEF}}};
    Board c(txSource);
    r = RunTool({"-p", c.port(), "--json", "query"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Has(r.out, R"("cycle_period":"70000")")) << r.out;
    // The decoded period and its raw bytes both appear, one under the top-level key and the other
    // inside raw.
    EXPECT_TRUE(Has(r.out, R"("cycle_period":"00011170")")) << r.out;
    const std::string txProfile = dir.write("transmitter.json", r.out);
    RfBoardOptions keeps = Of(RfBoardKind::Transmitter);
    keeps.shortPeriodTimer = false;
    Board d(keeps);
    r = RunTool({"-p", d.port(), "--verify", "write", "--profile", txProfile});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // With raw bytes in the profile and a board that keeps the whole period, the entire store
    // equals the source's.
    EXPECT_EQ(d.model().store(), c.model().store());
    Board sixteenBits(Of(RfBoardKind::Transmitter));  // a timer of 16 bits: the board did not take it
    r = RunTool({"-p", sixteenBits.port(), "--json", "--verify", "write", "--profile", txProfile});
    // A 16-bit board answers 4464; --verify turns that into exit 1 and result mismatch.
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Has(r.out, R"({"ok":false,"result":"mismatch","message":"kv-rfconfig: the board did not take cycle_period as written: )"
                           R"(sent 00 01 11 70, answered 00 00 11 70",)"))
        << r.out;
    EXPECT_TRUE(Has(r.out, R"("cycle_period":"4464")")) << r.out;  // what the board holds

    // A receiver's profile does not go onto a transmitter.
    Board tx(Of(RfBoardKind::Transmitter));
    const auto before = tx.model().store();
    r = RunTool({"-p", tx.port(), "write", "--profile", profile});
    // Exit 2 with the store unchanged: the receiver's settings are refused before anything is
    // written.
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_EQ(tx.model().store(), before);
}

TEST(RfConfigCli, UsageErrorsOpenNoPort) {
    Board rx(Of(RfBoardKind::Receiver));
    // An unknown key, a rate that is not an entry, a missing port, a period that is not a number
    // and a hex byte with a G: each is a usage error.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-p", rx.port(), "write", "volume=3"}, {"-p", rx.port(), "write", "rate=9K"}, {"query"},
             {"-p", rx.port(), "write", "cycle_period=abc"}, {"-p", rx.port(), "write", "code_value=0x1G,0"}}) {
        const ToolRun r = RunTool(args);
        EXPECT_EQ(r.exitCode, 2) << Describe(r);
    }
    // No request reached the board, so none of these runs touched the port.
    EXPECT_EQ(rx.model().requests(), 0);
    // A port that does not open says why.
    kv::test_support::TempDir dir;
    // An empty regular file: a path that exists but is not a serial port.
    const std::string regular = dir.write("not-a-port", "");
    struct Case {
        std::string port;
        std::string why;
    };
    for (const Case& c : {Case{"/dev/nonexistent-rf-port", "does not exist (is the device plugged in?)"},
                          Case{regular, "is not a serial port"}}) {
        ToolRun r = RunTool({"-p", c.port, "query"});
        EXPECT_EQ(r.exitCode, 1) << Describe(r);
        // stderr holds the open-failure line with the path, then the tool's own reason.
        EXPECT_EQ(r.err, "打开串口失败[" + c.port + "]!\nkv-rfconfig: " + c.port + " " + c.why + "\n");
        EXPECT_EQ(r.out, "");
        // The JSON form puts both lines into message, and result is port.
        r = RunTool({"-p", c.port, "--json", "probe"});
        EXPECT_EQ(r.out, R"({"ok":false,"result":"port","message":"打开串口失败[)" + c.port + R"(]!\nkv-rfconfig: )" + c.port + " " +
                             c.why + "\"}\n");
    }
}

// Station mode: several -p run at once, each port's JSON object on a line of
// its own with its "port", the same object as the single port's otherwise.
std::vector<nlohmann::ordered_json> JsonLines(const std::string& text) {
    std::vector<nlohmann::ordered_json> lines;
    std::istringstream in(text);
    // parse with exceptions off returns a discarded value for a bad line instead of throwing, so
    // the is_object assertions below catch it.
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::ordered_json::parse(line, nullptr, false));
    return lines;
}

TEST(RfConfigCliStation, ThreePortsAtOnceOneFailing) {
    kv::test_support::TempDir dir;
    const std::string records = dir.path() + "/records.jsonl";
    Board rx(Of(RfBoardKind::Receiver));
    Board tx(Of(RfBoardKind::Transmitter));
    RfBoardOptions other = Of(RfBoardKind::Receiver);
    other.deviceType = 5;
    Board odd(other);
    const ToolRun single = RunTool({"-p", rx.port(), "--json", "query"});
    ASSERT_EQ(single.exitCode, 0) << Describe(single);

    const ToolRun r =
        RunTool({"-p", rx.port(), "-p", tx.port(), "-p", odd.port(), "--json", "--record", records, "query"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    const auto lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    std::map<std::string, nlohmann::ordered_json> byPort;
    for (const auto& line : lines) {
        ASSERT_TRUE(line.is_object()) << r.out;
        // port must be the first key of each line.
        ASSERT_EQ(line.begin().key(), "port") << r.out;
        byPort[line["port"].get<std::string>()] = line;
    }
    ASSERT_EQ(byPort.size(), 3u) << r.out;
    // The receiver's line must equal the single-port object with "port" put first; substr(1) drops
    // the opening brace so the rest can be spliced after the port.
    EXPECT_TRUE(Has(r.out, "{\"port\":\"" + rx.port() + "\"," + single.out.substr(1))) << r.out;
    EXPECT_EQ(byPort[tx.port()]["ok"], true);
    EXPECT_EQ(byPort[tx.port()]["device"], "transmitter");
    EXPECT_EQ(byPort[tx.port()]["rate"], "2K");
    EXPECT_EQ(byPort[odd.port()]["ok"], false);
    EXPECT_EQ(byPort[odd.port()]["result"], "unknown_device") << r.out;
    // Only the failing port writes to stderr, with its message prefixed by the port name.
    EXPECT_EQ(r.err, odd.port() + ": " + NOT_A_BOARD) << Describe(r);

    // One whole record a port.
    std::ifstream file(records);
    std::stringstream text;
    text << file.rdbuf();
    const auto recorded = JsonLines(text.str());
    ASSERT_EQ(recorded.size(), 3u) << text.str();
    std::set<std::string> recordedPorts;
    for (const auto& record : recorded) {
        ASSERT_TRUE(record.is_object()) << text.str();
        recordedPorts.insert(record["port"].get<std::string>());
        // A record's ok is false exactly for the odd board's port.
        EXPECT_EQ(record["ok"], record["port"] != odd.port()) << record.dump();
    }
    EXPECT_EQ(recordedPorts, (std::set<std::string>{rx.port(), tx.port(), odd.port()}));

    // Usage errors are judged once, before any port opens.
    const int before = rx.model().requests();
    // A bad rate with two ports, --count without --watch, and a negative count: each must exit 2
    // before any request.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-p", rx.port(), "-p", tx.port(), "write", "rate=9K"},
             {"-p", rx.port(), "--count", "2", "query"},
             {"-p", rx.port(), "--watch", "--count", "-1", "query"}}) {
        const ToolRun u = RunTool(args);
        EXPECT_EQ(u.exitCode, 2) << Describe(u);
    }
    EXPECT_EQ(rx.model().requests(), before);
}

TEST(RfConfigCliStation, AnInterruptCancelsEveryPort) {
    kv::sim::FaultPlan silent;
    std::string error;
    ASSERT_TRUE(kv::sim::parseFaultPlan("silent@2", silent, error)) << error;
    Board a(Of(RfBoardKind::Receiver), silent);
    Board b(Of(RfBoardKind::Transmitter), silent);
    Board c(Of(RfBoardKind::Receiver), silent);
    // Three silent boards, with Ctrl-C after 700 ms.
    const ToolRun r = RunTool({"-p", a.port(), "-p", b.port(), "-p", c.port(), "--json", "query"}, 60000, 700);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    const auto lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 3u) << Describe(r);
    std::set<std::string> ports;
    for (const auto& line : lines) {
        ASSERT_TRUE(line.is_object()) << r.out;
        EXPECT_EQ(line["ok"], false) << r.out;
        EXPECT_EQ(line["result"], "cancelled") << r.out;
        ports.insert(line["port"].get<std::string>());
    }
    EXPECT_EQ(ports, (std::set<std::string>{a.port(), b.port(), c.port()}));
    for (const Board* board : {&a, &b, &c})
        EXPECT_TRUE(Has(r.err, board->port() + ": kv-rfconfig: interrupted\n")) << Describe(r);
    EXPECT_FALSE(Has(r.err, NO_REPLY)) << Describe(r);
    EXPECT_LT(r.elapsedMs, 5000) << Describe(r);  // the three attempts would take 9 s
}

// A watch over links to the boards: a link present at the start is processed,
// goes, comes back and is processed again; --count 2 ends the watch.
TEST(RfConfigCliStation, WatchProcessesEveryAppearance) {
    kv::test_support::TempDir dir;
    Board rx(Of(RfBoardKind::Receiver));
    const std::string link = dir.path() + "/rf-0";
    // The tool watches the glob rf-*; creating and removing this link is how the board appears and
    // goes.
    ASSERT_EQ(symlink(rx.port().c_str(), link.c_str()), 0);
    // launch::async runs the tool on its own thread while this one moves the link; run.get() waits
    // for the run to end.
    auto run = std::async(std::launch::async, [&] {
        return RunTool({"-p", dir.path() + "/rf-*", "--watch", "--count", "2", "probe"}, 60000);
    });
    // Polls the model's request count every 10 ms for up to 3000 rounds, about 30 s; returns true
    // once the count is reached.
    auto waitFor = [&](int requests) {
        for (int i = 0; i < 3000 && rx.model().requests() < requests; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return rx.model().requests() >= requests;
    };
    ASSERT_TRUE(waitFor(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its job ends
    // The link is removed and restored with pauses on either side, so the tool sees the port go
    // and then come back as a new appearance.
    ASSERT_EQ(unlink(link.c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(symlink(rx.port().c_str(), link.c_str()), 0);
    EXPECT_TRUE(waitFor(2));
    const ToolRun r = run.get();
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    // Exactly two requests: one probe for each appearance, and none while the link was gone.
    EXPECT_EQ(rx.model().requests(), 2);
    size_t lines = 0;
    // Counts the "link: ok " lines, one for each processed appearance.
    for (size_t at = r.out.find(link + ": ok "); at != std::string::npos; at = r.out.find(link + ": ok ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << Describe(r);
    EXPECT_TRUE(Has(r.out, "receiver\n")) << Describe(r);
    // --count 2 ends the watch after two devices, and this summary line closes the output.
    EXPECT_TRUE(Has(r.out, "devices: 2, passed: 2, failed: 0\n")) << Describe(r);
    EXPECT_EQ(r.err, "") << Describe(r);
}

}  // namespace
