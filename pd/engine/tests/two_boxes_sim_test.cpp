// Two download runs at once in one process, each on its own simulated box
// through its own connection and record, both appending to one production
// log: each ends as its box says, each box gets its own firmware, and the log
// holds both records, each whole.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/serial/connection.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_values.h"
#include "pd/engine/pd_run.h"
#include "pd/engine/pd_texts.h"
#include "pd/engine/testing/pd_recording_effects.h"
#include "sim/pd/pd_box_model.h"
#include "sim/testing/sim_device.h"

namespace kv::pd {
namespace {

using namespace std::chrono_literals;
using kv::sim::PdBoxModel;
using kv::sim::PdBoxOptions;

// A hang detector for a loaded machine, not a time bound.
constexpr auto kHang = 120s;

PdBoxOptions boxWith(const std::string& channels) {
    PdBoxOptions o;
    std::string error;
    EXPECT_TRUE(kv::sim::parseChannelPlans(channels, o.channels, error)) << error;
    o.speed = 400.0;  // a quick climb: the run, not the box, is under test
    return o;
}

// One box and everything a run on it needs.
struct Station {
    Station(const std::string& channels, DownloadSettings s, ProductionLog& log, const RunOptions& options)
        : device(boxWith(channels)), settings(std::move(s)) {
        EXPECT_TRUE(port.Open(device.port()).ok());
        run = std::make_unique<DownloadRun>(port, effects, downloader, log, options);
    }
    kv::test_support::SimDevice<PdBoxModel> device;
    kv::serial::Connection port;
    DownloaderLink downloader;
    testing::RecordingEffects effects;
    DownloadSettings settings;
    std::unique_ptr<DownloadRun> run;
};

TEST(TwoBoxes, RunAtOnceEachWithItsOwnOutcomeAndWholeRecord) {
    kv::test_support::TempDir dir;
    const std::tm when = kv::test_support::localTime(2024, 5, 6, 7, 8, 9);
    ProductionLog log;
    log.setClock([when] { return when; });
    log.setCodeset("UTF-8");
    std::string logPath = dir.path() + "/line.txt";
    ASSERT_TRUE(log.ChooseLogFile(logPath).ok());

    RunOptions options;
    options.pollInterval = 20ms;
    options.finishPause = 0ms;
    options.mirrorInterval = 20ms;

    std::string online(2500, '\0'), offline(1200, '\0');
    for (size_t i = 0; i < online.size(); ++i) online[i] = char(i * 7 + 1);
    for (size_t i = 0; i < offline.size(); ++i) offline[i] = char(i * 13 + 5);
    DownloadSettings a;
    a.firmwareFile = dir.write("a.bin", online);
    a.configFile = dir.write("c.config", "7\n100000\n");
    a.logFile = logPath;
    DownloadSettings b = a;
    b.firmwareFile = dir.write("b.bin", offline);
    b.offline = true;
    b.maxBurnCountText = "5000";

    // Box A online with a failing and a missing channel; box B offline.
    Station first("ok,ok,fail@40,absent,ok,ok,ok,ok", a, log, options);
    Station second("ok", b, log, options);
    ASSERT_TRUE(first.run->Start(first.settings).ok());
    ASSERT_TRUE(second.run->Start(second.settings).ok());
    ASSERT_TRUE(first.run->Wait(kHang));
    ASSERT_TRUE(second.run->Wait(kHang));
    first.run->Stop();
    second.run->Stop();
    const RunReport ra = first.run->Report();
    const RunReport rb = second.run->Report();

    // A reached its end but did not pass (channel 3 failed); B succeeded.
    EXPECT_TRUE(ra.result.ok()) << ra.result.message;
    EXPECT_FALSE(RunSucceeded(ra));
    const ChannelVerdict verdict = JudgeChannels(ra.lastStatus);
    EXPECT_EQ(verdict.failed, 1);
    EXPECT_EQ(verdict.notConnected, 1);
    EXPECT_EQ(verdict.succeeded, 6);
    EXPECT_TRUE(rb.result.ok()) << rb.result.message;
    EXPECT_TRUE(RunSucceeded(rb));

    // Each box holds its own firmware and check value; neither record crossed over.
    const PdBoxModel::Stored sa = first.device.model().stored();
    const PdBoxModel::Stored sb = second.device.model().stored();
    EXPECT_EQ(std::string(sa.image.begin(), sa.image.begin() + long(online.size())), online);
    EXPECT_EQ(std::string(sb.image.begin(), sb.image.begin() + long(offline.size())), offline);
    ASSERT_TRUE(sa.checkValue && sb.checkValue);
    EXPECT_NE(*sa.checkValue, *sb.checkValue);
    EXPECT_EQ(ra.checkValue, *sa.checkValue);
    EXPECT_EQ(rb.checkValue, *sb.checkValue);
    EXPECT_EQ(sa.workMode, WORK_MODE_ONLINE);
    EXPECT_EQ(sb.workMode, WORK_MODE_OFFLINE);
    EXPECT_EQ(sb.maxBurnCount, 5000u);
    EXPECT_EQ(first.effects.boxTexts(), std::vector<std::string>{});
    EXPECT_EQ(second.effects.boxTexts(), std::vector<std::string>{text::kDownloadDone});

    // The log: both records, each whole, in either order.
    RunRecord recA;
    recA.channelResults = &ra.lastStatus;
    recA.firmwareFile = a.firmwareFile;
    recA.workMode = WORK_MODE_ONLINE;
    RunRecord recB;
    recB.firmwareFile = b.firmwareFile;
    recB.workMode = WORK_MODE_OFFLINE;
    recB.maxBurnCount = 5000;
    const std::string textA = FormatRunRecord(recA, when);
    const std::string textB = FormatRunRecord(recB, when);
    EXPECT_EQ(ChannelLineCount(recA), 8);
    const std::string written = kv::test_support::TempDir::read(logPath);
    EXPECT_TRUE(written == textA + textB || written == textB + textA) << written;
}

}  // namespace
}  // namespace kv::pd
