// The run on its worker against a scripted box: the command order, what the
// display and the log show, every failing step with its message, the overall
// bar, the polling limit and cancellation.
#include <gtest/gtest.h>

#include <filesystem>

#include "pd/engine/tests/pd_fake_box.h"
#include "pd/engine/pd_run.h"
#include "pd/engine/pd_texts.h"
#include "common/testing/temp_dir.h"
#include "common/serial/transaction.h"
#include "common/testing/test_values.h"
#include "common/base/utf8_path.h"
#include "pd/engine/testing/pd_recording_effects.h"

namespace kv::pd {
namespace {

using testing::Shown;

using testing::Bytes;
using testing::FakeBox;
using testing::RecordingEffects;
using kv::serial::S_ProtocolFrameDef;
using namespace std::chrono_literals;

// Generous: a hang detector for a loaded machine, not a time bound.
constexpr auto kHang = 60s;

// Each test gets a fresh fixture. It holds a scratch folder, a scripted box whose link the run
// talks over, effects that record what would be shown, and settings that point at a 2500-byte BIN
// firmware and a config file. Tests change options or settings first and only then build the run,
// because the run is constructed with them in runToEnd or in the test body.
struct RunFixture : ::testing::Test {
    kv::test_support::TempDir dir;
    FakeBox box;
    RecordingEffects effects;
    // The downloader state the run shares with the transfer, such as the progress and the check
    // value.
    DownloaderLink downloader;
    ProductionLog log;
    RunOptions options;
    DownloadSettings settings;
    std::unique_ptr<DownloadRun> run;

    RunFixture() {
        // One-millisecond polling and mirroring make the worker's loops turn over quickly. A zero
        // finish pause lets a run end as soon as its last step is done.
        options.pollInterval = 1ms;
        options.finishPause = 0ms;
        options.mirrorInterval = 1ms;
        // A fixed clock makes the record's time and the default log name predictable. The default
        // name contains 20240303090507 (see AnEmptyLogFieldGetsTheDefaultFile).
        log.setClock([] { return kv::test_support::localTime(2024, 3, 3, 9, 5, 7); });
        // 2500 bytes make three BIN blocks of 1000, 1000 and 500. The transfer progress steps are
        // then 12, 24 and 30.
        settings.firmwareFile = dir.write("fw.bin", std::string(2500, 'x'));
        settings.configFile = dir.write("c.config", "7\n100000\n");
        settings.logFile = dir.path() + "/log.txt";
        // Used only by offline runs. 5000 is 0x1388, so the last data byte of the count request is
        // 0x88.
        settings.maxBurnCountText = "5000";
    }

    // Runs a whole download with the current settings and returns its report. EXPECT rather than
    // ASSERT lets a failed start still reach Wait, Stop and Report, so the caller's checks run.
    // Wait returns false only if the run outlives kHang.
    RunReport runToEnd() {
        run = std::make_unique<DownloadRun>(box.link, effects, downloader, log, options);
        const PdResult started = run->Start(settings);
        EXPECT_TRUE(started.ok()) << started.message;
        // A false result here means the run hung, not that it failed.
        EXPECT_TRUE(run->Wait(kHang));
        run->Stop();  // joins the mirror too
        return run->Report();
    }
    std::string logText() const { return kv::test_support::TempDir::read(settings.logFile); }
};

TEST_F(RunFixture, OnlineRunSendsInOrderAndShowsTheChannels) {
    // The first scripted status reply shows every channel at 50, so the run keeps polling. The
    // second holds the final states: 100 for channels 1 and 2, 102 for channel 3 and 101 for
    // channel 4.
    box.statusScript = {{50, 50, 50, 50, 50, 50, 50, 50}, {100, 100, 102, 101, 100, 100, 100, 100}};
    settings.encryption = true;
    settings.rollingCode = true;
    settings.rollingAddressText = "0x1F00";
    settings.rollingContentText = "102";
    const RunReport report = runToEnd();
    ASSERT_TRUE(report.result.ok()) << report.result.message;
    // result.ok() means every step of the run went through. The channel verdict is judged apart
    // from it, and channel 4's 101 fails it.
    EXPECT_TRUE(RunSucceeded(report) == false);  // channel 4 failed

    // firstIds lists the first item of each request in order. The options come between the config
    // byte and the work mode, 1 to 3 are the three block numbers, and there is one status query
    // per scripted reply.
    EXPECT_EQ(box.firstIds(), (std::vector<uint32_t>{ITEM_DEVICE_TYPE, ITEM_CONFIG_BYTE, ITEM_ENCRYPTION,
                                                     ITEM_TARGET_POWER, ITEM_ROLLING_CODE_ENABLE,
                                                     ITEM_ROLLING_CODE_ADDRESS, ITEM_WORK_MODE, 1, 2, 3,
                                                     ITEM_CHECK_VALUE, ITEM_START_DOWNLOAD, ITEM_CHANNEL_STATUS,
                                                     ITEM_CHANNEL_STATUS}));
    // Request 0 is the device type and request 1 the config byte, so index 2 is the encryption
    // option.
    EXPECT_EQ(box.requests[2].items[0].data[0], 1);  // encryption on
    // The settings leave the target power unset, so the run sends it as 0.
    EXPECT_EQ(box.requests[3].items[0].data[0], 0);  // power off
    // The rolling-code content goes in the address request as its second item, not in a request of
    // its own.
    EXPECT_EQ(box.requests[5].items[1].identifier, ITEM_ROLLING_CODE_CONTENT);
    // Index 3 holds the lowest byte of the four, as 0x88 of 5000 (0x1388) does in the offline
    // test.
    EXPECT_EQ(box.requests[5].items[1].data[3], 0x02);  // "102" read as hexadecimal
    EXPECT_EQ(box.requests[6].items[0].data[0], WORK_MODE_ONLINE);

    // The third field is -1 for the not-connected and failed channels, while a finished good
    // channel keeps 100.
    EXPECT_EQ(effects.lastDisplay(1), (ChannelDisplay{"成功", Lamp::Green, 100}));
    EXPECT_EQ(effects.lastDisplay(3), (ChannelDisplay{"未连接", Lamp::Grey, -1}));
    EXPECT_EQ(effects.lastDisplay(4), (ChannelDisplay{"失败", Lamp::Red, -1}));
    const auto events = effects.events();
    EXPECT_NE(std::find(events.begin(), events.end(), "channel 1 下载中 50"), events.end());
    // All channel displays are reset before the first request, so the first recorded event is
    // channel 1 shown as not downloaded at 0.
    EXPECT_EQ(events.front(), "channel 1 未下载 0");  // the reset comes first
    // The controls are locked once at the start and unlocked once at the end.
    EXPECT_EQ(effects.locks(), (std::vector<bool>{true, false}));
    // The check-value field shows the report's value in CheckValueText form, with the low byte
    // first.
    EXPECT_EQ(effects.checkValueText(), CheckValueText(report.checkValue));
    EXPECT_TRUE(effects.boxTexts().empty());  // online runs end without a message
    EXPECT_EQ(effects.overall().back(), 100);
    // The run flag is cleared here even though channel 4 failed. The failing-step tests expect it
    // still set after a step fails.
    EXPECT_FALSE(run->RunFlag());

    const std::string text = logText();
    // Every record line ends with a space before the CRLF.
    EXPECT_NE(text.find("模式：在线 \r\n"), std::string::npos);
    EXPECT_NE(text.find("通道03的下载结果:未连接 \r\n通道04的下载结果:失败 \r\n"), std::string::npos);
    EXPECT_TRUE(report.logged);
    // Eight channel lines are logged, one per status slot of the last reply.
    EXPECT_EQ(report.loggedChannelLines, 8);
}

// An offline run sends the maximum burn count as its last request, right after the check value. It
// sends no rolling-code address and ends with the done message at information severity.
TEST_F(RunFixture, OfflineRunSendsTheCountAfterTheTransferAndSaysDone) {
    settings.offline = true;
    const RunReport report = runToEnd();
    ASSERT_TRUE(report.result.ok()) << report.result.message;
    EXPECT_TRUE(RunSucceeded(report));
    const std::vector<uint32_t> ids = box.firstIds();
    EXPECT_EQ(ids.back(), ITEM_MAX_BURN_COUNT);
    EXPECT_EQ(ids[ids.size() - 2], ITEM_CHECK_VALUE);
    EXPECT_EQ(box.requests.back().items[0].data[3], 0x88);  // 5000 = 0x1388
    // Work mode sits at index 5, so five requests come before it. The rolling-code enable is still
    // sent, and only the address request is left out, as the next line checks.
    EXPECT_EQ(box.requests[5].items[0].data[0], WORK_MODE_OFFLINE);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), ITEM_ROLLING_CODE_ADDRESS), 0);
    EXPECT_EQ(effects.boxTexts(), std::vector<std::string>{text::kDownloadDone});
    EXPECT_EQ(effects.boxes()[0].severity, kv::Severity::Information);
    EXPECT_EQ(effects.overall().back(), 100);
    // The offline bar rescales the transfer steps 12, 24 and 30 by 100/30, giving 40, 80 and 100.
    for (int p : effects.overall()) EXPECT_TRUE(p == 0 || p == 40 || p == 80 || p == 100) << p;  // 12, 24, 30 scaled
    EXPECT_NE(logText().find("最大烧录次数：5000 \r\n"), std::string::npos);
}

// One failing step: what the box does wrong, the message, whether a record
// is written, and the last request the box saw.
struct FailingStep {
    const char* name;
    bool offline;
    // Changes the box before the run starts so that one step goes wrong.
    std::function<void(FakeBox&)> fault;
    PdFailure failure;
    const char* message;
    // Whether the run still writes its record to the production log.
    bool logged;
    uint32_t lastRequest;  // first item of the last request sent
};

class RunFailures : public RunFixture, public ::testing::WithParamInterface<FailingStep> {};

// Every failing step ends the same way. It shows exactly one message box, leaves the bar short of
// 100, unlocks the controls and keeps the run flag set.
TEST_P(RunFailures, EndWithTheirMessageAndNoFinishedBar) {
    const FailingStep& c = GetParam();
    settings.offline = c.offline;
    c.fault(box);
    const RunReport report = runToEnd();
    EXPECT_EQ(report.result.failure, c.failure) << report.result.message;
    EXPECT_EQ(effects.boxTexts(), std::vector<std::string>{c.message});
    EXPECT_EQ(report.logged, c.logged);
    // Start has already created the log file, so an empty file means no record was appended.
    EXPECT_EQ(logText().empty(), !c.logged);
    ASSERT_FALSE(box.requests.empty());
    EXPECT_EQ(box.firstIds().back(), c.lastRequest);
    EXPECT_FALSE(RunSucceeded(report));
    EXPECT_TRUE(run->RunFlag());  // only a good run clears it
    EXPECT_LT(effects.overall().back(), 100);
    EXPECT_EQ(effects.locks(), (std::vector<bool>{true, false}));
}

// The outer optional being set tells the fake box that the hook supplies the answer. The empty
// inner value means no bytes come back, so the request meets silence.
std::optional<std::optional<Bytes>> Silence() { return std::optional<Bytes>(); }

INSTANTIATE_TEST_SUITE_P(
    Run, RunFailures,
    ::testing::Values(
        FailingStep{"NotADownloader", false, [](FakeBox& b) { b.deviceType = 3; }, PdFailure::NotIdentified,
                    text::kConnectDownloader, false, ITEM_DEVICE_TYPE},
        FailingStep{"ConfigurationRefused", false, [](FakeBox& b) { b.refuse[ITEM_CONFIG_WORD] = 1; },
                    PdFailure::Configuration, text::kConfigFailed, false, ITEM_CONFIG_BYTE},
        FailingStep{"PortHungUpDuringTheOptions", false,
                    [](FakeBox& b) {
                        // Hangs up the link when the power request arrives but still lets the box
                        // answer normally. The run must notice the lost port before sending
                        // anything more, so the power request is the last one seen.
                        b.hook = [&b](const S_ProtocolFrameDef& r) -> std::optional<std::optional<Bytes>> {
                            if (!r.items.empty() && r.items[0].identifier == ITEM_TARGET_POWER) b.link.hangUp = true;
                            return std::nullopt;
                        };
                    },
                    PdFailure::LinkLost, text::kPortRemoved, false, ITEM_TARGET_POWER},
        FailingStep{"WorkModeRefused", false, [](FakeBox& b) { b.refuse[ITEM_WORK_MODE] = 1; }, PdFailure::WorkMode,
                    text::kWorkModeFailed, false, ITEM_WORK_MODE},
        FailingStep{"BlockRefused", false, [](FakeBox& b) { b.refuse[2] = 1; }, PdFailure::Transfer,
                    text::kTransferFailed, false, 2},
        FailingStep{"CheckValueRefused", true, [](FakeBox& b) { b.refuse[ITEM_CHECK_VALUE] = 2; },
                    PdFailure::Transfer, text::kTransferFailed, false, ITEM_CHECK_VALUE},
        FailingStep{"MaxBurnCountRefused", true, [](FakeBox& b) { b.refuse[ITEM_MAX_BURN_COUNT] = 2; },
                    PdFailure::MaxBurnCount, text::kMaxBurnFailed, false, ITEM_MAX_BURN_COUNT},
        FailingStep{"StartRefused", false, [](FakeBox& b) { b.refuse[ITEM_START_DOWNLOAD] = 1; },
                    PdFailure::StartRefused, text::kStartFailed, false, ITEM_START_DOWNLOAD},
        FailingStep{"StatusQuerySilent", false,
                    [](FakeBox& b) {
                        b.hook = [](const S_ProtocolFrameDef& r) -> std::optional<std::optional<Bytes>> {
                            // Only the status query is silenced, recognised as a read carrying
                            // STATUS_SLOTS items. Every earlier step succeeds, which is why the
                            // run is still logged.
                            if (r.command == kv::serial::CMD_READ && r.items.size() == STATUS_SLOTS) return Silence();
                            return std::nullopt;
                        };
                    },
                    PdFailure::StatusQuery, text::kQueryFailed, true, ITEM_CHANNEL_STATUS},
        FailingStep{"StatusQueryAllRefused", false, [](FakeBox& b) {
                        // Refusing every slot of the status query counts as a failed query, just
                        // as silence does.
                        for (int s = 0; s < STATUS_SLOTS; ++s) b.refuse[ITEM_CHANNEL_STATUS + s] = 1;
                    },
                    PdFailure::StatusQuery, text::kQueryFailed, true, ITEM_CHANNEL_STATUS}),
    [](const ::testing::TestParamInfo<FailingStep>& p) { return std::string(p.param.name); });

// The first two status queries get the scripted 50s, and the third is silent. The run must keep
// the bar where the answered queries left it and log a record without channel lines.
TEST_F(RunFixture, AFailedStatusQueryLogsTheRunWithoutChannels) {
    box.statusScript = {{50, 50, 50, 50, 50, 50, 50, 50}};
    int queries = 0;
    box.hook = [&](const S_ProtocolFrameDef& r) -> std::optional<std::optional<Bytes>> {
        // queries counts only status reads, so the third one and every one after it get no answer.
        if (r.command == kv::serial::CMD_READ && r.items.size() == STATUS_SLOTS && ++queries > 2) return Silence();
        return std::nullopt;
    };
    const RunReport report = runToEnd();
    EXPECT_EQ(report.result.failure, PdFailure::StatusQuery);
    EXPECT_EQ(effects.boxTexts(), std::vector<std::string>{text::kQueryFailed});
    // A failed query leaves no reply, so no channel line reaches the log.
    EXPECT_EQ(logText().find("通道"), std::string::npos);
    EXPECT_TRUE(report.logged);
    EXPECT_EQ(report.loggedChannelLines, 0);  // the window says so
    // 46 is the value the last answered query left, and the failed query does not move the bar.
    EXPECT_EQ(effects.overall().back(), 30 + 8 * 2);  // where the last good reply put it
}

// The box refuses encryption, target power and the rolling-code enable, yet the run treats these
// replies as sent and goes on.
TEST_F(RunFixture, OptionRepliesAreNotJudged) {
    box.refuse = {{ITEM_ENCRYPTION, 1}, {ITEM_TARGET_POWER, 1}, {ITEM_ROLLING_CODE_ENABLE, 1}};
    EXPECT_TRUE(runToEnd().result.ok());
}

// A box whose firmware lacks an option does not answer it: the run still sends
// the work mode and the firmware and ends as a good one.
TEST_F(RunFixture, AnOptionLeftUnansweredDoesNotStopTheRun) {
    settings.rollingCode = true;
    // Neither field has a 0x prefix, and the run accepts them as hexadecimal text.
    settings.rollingAddressText = "1F00";
    settings.rollingContentText = "0102";
    for (const uint32_t silent : {ITEM_ENCRYPTION, ITEM_TARGET_POWER, ITEM_ROLLING_CODE_ENABLE,
                                  ITEM_ROLLING_CODE_ADDRESS}) {
        // The same fixture serves each silenced option in turn. The recorded requests, the script
        // position and the effects are reset each round, and runToEnd builds a new run.
        box.requests.clear();
        box.statusIndex = 0;
        effects.clear();
        int unanswered = 0;
        box.hook = [&](const S_ProtocolFrameDef& r) -> std::optional<std::optional<Bytes>> {
            if (r.items.empty() || r.items[0].identifier != silent) return std::nullopt;
            ++unanswered;
            return Silence();
        };
        const RunReport report = runToEnd();
        EXPECT_TRUE(report.result.ok()) << silent << ": " << report.result.message;
        EXPECT_TRUE(RunSucceeded(report)) << silent;
        // The silenced option is sent once per transaction attempt and then given up. The run
        // carries on without it.
        EXPECT_EQ(unanswered, kv::serial::TRANSACTION_ATTEMPTS) << silent;
        const std::vector<uint32_t> ids = box.firstIds();
        const auto workMode = std::find(ids.begin(), ids.end(), ITEM_WORK_MODE);
        ASSERT_NE(workMode, ids.end()) << silent;
        // The first firmware block, number 1, comes right after the work mode, so no step is
        // skipped because an option went unanswered.
        EXPECT_EQ(*(workMode + 1), 1u) << silent;  // the first block follows
        EXPECT_NE(std::find(ids.begin(), ids.end(), ITEM_CHECK_VALUE), ids.end()) << silent;
        EXPECT_TRUE(effects.boxTexts().empty()) << silent;
    }
}

// A record that cannot be written at the end is told after the run's own
// message, and the run does not count as a good one.
TEST_F(RunFixture, ALostLogRecordIsToldAfterTheRunsMessage) {
    struct Case {
        const char* name;
        bool offline;
        bool statusSilent;
        std::vector<std::string> boxes;
    };
    // The log-write message names the path between a fixed head and tail. The run adds it after
    // whatever message the run would have shown anyway.
    const std::string lost = std::string(text::kLogWriteFailedHead) + Shown("/dev/full") + text::kLogWriteFailedTail;
    const std::vector<Case> cases = {
        {"online", false, false, {lost}},
        {"offline", true, false, {text::kDownloadDone, lost}},
        {"failed status query", false, true, {text::kQueryFailed, lost}},
    };
    // Opening this file succeeds, so Start passes. Only the final append fails.
    settings.logFile = "/dev/full";  // opens, but every write fails
    for (const Case& c : cases) {
        effects.clear();
        settings.offline = c.offline;
        // Status queries are silenced only in the case that asks for it. The other cases run to a
        // normal end.
        box.hook = [&c](const S_ProtocolFrameDef& r) -> std::optional<std::optional<Bytes>> {
            if (c.statusSilent && r.command == kv::serial::CMD_READ && r.items.size() == STATUS_SLOTS)
                return Silence();
            return std::nullopt;
        };
        const RunReport report = runToEnd();
        EXPECT_EQ(effects.boxTexts(), c.boxes) << c.name;
        // The record was lost, so the run is not counted as good even when all its steps
        // succeeded.
        EXPECT_FALSE(report.logged) << c.name;
        EXPECT_EQ(report.logWrite.failure, PdFailure::LogFile) << c.name;
        EXPECT_FALSE(RunSucceeded(report)) << c.name;
    }
}

TEST_F(RunFixture, AMalformedHexFileStopsTheRunBeforeAnythingIsSent) {
    const std::pair<std::string, int> files[] = {
        {":0100000011EE\n:0100010022DD\n", 2},  // a wrong checksum
        // Two 64 KiB segments on the same 16-bit addresses: the image would mix them.
        {":020000040000FA\n:0400000001020304F2\n:020000040001F9\n:0400020005060708E0\n:00000001FF\n", 4},
    };
    for (const auto& [content, line] : files) {
        // Clears the previous round's messages and requests so that box.requests.empty() checks
        // this file alone.
        effects.clear();
        box.requests.clear();
        settings.firmwareFile = dir.write("fw.hex", content);
        const RunReport report = runToEnd();
        EXPECT_EQ(report.result.failure, PdFailure::FirmwareFile);
        EXPECT_EQ(effects.boxTexts(), std::vector<std::string>{std::string(text::kBadHexRecord) +
                                                               settings.firmwareFile + " 第" + std::to_string(line) +
                                                               "行"});
        EXPECT_TRUE(box.requests.empty());
    }
}

// Start refuses before starting any thread. A closed port gives the open-port message, and a log
// file in a missing folder gives a LogFile failure. Neither sends a request nor touches a display.
TEST_F(RunFixture, StartChecksAndTheLogFileComeBeforeAnyThread) {
    box.link.open = false;
    run = std::make_unique<DownloadRun>(box.link, effects, downloader, log, options);
    EXPECT_EQ(run->Start(settings).message, text::kOpenPort);
    box.link.open = true;
    settings.logFile = dir.path() + "/missing/folder/log.txt";
    EXPECT_EQ(run->Start(settings).failure, PdFailure::LogFile);
    EXPECT_FALSE(run->Active());
    EXPECT_TRUE(box.requests.empty());
    EXPECT_TRUE(effects.events().empty());
}

// An empty log field makes the run create the default file in a Log folder under the current
// directory. Start writes the chosen path back into the settings, and the report's logPath matches
// it.
TEST_F(RunFixture, AnEmptyLogFieldGetsTheDefaultFile) {
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    settings.logFile.clear();
    const RunReport report = runToEnd();
    // The working folder is restored as soon as the run ends, so the checks below and later tests
    // see the original one.
    std::filesystem::current_path(before);
    EXPECT_EQ(settings.logFile, Shown(dir.path() + "/Log/Log(KV_PD)_20240303090507 .txt"));
    EXPECT_EQ(report.logPath, settings.logFile);
    EXPECT_NE(kv::test_support::TempDir::read(settings.logFile).find("模式：在线"), std::string::npos);
}

TEST_F(RunFixture, PollLimitEndsARunThatDoesNotFinish) {
    // Channel 1 stays at 50 forever, so only the 20 ms poll limit can end the run. It still writes
    // its record.
    box.statusScript = {{50, 100, 100, 100, 100, 100, 100, 100}};
    options.pollLimit = 20ms;
    const RunReport report = runToEnd();
    EXPECT_EQ(report.result.failure, PdFailure::PollTimeout);
    EXPECT_TRUE(report.logged);
    EXPECT_LT(effects.overall().back(), 100);
}

TEST_F(RunFixture, StopEndsAPollingRunAndJoins) {
    box.statusScript = {{50, 50, 50, 50, 50, 50, 50, 50}};
    // A 500 ms poll interval keeps the worker waiting between queries, and Stop has to end that
    // wait.
    options.pollInterval = 500ms;
    run = std::make_unique<DownloadRun>(box.link, effects, downloader, log, options);
    ASSERT_TRUE(run->Start(settings).ok());
    // Wait until the polling has begun, then abandon the run as a closing window would.
    for (int i = 0; i < 6000 && effects.lastDisplay(1).text != "下载中"; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(effects.lastDisplay(1).text, "下载中");
    // Stop cancels the run. A cancelled run shows no message and writes no record, but it still
    // unlocks the controls.
    run->Stop();
    EXPECT_FALSE(run->Active());
    EXPECT_EQ(run->Report().result.failure, PdFailure::Cancelled);
    EXPECT_TRUE(effects.boxTexts().empty());
    EXPECT_FALSE(run->Report().logged);
    EXPECT_EQ(effects.locks(), (std::vector<bool>{true, false}));
}

TEST_F(RunFixture, ASecondStartWhileRunningIsRefused) {
    box.statusScript = {{50, 50, 50, 50, 50, 50, 50, 50}};
    options.pollInterval = 500ms;
    run = std::make_unique<DownloadRun>(box.link, effects, downloader, log, options);
    ASSERT_TRUE(run->Start(settings).ok());
    // A second Start while the first run is active is refused, and the first run is left running
    // until Stop.
    EXPECT_EQ(run->Start(settings).failure, PdFailure::AlreadyRunning);
    run->Stop();
}

// JudgeChannels passes only when every reported state is 100 or 102 and at least one is 100. A
// reply that lacks channel 8, one with an unfinished 50, or one with an unknown 255 fails. So does
// an empty reply.
TEST(ChannelVerdicts, PassOnlyWhenSomeSucceededAndNoneFailed) {
    struct Case {
        std::vector<int> states;
        bool passed;
    };
    const std::vector<Case> cases = {
        {{100, 100, 102, 102, 102, 102, 102, 102}, true},
        {{100, 101, 102}, false},
        {{100, 255}, false},
        {{102, 102}, false},  // nothing succeeded
        {{}, false},
        {{100, 50}, false},   // unfinished
        {{100, 100, 100, 100, 100, 100, 100}, false},  // channel 8 never reported
    };
    for (const Case& c : cases)
        EXPECT_EQ(JudgeChannels(testing::ParsedReply(kv::serial::CMD_READ, testing::StatusItems(c.states))).passed(),
                  c.passed);
    // A channel whose item the box refused is not known to be good.
    auto items = testing::StatusItems({100, 100, 100, 100, 100, 100, 100, 100});
    // Status 1 marks the item as refused, so channel 1 counts as unknown even though its data says
    // 100.
    items[0].status = 1;
    EXPECT_FALSE(JudgeChannels(testing::ParsedReply(kv::serial::CMD_READ, items)).passed());
}

}  // namespace
}  // namespace kv::pd
