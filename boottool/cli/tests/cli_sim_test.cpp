// kv-boottool as a production line runs it: the built binary against a
// simulated chip on a pseudo-terminal, judged by its exit status, stdout and
// stderr.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "boottool/image/firmware_image.h"
#include "boottool/image/sample_hex.h"
#include "common/cli/json_text.h"
#include "common/testing/temp_dir.h"
#include "common/testing/tool_process.h"
#include "sim/boot/boot_chip_model.h"
#include "sim/harness/harness.h"
#include "sim/testing/sim_device.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using namespace kv::test_support;

// Runs kv-boottool with args in cwd; kills it after limitMs. interruptAfterMs
// >= 0 sends SIGINT that long after the start.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& cwd = {}, int limitMs = 30000,
                int interruptAfterMs = -1) {
    // KV_BOOTTOOL_PATH names the built kv-boottool binary; each run yields the exit code, stdout,
    // stderr and elapsed milliseconds that the tests check.
    return kv::test_support::RunProgram(KV_BOOTTOOL_PATH, args, cwd, limitMs, interruptAfterMs);
}

using kv::test_support::TempDir;

// A simulated chip on a pseudo-terminal.
using Chip = kv::test_support::SimDevice<kv::sim::BootChipModel>;

// Only the model is set; each test changes single fields of this default, such as crcCorrupt or
// runFails.
kv::sim::BootChipConfig ChipOf(const std::string& model) {
    kv::sim::BootChipConfig c;
    c.model = model;
    return c;
}

TEST(BootToolCli, AutoDownloadPutsTheFirmwareIntoTheChipAndStartsIt) {
    TempDir dir;
    Chip chip(ChipOf("KV6110"));
    // 16 KiB of the sample content at address 0, with the default seed that SampleBytes below
    // reproduces.
    const std::string hex = dir.write("fw.hex", kv::boot::MakeSampleHex(0, 16 * 1024));

    const ToolRun r = RunTool({"-p", chip.port(), "-m", "KV6110", "-b", "115200", "auto", "--code", hex}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // The window's status lines, in order, with LF line ends.
    size_t at = 0;
    // Each search starts where the previous line was found, so these lines must appear in this
    // order.
    for (const char* line : {"Please select the valid config ................... \n",
                             "Uart config(baud,data,check,stop): 115200, 8bit, None, 1bit \n",
                             "0: Connecting ..............\n", "    Connect OK! \n",
                             "1: Erasing .................... OK! \n", "2: Downloading ............ Code OK!  \n",
                             "3: Verifying ................... OK! \n", "4: Running ................... OK! \n",
                             "    App is running! \n"}) {
        const size_t found = r.out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << Describe(r);
        at = found;
    }
    // The status text's CR LF line ends reach stdout as LF only.
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    EXPECT_TRUE(r.err.empty()) << r.err;

    // The flash must hold exactly the bytes the sample file encodes, and the chip must have
    // started the application once.
    EXPECT_EQ(chip.model().readFlash(0, 16 * 1024), kv::boot::SampleBytes(16 * 1024));
    EXPECT_EQ(chip.model().verifyNow().status, 0);
    EXPECT_EQ(chip.model().runs(), 1);
    // The command line writes no image log unless asked to.
    EXPECT_FALSE(fs::exists(dir.path() + "/log"));
}

TEST(BootToolCli, DownloadVerifyAndRunOneCommandAtATime) {
    TempDir dir;
    Chip chip(ChipOf("KV611W"));
    // The upper-case extension is one the loader accepts, since extensions are compared
    // case-sensitively.
    const std::string hex = dir.write("fw.HEX", kv::boot::MakeSampleHex(0, 1000, 7));
    // Eight bytes placed at 0x8A00 in the file are read back below at EEPROM address 0x0A00 of
    // this model.
    const std::string eeprom = dir.write("e.hex", kv::boot::MakeSampleHex(0x8A00, 8, 9));

    ToolRun r =
        RunTool({"-p", chip.port(), "-m", "KV611W", "download", "--code", hex, "--eeprom", eeprom, "--log"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // Asked for, the image logs are written as the window writes them.
    int codeLogs = 0, dataLogs = 0;
    // rfind at position 0 is a prefix test; exactly one code log and one data log are expected.
    for (const auto& entry : fs::directory_iterator(dir.path() + "/log")) {
        const std::string name = entry.path().filename().string();
        codeLogs += name.rfind("Code_20", 0) == 0;
        dataLogs += name.rfind("Data_20", 0) == 0;
    }
    EXPECT_EQ(codeLogs, 1);
    EXPECT_EQ(dataLogs, 1);
    EXPECT_TRUE(Has(r.out, "2: Downloading ............ Code OK!  EEPROM OK!  \n")) << Describe(r);
    // The download command ends by disconnecting from the chip.
    EXPECT_TRUE(Has(r.out, "Disconnected ................... \n")) << Describe(r);
    EXPECT_EQ(chip.model().readEeprom(0x0A00, 8), kv::boot::SampleBytes(8, 9));

    // A new process on the same simulated chip, which still holds what the download wrote.
    r = RunTool({"-p", chip.port(), "-m", "KV611W", "verify"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Has(r.out, "3: Verifying ................... OK! \n")) << Describe(r);

    // The run command prints the status lines, then what the application writes on the port.
    r = RunTool({"-p", chip.port(), "-m", "KV611W", "run"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // The button form shows what the application writes first.
    EXPECT_TRUE(Has(r.out, "    App is running! \n(Please Reconnect if want to download again!)\n\nHello from KV611W application\n"))
        << Describe(r);
}

// A model without a closing-record rule takes a BIN file, which starts at
// address 0, as any other file. (Its record goes where the previous values
// say: 0 on the first connection, where the chip then keeps its 16 bytes.)
TEST(BootToolCli, ModelsWithoutAClosingRecordRuleTakeABinFile) {
    // Both models go through the same download of a 1 KiB BIN file.
    for (const char* model : {"KVB4756", "KVE4756"}) {
        SCOPED_TRACE(model);
        TempDir dir;
        Chip chip(ChipOf(model));
        const std::vector<uint8_t> bytes = kv::boot::SampleBytes(1024);
        const std::string bin = dir.write("app.bin", std::string(bytes.begin(), bytes.end()));
        const ToolRun r = RunTool({"-p", chip.port(), "-m", model, "download", "--code", bin});
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        EXPECT_TRUE(Has(r.out, "2: Downloading ............ Code OK!  \n")) << Describe(r);
        // The first 16 bytes are left out: the closing record at info address 0 puts the chip's
        // own 16 bytes there.
        EXPECT_EQ(chip.model().readFlash(16, bytes.size() - 16), std::vector<uint8_t>(bytes.begin() + 16, bytes.end()));
        ASSERT_TRUE(chip.model().closingRecord().has_value());
        EXPECT_EQ(chip.model().closingRecord()->infoAddress, 0u);
    }
}

// Every failure exits with 1, names its cause on stdout or stderr, and never reports the
// application running.
TEST(BootToolCli, FailuresExitWithOneAndSayWhy) {
    struct Case {
        const char* name;
        kv::sim::BootChipConfig chip;
        kv::sim::FaultPlan fault;
        const char* model;
        const char* onStdout;
        const char* onStderr;
    };
    // One chip whose CRC check fails and one whose run command fails; both take the download.
    auto badCrc = ChipOf("KV6110");
    badCrc.crcCorrupt = true;
    auto runFails = ChipOf("KV6110");
    runFails.runFails = true;
    const Case cases[] = {
        {"wrong model", ChipOf("KV475xA"), {}, "KV475x", "", "Error: Please check MCU Type！\n"},
        {"verify fails", badCrc, {}, "KV6110", "3: Verifying ................... Fail! \n", ""},
        {"run fails", runFails, {}, "KV6110", "    App Run Error \n", ""},
        {"reply lost", ChipOf("KV6110"), {kv::sim::FaultPlan::Kind::Drop, 7, 0, -1}, "KV6110", "Code fail!  ",
         " Uart communication  error，please check uart and reconnect！！！\n"},
        {"hang-up", ChipOf("KV6110"), {kv::sim::FaultPlan::Kind::HangUp, 7, 0, -1}, "KV6110", "Code fail!  ",
         " disconnected\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string hex = dir.write("fw.hex", kv::boot::MakeSampleHex(0, 2048));
        // A fault's exchange number counts one handshake; a run that needed
        // two on a loaded machine moved the fault and is made again.
        ToolRun r;
        // Up to five attempts: a run whose chip saw more than one handshake is made again with a
        // fresh chip, and the fifth is judged as it is.
        for (int attempt = 1;; ++attempt) {
            Chip chip(c.chip, c.fault);
            r = RunTool({"-p", chip.port(), "-m", c.model, "auto", "--code", hex});
            if (c.fault.kind != kv::sim::FaultPlan::Kind::None && chip.model().handshakes() > 1 && attempt < 5) continue;
            break;
        }
        // Each case's stdout and stderr texts must appear in the output, on top of the exit
        // status.
        EXPECT_EQ(r.exitCode, 1) << Describe(r);
        EXPECT_TRUE(Has(r.out, c.onStdout)) << Describe(r);
        EXPECT_TRUE(Has(r.err, c.onStderr)) << Describe(r);
        EXPECT_FALSE(Has(r.out, "App is running")) << Describe(r);
    }
}

// With --json, stdout carries one object with the overall result and each step's result, in place
// of the status text.
TEST(BootToolCli, JsonReportsEveryStepInsteadOfTheStatusText) {
    struct Case {
        const char* name;
        kv::sim::BootChipConfig chip;
        const char* model;
        bool ok;
        const char* lastStep;
        const char* lastResult;
        const char* lastMessage;  // what the user was shown
        kv::sim::FaultPlan fault;
    };
    auto badCrc = ChipOf("KV6110");
    badCrc.crcCorrupt = true;
    // Each case names the last step's result and the message the user would have seen; a connect
    // failure stops at the connect step.
    const Case cases[] = {
        {"clean", ChipOf("KV6110"), "KV6110", true, "auto", "ok", "", {}},
        {"verify fails", badCrc, "KV6110", false, "auto", "chip", "Fail!", {}},
        {"wrong model", ChipOf("KV475xA"), "KV475x", false, "connect", "chip", "Error: Please check MCU Type！", {}},
        // A failed handshake shows no message box.
        {"hang-up at the handshake", ChipOf("KV6110"), "KV6110", false, "connect", "hung_up", "",
         {kv::sim::FaultPlan::Kind::HangUp, 1, 0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Chip chip(c.chip, c.fault);
        const std::string hex = dir.write("fw.hex", kv::boot::MakeSampleHex(0, 2048));
        const ToolRun r = RunTool({"-p", chip.port(), "-m", c.model, "--json", "auto", "--code", hex});
        EXPECT_EQ(r.exitCode, c.ok ? 0 : 1) << Describe(r);
        // Parsing without exceptions: text that is not JSON gives a discarded value, which the
        // next assertion catches.
        const kv::cli::Json j = kv::cli::Json::parse(r.out, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << Describe(r);
        // A single LF means stdout holds only the object and no status lines.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << Describe(r);  // no status lines
        ASSERT_TRUE(j.is_object());
        // ok, result and message first, then the tool's own fields.
        EXPECT_EQ(j.begin().key() + " " + std::next(j.begin()).key() + " " + std::next(j.begin(), 2).key(),
                  "ok result message");
        EXPECT_EQ(j.at("ok").get<bool>(), c.ok);
        // A successful run reports "ok"; a failed one reports the same result as its last step.
        EXPECT_EQ(j.at("result").get<std::string>(), c.ok ? "ok" : c.lastResult);
        EXPECT_EQ(j.at("message"), kv::cli::JsonTextOrNull(c.lastMessage));
        EXPECT_EQ(j.at("port").get<std::string>(), chip.port());
        EXPECT_EQ(j.at("model").get<std::string>(), c.model);
        // The code CRC is given as a four-character string.
        EXPECT_EQ(j.at("code_crc").get<std::string>().size(), 4u);
        const kv::cli::Json& steps = j.at("steps");
        // The first two steps are always the code file and the connection, whatever fails later.
        ASSERT_GE(steps.size(), 2u);
        EXPECT_EQ(steps[0].at("step").get<std::string>(), "code file");
        EXPECT_EQ(steps[1].at("step").get<std::string>(), "connect");
        const kv::cli::Json& last = steps.back();
        EXPECT_EQ(last.at("step").get<std::string>(), c.lastStep);
        EXPECT_EQ(last.at("result").get<std::string>(), c.lastResult);
        EXPECT_EQ(last.at("message").get<std::string>(), c.lastMessage);
        EXPECT_GE(last.at("seconds").get<double>(), 0.0);
        const kv::cli::Json& id = j.at("chip");
        // The chip identity is checked only when the connection succeeded, since a failed connect
        // step leaves no identity to report.
        if (std::string(c.lastStep) != "connect") {
            EXPECT_EQ(id.at("id").get<std::string>(), chip.model().idString());
            EXPECT_EQ(id.at("flash_size_code").get<long long>(), chip.model().flashSizeCode());
        }
    }
}

// A flash size code of 12 is reported on stderr as 0x0c, yet the connection succeeds and the
// command exits with 0.
TEST(BootToolCli, TheFlashSizeWarningDoesNotFailTheConnection) {
    auto config = ChipOf("KV6110");
    config.flashSizeCode = 12;
    Chip chip(config);
    const ToolRun r = RunTool({"-p", chip.port(), "-m", "KV6110", "connect"});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.err, "NVR中 Flash size 参数错误，=0x0c , 后续CRC check时会失败\n") << Describe(r);
    EXPECT_TRUE(Has(r.out, "    Connect OK! \nDisconnected ................... \n")) << Describe(r);
}

// A bare port name is looked up under /dev; the open failure exits with 1, not the usage status 2.
TEST(BootToolCli, APortThatCannotBeOpenedIsNamed) {
    const ToolRun r = RunTool({"-p", "ttyKV-no-such-port", "-m", "KV6110", "connect"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Has(r.err, "Uart open fail， please check uart occupied or not\nkv-boottool: /dev/ttyKV-no-such-port"))
        << Describe(r);
}

// The power-on policy keeps the chip from answering within the test, so only the one-second
// connect timeout ends the wait.
TEST(BootToolCli, ASilentChipEndsTheWaitAfterTheConnectTimeout) {
    auto config = ChipOf("KV6110");
    config.powerOn = {kv::sim::PowerOnPolicy::Kind::AfterHandshakes, 1000000, 0};
    Chip chip(config);
    const ToolRun r = RunTool({"-p", chip.port(), "-m", "KV6110", "--connect-timeout", "1", "connect"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Has(r.err, "kv-boottool: no answer from the boot loader on " + chip.port() +
                               " within 1 s (is the chip powered and in boot mode?)\n"))
        << Describe(r);
    EXPECT_TRUE(Has(r.out, "Disconnected ................... \n")) << Describe(r);
    // 950 ms leaves 50 ms of slack below the one-second timeout; the upper bound only catches a
    // hang.
    EXPECT_GE(r.elapsedMs, 950);
    EXPECT_LT(r.elapsedMs, 10000);  // hang detector
}

// SIGINT comes 500 ms after the start, while the tool is still waiting for the silent chip.
TEST(BootToolCli, AnInterruptWhileWaitingDisconnects) {
    auto config = ChipOf("KV6110");
    config.powerOn = {kv::sim::PowerOnPolicy::Kind::AfterHandshakes, 1000000, 0};
    Chip chip(config);
    const ToolRun r = RunTool({"-p", chip.port(), "-m", "KV6110", "connect"}, {}, 10000, 500);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Has(r.err, "kv-boottool: interrupted\n")) << Describe(r);
    const std::string last = "Disconnected ................... \n";
    ASSERT_GE(r.out.size(), last.size()) << Describe(r);
    // Even when interrupted, the output ends with the Disconnected status line.
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last) << Describe(r);
    EXPECT_LT(r.elapsedMs, 5000);
}

// A stop after the connection (the chip has gone silent in the download):
// the port closes at once, the step ends as cancelled, the record is kept.
TEST(BootToolCli, AnInterruptInTheDownloadEndsItAsCancelled) {
    TempDir dir;
    kv::sim::FaultPlan silent;
    std::string error;
    // The fault plan is parsed from its text form; the chip goes silent in the download, after the
    // connection.
    ASSERT_TRUE(kv::sim::parseFaultPlan("silent@8", silent, error)) << error;
    Chip chip(ChipOf("KV6110"), silent);
    const std::string hex = dir.write("fw.hex", kv::boot::MakeSampleHex(0, 16 * 1024));
    const std::string records = dir.path() + "/r.jsonl";
    // SIGINT arrives 1500 ms after the start, while the download waits on the silent chip.
    const ToolRun r = RunTool({"-p", chip.port(), "-m", "KV6110", "--json", "--record", records, "auto", "--code", hex},
                              dir.path(), 30000, 1500);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Has(r.err, "kv-boottool: interrupted\n")) << Describe(r);
    const kv::cli::Json j = kv::cli::Json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << Describe(r);
    EXPECT_EQ(j.at("result"), "cancelled") << r.out;
    EXPECT_EQ(j.at("message"), "interrupted") << r.out;
    EXPECT_EQ(j.at("steps").back().at("step"), "auto") << r.out;
    // The record file gets the same cancelled result as stdout; the raw string holds the JSON
    // fragment as written.
    EXPECT_TRUE(Has(TempDir::read(records), R"("ok":false,"result":"cancelled","message":"interrupted")"));
    EXPECT_LT(r.elapsedMs, 10000) << Describe(r);  // hang detector
}

// The send command prints the chip's reply as hex digits on stdout, and --trace writes each frame
// on stderr.
TEST(BootToolCli, SendPrintsTheReplyAndTraceShowsTheFrames) {
    Chip chip(ChipOf("KV6110"));
    const ToolRun r = RunTool({"-p", chip.port(), "-m", "KV6110", "-b", "38400", "--trace", "send", "AA", "A1", "00", "55"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // AA A1 14, the identification block (19-byte string field, flash size code), 55.
    std::string reply = "AAA114";
    std::string id = chip.model().idString();
    // The identification string is padded with NUL bytes to its 19-byte field, each byte printed
    // as two upper-case hex digits.
    id.resize(19, '\0');
    char hex[3];
    for (unsigned char c : id) {
        std::snprintf(hex, sizeof hex, "%02X", c);
        reply += hex;
    }
    std::snprintf(hex, sizeof hex, "%02X", chip.model().flashSizeCode());
    reply += hex;
    reply += "55\n";
    EXPECT_TRUE(Has(r.out, "    Connect OK! \n" + reply)) << Describe(r);
    // Sent frames appear on stderr after " > ", received ones after " < ".
    EXPECT_TRUE(Has(r.err, " > AA A1 00 55\n")) << Describe(r);
    EXPECT_TRUE(Has(r.err, " < AA A1 14 ")) << Describe(r);
    EXPECT_TRUE(Has(r.err, " > 7E 7E\n")) << Describe(r);
}

TEST(BootToolCli, ScriptPrintsOneReplyPerCommandLine) {
    TempDir dir;
    Chip chip(ChipOf("KV6110"));
    // The script holds a comment line, a blank line and a command with a trailing comment, all
    // with CR LF line ends.
    const std::string script =
        dir.write("cmd.txt", "// identify, then an unknown command\r\nAA A1 00 55\r\n\r\nAA 42 00 55 / unknown\r\n");
    const ToolRun r = RunTool({"-p", chip.port(), "-m", "KV6110", "-b", "38400", "script", script});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // Each reply starts a line of its own: the identification reply and the reply to the unknown
    // command.
    EXPECT_TRUE(Has(r.out, "\nAAA114")) << Describe(r);
    EXPECT_TRUE(Has(r.out, "\nAAE7")) << Describe(r);
    EXPECT_TRUE(Has(r.err, "CMD text send complete!")) << Describe(r);

    const std::string bad = dir.write("bad.txt", "AA A1 00 55\r\nAB 01\r\n");
    const ToolRun b = RunTool({"-p", chip.port(), "-m", "KV6110", "-b", "38400", "script", bad});
    EXPECT_EQ(b.exitCode, 1) << Describe(b);
    EXPECT_TRUE(Has(b.err, "格式错误：文本(第2行)中,第一个字节不是“AA” !")) << Describe(b);
}

// The image command needs no port: it loads the file and prints the information block of its log.
TEST(BootToolCli, ImageShowsTheInformationOfTheLog) {
    TempDir dir;
    const std::string hex = dir.write("fw.hex", kv::boot::MakeSampleHex(0x08000000, 24));
    ToolRun r = RunTool({"image", hex}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    kv::boot::FirmwareImage image;
    ASSERT_TRUE(kv::boot::LoadHexImage(hex, image, kv::boot::HexKind::Code).ok);
    char crcLine[64];
    // The CRC is printed as four upper-case hex digits, matching the tool's information line.
    std::snprintf(crcLine, sizeof crcLine, "Code CRC Value:     0x%.4X \n", image.crcValue);
    // Without --dump stdout is exactly the information block with LF line ends.
    EXPECT_EQ(r.out, std::string("---------- Code Information -----------\n"
                                 "Code Entrance:      0x08000000 \n"
                                 "Code Run Entrance:  0x08000000 \n"
                                 "Code Size:          0x00000018 \n") +
                         crcLine);
    EXPECT_FALSE(fs::exists(dir.path() + "/log"));

    // --dump: the whole log, hex dump first; --log: the log file, named on stderr.
    r = RunTool({"image", "--dump", "--log", hex}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // 24 bytes: a line of 32 digits, a line of 16, the empty line, the header.
    EXPECT_EQ(r.out.find("\n\n---------- Code Information"), 32u + 1u + 16u) << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    ASSERT_TRUE(Has(r.err, dir.path() + "/log/Code_20")) << Describe(r);
    // stderr holds the log path followed by one LF; dropping the last character gives the path to
    // check.
    EXPECT_TRUE(fs::exists(r.err.substr(0, r.err.size() - 1))) << r.err;

    struct Bad {
        std::vector<std::string> args;
        const char* message;
    };
    // A mixed-case extension is refused for code, a BIN file is refused for data, and a malformed
    // HEX record fails too.
    const Bad bad[] = {
        {{"image", dir.write("fw.Hex", "")}, "Please select hex/bin file!\n"},
        {{"image", "--data", dir.write("d.bin", "1234")}, "Plese select HEX file !\n"},
        {{"image", dir.write("broken.hex", ":0400000001020304F1\r\n")}, ""},
    };
    // Every refusal exits with 1, writes nothing on stdout and says something on stderr.
    for (const auto& b : bad) {
        r = RunTool(b.args);
        EXPECT_EQ(r.exitCode, 1) << Describe(r);
        EXPECT_TRUE(r.out.empty()) << Describe(r);
        EXPECT_FALSE(r.err.empty()) << Describe(r);
        EXPECT_TRUE(Has(r.err, b.message)) << Describe(r);
    }
}

// An unknown model, a baud rate the model does not list, a missing port and an unknown command all
// exit with 2.
TEST(BootToolCli, UsageErrorsExitWithTwoBeforeTouchingAPort) {
    const std::vector<std::vector<std::string>> cases = {
        {"-p", "/dev/null", "-m", "KV9999", "auto"},
        {"-p", "/dev/null", "-m", "KV6110", "-b", "9600", "connect"},
        {"-m", "KV6110", "connect"},
        {"-p", "/dev/null", "-m", "KV6110", "flash"},
    };
    for (const auto& args : cases) {
        const ToolRun r = RunTool(args);
        EXPECT_EQ(r.exitCode, 2) << Describe(r);
        // Nothing on stdout shows the port was never opened, although /dev/null would open.
        EXPECT_TRUE(r.out.empty()) << Describe(r);
    }
    // The unknown-model error lists the known models.
    EXPECT_TRUE(Has(RunTool(cases[0]).err, "models: KV6110, KV611W, KV475x,"));
}

TEST(BootToolCli, ModelsListsTheCatalogue) {
    const ToolRun r = RunTool({"models"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // The catalogue prints 16 lines, each a model followed by its baud rates.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 16);
    EXPECT_TRUE(Has(r.out, "KV6110     38400 *115200")) << r.out;
    EXPECT_TRUE(Has(r.out, "KV47A86x   9600 38400 *115200 230400 460800 1000000 2000000")) << r.out;
}

}  // namespace

// ---- station mode: several ports in one command, and ports as they appear ----

namespace {

// The JSON Lines of a station run, by port.
std::map<std::string, kv::cli::Json> JsonLinesByPort(const std::string& out) {
    // A later line for the same port replaces the earlier one; lines that are not objects with a
    // port are skipped.
    std::map<std::string, kv::cli::Json> byPort;
    size_t start = 0;
    // Text after the last LF is not parsed, since only whole lines count.
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        const kv::cli::Json j = kv::cli::Json::parse(out.substr(start, end - start), nullptr, false);
        if (j.is_object() && j.contains("port")) byPort[j.at("port").get<std::string>()] = j;
    }
    return byPort;
}

// Counts LF characters; an unterminated last line is not counted.
size_t LineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

// Three chips, one losing a reply: each port gets the single-port command's
// object, the failing one with the failure the single command names.
TEST(BootToolStation, ThreePortsAtOnceEachReportedAsTheSingleCommandWould) {
    TempDir dir;
    const std::string hex = dir.write("fw.hex", kv::boot::MakeSampleHex(0, 2048));
    const std::string records = dir.path() + "/r.jsonl";
    // The lost reply is the 7th exchange counted with one handshake. On a
    // loaded machine the tool may send a second handshake before the first
    // answer arrives, which moves the loss to an earlier exchange: such a run
    // is not this case and is made again.
    for (int attempt = 1;; ++attempt) {
        Chip good1(ChipOf("KV6110"));
        Chip good2(ChipOf("KV6110"));
        Chip lossy(ChipOf("KV6110"), {kv::sim::FaultPlan::Kind::Drop, 7, 0, -1});
        // Removing the record file keeps the three-line count to the current attempt.
        std::filesystem::remove(records);
        const ToolRun r = RunTool({"-p", good1.port(), "-p", lossy.port(), "-p", good2.port(), "-m", "KV6110", "--json",
                                   "--record", records, "auto", "--code", hex},
                                  dir.path(), 60000);
        if (lossy.model().handshakes() > 1 && attempt < 5) continue;
        EXPECT_EQ(r.exitCode, 1) << Describe(r);
        // One JSON line per port, nothing else on stdout.
        EXPECT_EQ(LineCount(r.out), 3u) << Describe(r);
        const auto byPort = JsonLinesByPort(r.out);
        ASSERT_EQ(byPort.size(), 3u) << Describe(r);
        std::string crc;
        // Both good ports must pass the whole auto step and report the same code CRC.
        for (const Chip* chip : {&good1, &good2}) {
            const kv::cli::Json& j = byPort.at(chip->port());
            EXPECT_EQ(j.at("ok"), true) << j.dump();
            EXPECT_EQ(j.at("result"), "ok") << j.dump();
            EXPECT_EQ(j.at("chip").at("id"), chip->model().idString()) << j.dump();
            EXPECT_EQ(j.at("steps").back().at("step"), "auto") << j.dump();
            EXPECT_EQ(j.at("code_crc").get<std::string>().size(), 4u) << j.dump();
            if (crc.empty()) crc = j.at("code_crc").get<std::string>();
            EXPECT_EQ(j.at("code_crc"), crc);
        }
        const kv::cli::Json& bad = byPort.at(lossy.port());
        EXPECT_EQ(bad.at("ok"), false) << bad.dump();
        EXPECT_EQ(bad.at("steps").back().at("step"), "auto") << bad.dump();
        // The same chip alone with the single command: the same result and message.
        kv::cli::Json s;
        // The lone chip gets the same fault and the same retry rule as the station run, so its
        // result can be compared.
        for (int again = 1;; ++again) {
            Chip alone(ChipOf("KV6110"), {kv::sim::FaultPlan::Kind::Drop, 7, 0, -1});
            const ToolRun single =
                RunTool({"-p", alone.port(), "-m", "KV6110", "--json", "auto", "--code", hex}, dir.path());
            if (alone.model().handshakes() > 1 && again < 5) continue;
            s = kv::cli::Json::parse(single.out, nullptr, false);
            ASSERT_TRUE(s.is_object()) << Describe(single);
            break;
        }
        EXPECT_EQ(bad.at("result"), s.at("result"));
        EXPECT_EQ(bad.at("message"), s.at("message"));
        // The message box on stderr, named by its port.
        EXPECT_TRUE(Has(r.err, lossy.port() + ":  Uart communication  error")) << Describe(r);
        EXPECT_FALSE(Has(r.err, good1.port() + ":")) << Describe(r);
        // One whole record per port.
        const std::string lines = TempDir::read(records);
        EXPECT_EQ(LineCount(lines), 3u) << lines;
        for (const Chip* chip : {&good1, &good2, &lossy}) EXPECT_TRUE(Has(lines, "\"" + chip->port() + "\"")) << lines;
        // One accepted attempt ends the loop.
        break;
    }

    // Without --json and off a terminal: one line per port as it ends.
    Chip a(ChipOf("KV6110")), b(ChipOf("KV6110"));
    const ToolRun text = RunTool({"-p", a.port(), "-p", b.port(), "-m", "KV6110", "connect"}, dir.path());
    EXPECT_EQ(text.exitCode, 0) << Describe(text);
    EXPECT_EQ(LineCount(text.out), 2u) << Describe(text);
    EXPECT_TRUE(Has(text.out, a.port() + ": ok")) << Describe(text);
    EXPECT_TRUE(Has(text.out, b.port() + ": ok")) << Describe(text);
}

// The start checks are judged once, before any port opens.
TEST(BootToolStation, AMissingFileStopsEveryPortBeforeItOpens) {
    TempDir dir;
    Chip a(ChipOf("KV6110")), b(ChipOf("KV6110"));
    const ToolRun r = RunTool(
        {"-p", a.port(), "-p", b.port(), "-m", "KV6110", "auto", "--code", dir.path() + "/missing.hex"}, dir.path());
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_TRUE(r.out.empty()) << Describe(r);
}

// Ctrl-C while every chip has gone silent in the download: every port ends
// at once as cancelled, each with its object and its record.
TEST(BootToolStation, AnInterruptCancelsEveryUnfinishedPort) {
    TempDir dir;
    std::vector<std::unique_ptr<Chip>> chips;
    std::vector<std::string> args;
    // Each of the three chips goes silent in its download, so none finishes before the interrupt.
    for (int i = 0; i < 3; ++i) {
        kv::sim::FaultPlan silent;
        std::string error;
        ASSERT_TRUE(kv::sim::parseFaultPlan("silent@8", silent, error)) << error;
        chips.push_back(std::make_unique<Chip>(ChipOf("KV6110"), silent));
        args.insert(args.end(), {"-p", chips.back()->port()});
    }
    const std::string hex = dir.write("fw.hex", kv::boot::MakeSampleHex(0, 16 * 1024));
    const std::string records = dir.path() + "/r.jsonl";
    args.insert(args.end(), {"-m", "KV6110", "--json", "--record", records, "auto", "--code", hex});
    // SIGINT 2000 ms after the start, while all three downloads wait.
    const ToolRun r = RunTool(args, dir.path(), 30000, 2000);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    const auto byPort = JsonLinesByPort(r.out);
    ASSERT_EQ(byPort.size(), 3u) << Describe(r);
    // Every port reports cancelled at the auto step, and the record file holds one line per port.
    for (const auto& chip : chips) {
        const kv::cli::Json& j = byPort.at(chip->port());
        EXPECT_EQ(j.at("ok"), false) << j.dump();
        EXPECT_EQ(j.at("result"), "cancelled") << j.dump();
        EXPECT_EQ(j.at("steps").back().at("step"), "auto") << j.dump();
    }
    const std::string lines = TempDir::read(records);
    EXPECT_EQ(LineCount(lines), 3u) << lines;
    EXPECT_LT(r.elapsedMs, 20000) << Describe(r);  // hang detector
}

// --watch over a folder of links to chips: a link that appears is processed,
// the same link gone and back is processed again; --count 2 ends the watch.
TEST(BootToolStation, WatchProcessesEachAppearanceOnce) {
    TempDir dir;
    Chip first(ChipOf("KV6110")), second(ChipOf("KV6110"));
    const std::string link = dir.path() + "/ttyKV0";
    const std::string records = dir.path() + "/r.jsonl";
    // The watched pattern matches this link, which first points to the first chip's
    // pseudo-terminal.
    fs::create_symlink(first.port(), link);
    ToolRun r;
    // The tool runs on its own thread so the test can remove and recreate the link while it
    // watches.
    std::thread tool([&] {
        r = RunTool({"-p", dir.path() + "/ttyKV*", "--watch", "--count", "2", "-m", "KV6110", "--json", "--record",
                     records, "connect"},
                    dir.path(), 60000);
    });
    const auto recordLines = [&] {
        std::ifstream in(records);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return LineCount(all);
    };
    // Waits up to 30 s for the first record before changing the link.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    while (recordLines() < 1 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(recordLines(), 1u);
    fs::remove(link);
    // The pause lets the watch see the link gone, so its return counts as a new appearance.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    fs::create_symlink(second.port(), link);
    // With --count 2 the tool ends by itself after the second chip is processed.
    tool.join();
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(recordLines(), 2u);
    size_t objects = 0;
    // Both objects name the link path as their port, not the pseudo-terminal it points to, and
    // both passed.
    for (size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
        const kv::cli::Json j = kv::cli::Json::parse(r.out.substr(start, end - start), nullptr, false);
        ASSERT_TRUE(j.is_object()) << Describe(r);
        EXPECT_EQ(j.at("port"), link) << Describe(r);
        EXPECT_EQ(j.at("ok"), true) << Describe(r);
        ++objects;
    }
    EXPECT_EQ(objects, 2u) << Describe(r);
    // The watch ends with a summary line on stderr counting devices, passes and failures.
    EXPECT_TRUE(Has(r.err, "devices: 2, passed: 2, failed: 0")) << Describe(r);
}
