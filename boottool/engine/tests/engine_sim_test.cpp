// The engine end to end: the real serial link over a pseudo-terminal, the
// simulated boot loader on the far side.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "sim/boot/boot_chip_model.h"
#include "boottool/engine/boot_engine.h"
#include "common/testing/temp_dir.h"
#include "boottool/engine/boot_texts.h"
#include "sim/harness/harness.h"
#include "boottool/image/sample_hex.h"
#include "sim/testing/sim_device.h"
#include "boottool/engine/testing/boot_recording_effects.h"

namespace kv::boot {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace kv::sim;

// Compares only the tail; a tail longer than s gives false instead of an out-of-range compare.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Elapsed milliseconds on the monotonic clock, used by the hang checks below.
long msSince(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// One simulated chip behind a pseudo-terminal and one engine talking to it.
class Bench {
public:
    // The constructor body runs after all members are built, so dir already exists when it becomes
    // the engine's working folder, and InitMainWindow runs last.
    explicit Bench(BootChipConfig cfg, HarnessOptions options = {}) : device(std::move(cfg), std::move(options)) {
        engine = std::make_unique<BootEngine>(fx);
        engine->setWorkingFolder(dir.path());
        engine->InitMainWindow();
    }
    // The engine is destroyed first, so its workers and port are gone before the harness's far
    // side stops.
    ~Bench() {
        engine.reset();
        harness->stop();
    }

    // The device is the tool side of the harness's pseudo-terminal, and the model is passed as its
    // catalogue index.
    ConnectRequest request(const std::string& model, const std::string& baud) const {
        ConnectRequest r;
        r.device = harness->toolPath();
        r.modelIndex = ModelIndex(model);
        r.baudText = baud;
        return r;
    }

    bool connect(const std::string& model, const std::string& baud) {
        return engine->Connect(request(model, baud)).ok() && engine->connectState() == ConnectState::Connected;
    }

    // Chooses a code HEX file and checks Code only.
    void chooseCode(uint32_t entrance, uint32_t size) {
        const std::string path = dir.write("code.hex", MakeSampleHex(entrance, size));
        ASSERT_TRUE(engine->SelectCodeFile(fx.controls(), path));
        // The fields are read again after the selection, so anything the engine wrote into the
        // controls is kept. Only the three check boxes change, and the same fields go both to fx
        // and to SetChoices.
        WindowFields f = fx.controls();
        f.codeSelected = true;
        f.dataSelected = f.eepromSelected = false;
        fx.setControls(f);
        engine->SetChoices(f);
    }
    void chooseEeprom(uint32_t entrance, uint32_t size) {
        const std::string path = dir.write("ee.hex", MakeSampleHex(entrance, size, 7));
        ASSERT_TRUE(engine->SelectDataFile(fx.controls(), path));
        WindowFields f = fx.controls();
        f.codeSelected = f.dataSelected = false;
        f.eepromSelected = true;
        fx.setControls(f);
        engine->SetChoices(f);
    }
    std::string status() { return engine->session().statusText(); }

    testing::RecordingEffects fx;
    kv::test_support::SimDevice<BootChipModel> device;
    BootChipModel* chip = &device.model();
    Harness* harness = &device.harness();
    std::unique_ptr<BootEngine> engine;
    kv::test_support::TempDir dir{"kv-engine-sim"};
    // Taken at construction, after device; tests assert it before using the bench.
    bool started = device.started();
};

BootChipConfig chipOf(const std::string& model) {
    BootChipConfig c;
    c.model = model;
    return c;
}

struct ModelCase {
    const char* model;
    const char* baud;  // not the model's default
};

class EveryModel : public ::testing::TestWithParam<ModelCase> {};

// Each model connects at a baud other than its default, over a paced line, and a single
// AutoDownload must erase, write, verify and run without showing any box.
TEST_P(EveryModel, AutoDownloadAtAChosenRate) {
    const ModelCase c = GetParam();
    HarnessOptions options;
    options.pace = true;
    Bench b(chipOf(c.model), options);
    ASSERT_TRUE(b.started);
    ASSERT_TRUE(b.connect(c.model, c.baud)) << b.status();
    const uint32_t entrance = 0x100;
    b.chooseCode(entrance, 600);
    const FirmwareImage& image = b.engine->session().codeImage;
    EXPECT_TRUE(b.engine->AutoDownload(b.fx.controls())) << b.status();

    EXPECT_TRUE(b.fx.boxes().empty()) << b.fx.boxTexts()[0];
    EXPECT_EQ(b.harness->rateMismatches(), 0);
    // The rate the chip must have used: the model's connect rate when its boot identity keeps the
    // rate; with A3 switching, 115200 if that was chosen and 38400 otherwise; else the chosen baud
    // itself. For example, an A3 model asked for 460800 is expected at 38400.
    const bool keepsRate = FindIdentityRule(b.engine->session().bootId()) != nullptr &&
                           FindIdentityRule(b.engine->session().bootId())->keepsRate;
    const std::string baud = c.baud;
    const uint32_t rate = keepsRate ? ConnectRate(c.model)
                          : FindProfile(c.model)->rateSwitch == RateSwitch::A3
                              ? (baud == "115200" ? 115200u : 38400u)
                              : BaudOfText(baud);
    const std::vector<uint32_t> rates = b.chip->rateHistory();
    // The test only requires that this rate appears somewhere in the chip's history, not that it
    // was the last one.
    EXPECT_NE(std::find(rates.begin(), rates.end(), rate), rates.end());

    // The closing-record values were computed at the connection, when no code
    // file was chosen yet (entrance 0).
    const InfoRecord expected = ComputeInfoRecordFor(c.model, b.engine->session().bootFamily(),
                                                     b.chip->flashSizeCode(), 0, InfoRecord{0, 0});
    const auto record = b.chip->closingRecord();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->infoAddress, expected.infoAddress);
    // The record's code address is the chosen entrance plus the base computed for entrance 0. For
    // KV6110 the catalogue table gives base 0x1000, so entrance 0x100 lands at 0x1100.
    EXPECT_EQ(record->codeAddress, entrance + expected.entryBase);
    EXPECT_EQ(record->size, image.size);
    EXPECT_EQ(record->crc, image.crcValue);
    EXPECT_EQ(b.chip->readFlash(entrance, image.size),
              std::vector<uint8_t>(image.buffer.get(), image.buffer.get() + image.size));
    EXPECT_EQ(b.chip->runs(), 1);
    // A successful run ends with the port closed and the status asking the user to reconnect.
    EXPECT_FALSE(b.engine->link().IsOpen());
    EXPECT_TRUE(endsWith(b.status(), "4: Running ................... OK! \r\n    App is running! \r\n"
                                     "(Please Reconnect if want to download again!)\r\n"))
        << b.status();
}

// Instances are named by model, so a failure shows which chip it was.
INSTANTIATE_TEST_SUITE_P(Models, EveryModel,
                         ::testing::Values(ModelCase{"KV6110", "38400"}, ModelCase{"KV611W", "512000"},
                                           ModelCase{"KV475x", "460800"}, ModelCase{"KV475xA", "230400"},
                                           ModelCase{"KV475xD", "1000000"}, ModelCase{"KV475xF", "2000000"},
                                           ModelCase{"KV478xF", "9600"}, ModelCase{"KV47A86x", "38400"},
                                           ModelCase{"KV47M86x", "230400"}, ModelCase{"KV47G86x", "460800"},
                                           ModelCase{"KV47G59x", "1000000"}, ModelCase{"KVB4756", "2000000"},
                                           ModelCase{"KVE4756", "9600"}, ModelCase{"KV3060P47", "230400"},
                                           ModelCase{"KV3062P19", "38400"}, ModelCase{"KV3064P19", "512000"}),
                         [](const ::testing::TestParamInfo<ModelCase>& i) { return std::string(i.param.model); });

TEST(EngineOverSim, EepromByWordsAndByBlocks) {
    struct Case {
        const char* model;
        uint32_t entrance;
        uint32_t size;
        bool words;  // 0xAA words to the address with bits 12-15 cleared, else 0xD7 blocks
    } cases[] = {
        {"KV611W", 0x8A00, 64, true},
        {"KV3064P19", 0x8C00, 256, true},
        {"KV47M86x", 0x10000, 300, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Bench b(chipOf(c.model));
        ASSERT_TRUE(b.connect(c.model, "115200"));
        b.chooseEeprom(c.entrance, c.size);
        // Erase runs before the download; its result is not checked here.
        b.engine->EraseSelected(b.fx.controls());
        EXPECT_TRUE(b.engine->DownloadSelected(b.fx.controls())) << b.status();
        EXPECT_TRUE(endsWith(b.status(), "2: Downloading ............ EEPROM OK!  \r\n")) << b.status();
        const FirmwareImage& d = b.engine->session().dataImage;
        const std::vector<uint8_t> expected(d.buffer.get(), d.buffer.get() + d.size);
        // Word writes go to EEPROM at the entrance with bits 12-15 cleared (0x8A00 to 0x0A00,
        // 0x8C00 to 0x0C00); block writes land in flash at the entrance itself.
        if (c.words) {
            EXPECT_EQ(b.chip->readEeprom(c.entrance & ~0xF000u, d.size), expected);
        } else {
            EXPECT_EQ(b.chip->readFlash(c.entrance, d.size), expected);
        }
        EXPECT_TRUE(b.fx.boxes().empty());
    }
}

// The chip's family does not admit the chosen model. The connection stops with the type box, the
// port stays open, and Erase stays disabled until Disconnect.
TEST(EngineOverSim, WrongModelIsRefused) {
    Bench b(chipOf("KV475xA"));
    EXPECT_FALSE(b.connect("KV475xD", "115200"));
    EXPECT_EQ(b.engine->connectState(), ConnectState::Stopped);
    EXPECT_EQ(b.fx.boxTexts(), std::vector<std::string>{text::kCheckMcuType});
    EXPECT_TRUE(b.engine->link().IsOpen());
    EXPECT_EQ(b.fx.enabled(ctl::Erase), 0);
    b.engine->Disconnect();
    EXPECT_TRUE(endsWith(b.status(), text::kDisconnected));
}

TEST(EngineOverSim, UnknownReplyCodes) {
    {
        BootChipConfig cfg = chipOf("KV6110");
        // replyCodes changes the byte the simulated chip answers to the keyed command. Here the
        // verify step reads it as an unknown response, nothing runs, and AutoDownload is enabled
        // again for a retry.
        cfg.replyCodes[0xD8] = 0x99;
        Bench b(cfg);
        ASSERT_TRUE(b.connect("KV6110", "115200"));
        b.chooseCode(0, 64);
        EXPECT_FALSE(b.engine->AutoDownload(b.fx.controls()));
        EXPECT_TRUE(endsWith(b.status(), "3: Verifying ................... Unknown Response! \r\n")) << b.status();
        EXPECT_EQ(b.chip->runs(), 0);
        EXPECT_EQ(b.fx.enabled(ctl::AutoDownload), 1);
    }
    {
        BootChipConfig cfg = chipOf("KV6110");
        // The same change on 0xA1 fails the connection itself, and the user sees the type check
        // box.
        cfg.replyCodes[0xA1] = 0xE7;
        Bench b(cfg);
        EXPECT_FALSE(b.connect("KV6110", "115200"));
        EXPECT_TRUE(endsWith(b.status(), "Unknown Command \r\n")) << b.status();
        EXPECT_EQ(b.fx.boxTexts(), std::vector<std::string>{text::kCheckMcuType});
    }
}

TEST(EngineOverSim, FailedVerifyStopsBeforeRun) {
    BootChipConfig cfg = chipOf("KV611W");
    // With crcCorrupt the verify fails, so the application never runs, and the port stays open for
    // another try.
    cfg.crcCorrupt = true;
    Bench b(cfg);
    ASSERT_TRUE(b.connect("KV611W", "512000"));
    b.chooseCode(0, 480);
    EXPECT_FALSE(b.engine->AutoDownload(b.fx.controls()));
    EXPECT_FALSE(b.engine->session().verifyPassed.load());
    EXPECT_TRUE(endsWith(b.status(), "3: Verifying ................... Fail! \r\n")) << b.status();
    EXPECT_EQ(b.chip->runs(), 0);
    EXPECT_EQ(b.fx.enabled(ctl::AutoDownload), 1);
    EXPECT_TRUE(b.engine->link().IsOpen());
}

// Two engines in one process, each with its own simulated chip, at the same
// time: nothing is shared between them. Each download lands on its own chip
// with its own CRC; a Close of one ends its download and leaves the other's
// untouched.
TEST(EngineOverSim, TwoEnginesSideBySide) {
    HarnessOptions paced;
    paced.pace = true;  // transfers take real line time, so that they overlap
    Bench a(chipOf("KV6110"), paced);
    Bench b(chipOf("KV611W"), paced);
    ASSERT_TRUE(a.started && b.started);
    auto connectAndChoose = [](Bench& x, const char* model, uint32_t entrance, uint32_t size) {
        EXPECT_TRUE(x.connect(model, "115200")) << x.status();
        x.chooseCode(entrance, size);
    };
    // Connecting and choosing also run on two threads at once. Sizes 3000 and 5000 give different
    // images, so the CRC check below can tell the chips apart.
    std::thread ta(connectAndChoose, std::ref(a), "KV6110", 0x100u, 3000u);
    std::thread tb(connectAndChoose, std::ref(b), "KV611W", 0x400u, 5000u);
    ta.join();
    tb.join();
    ASSERT_EQ(a.engine->connectState(), ConnectState::Connected);
    ASSERT_EQ(b.engine->connectState(), ConnectState::Connected);
    // Distinct CRCs let landed prove that each chip received its own engine's image.
    ASSERT_NE(a.engine->session().codeImage.crcValue, b.engine->session().codeImage.crcValue);

    auto landed = [](Bench& x, uint32_t entrance) {
        const FirmwareImage& image = x.engine->session().codeImage;
        const auto record = x.chip->closingRecord();
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->crc, image.crcValue);
        EXPECT_EQ(record->size, image.size);
        EXPECT_EQ(x.chip->readFlash(entrance, image.size),
                  std::vector<uint8_t>(image.buffer.get(), image.buffer.get() + image.size));
    };

    // Both at once, both complete.
    OpResult ra, rb;
    ta = std::thread([&] { ra = a.engine->DownloadSelected(a.fx.controls()); });
    tb = std::thread([&] { rb = b.engine->DownloadSelected(b.fx.controls()); });
    ta.join();
    tb.join();
    EXPECT_TRUE(ra) << ra.message << a.status();
    EXPECT_TRUE(rb) << rb.message << b.status();
    landed(a, 0x100);
    landed(b, 0x400);
    EXPECT_TRUE(a.fx.boxes().empty());
    EXPECT_TRUE(b.fx.boxes().empty());

    // Again, and b is closed in the middle of its transfer: a still completes.
    b.fx.clear();
    ta = std::thread([&] { ra = a.engine->DownloadSelected(a.fx.controls()); });
    tb = std::thread([&] { rb = b.engine->DownloadSelected(b.fx.controls()); });
    const auto t0 = Clock::now();
    while (b.fx.progress().size() < 3 && msSince(t0) < 10000) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    b.engine->CancelAndClose();
    ta.join();
    tb.join();
    EXPECT_TRUE(ra) << ra.message << a.status();
    landed(a, 0x100);
    EXPECT_FALSE(rb);
    // A transfer cut short by closing its port is reported as a port failure, and the status ends
    // with the Code failure line.
    EXPECT_EQ(rb.failure, Failure::Port);
    EXPECT_TRUE(endsWith(b.status(), "Code fail!  \r\n")) << b.status();
    EXPECT_TRUE(a.fx.boxes().empty());
    EXPECT_FALSE(b.engine->link().IsOpen());
    EXPECT_TRUE(a.engine->link().IsOpen());
}

TEST(EngineOverSim, CloseWhileWaitingForTheChip) {
    BootChipConfig cfg = chipOf("KV6110");
    // With this power-on policy the chip is still not answering after 300 ms of handshakes, as the
    // busy and handshake-count checks confirm. Disconnect must then end the workers within 5 s and
    // show no box.
    cfg.powerOn = {kv::sim::PowerOnPolicy::Kind::AfterHandshakes, 1000000000, 0};
    Bench b(cfg);
    ASSERT_TRUE(b.engine->StartConnection(b.request("KV6110", "115200")));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(b.engine->busy());
    EXPECT_GT(b.chip->handshakes(), 5);
    const auto t0 = Clock::now();
    b.engine->Disconnect();
    EXPECT_LT(msSince(t0), 5000);  // hang detector: the workers end with the closed port
    EXPECT_FALSE(b.engine->busy());
    EXPECT_FALSE(b.engine->link().IsOpen());
    EXPECT_TRUE(endsWith(b.status(), text::kDisconnected));
    EXPECT_TRUE(b.fx.boxes().empty());
}

// Faults at each exchange of a short run: 1 handshake, 2 identify, 3 erase,
// 4 block, 5 closing record, 6 verify, 7 run.
struct FaultCase {
    FaultPlan::Kind kind;
    int at;
    bool connected;
    bool started;            // the application was started
    const char* failedStep;  // the label after which no "OK! " may follow; nullptr: none failed
    bool portOpen;
};

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, NeverReportedAsSuccess) {
    const FaultCase c = GetParam();
    // The exchange numbers count one handshake. On a loaded machine the engine
    // may send a second before the first answer arrives, which moves every
    // later exchange by one: such a run is not the row's case and is run
    // again (a handshake fault itself is the row's case).
    for (int attempt = 1;; ++attempt) {
        HarnessOptions options;
        options.fault.kind = c.kind;
        options.fault.at = c.at;
        BootChipConfig cfg = chipOf("KV6110");
        cfg.banner = "";  // a started application stays silent: a lost run reply stays lost
        Bench b(cfg, options);
        const auto t0 = Clock::now();
        const bool connected = b.connect("KV6110", "38400");
        bool started = false;
        if (connected) {
            b.chooseCode(0, 200);
            started = b.engine->AutoDownload(b.fx.controls()).ok();
        }
        // A run that faulted at the third exchange or later and saw extra handshakes is retried;
        // the fifth attempt is judged whatever happened.
        if (c.at >= 2 && b.chip->handshakes() > 1 && attempt < 5) continue;
        EXPECT_EQ(connected, c.connected) << b.status();
        EXPECT_LT(msSince(t0), 12000);
        EXPECT_EQ(started, c.started) << b.status();
        EXPECT_EQ(b.engine->link().IsOpen(), c.portOpen);
        const std::string st = b.status();
        if (c.failedStep) {
            // Only the last occurrence of the failed step's label is checked: the four characters
            // after it must not be "OK! ".
            const size_t at = st.rfind(c.failedStep);
            if (at != std::string::npos) {
                EXPECT_NE(st.compare(at + std::strlen(c.failedStep), 4, "OK! "), 0) << st;
            }
            // A fault at exchange 7 hits the run command itself, so the chip's run count is
            // checked only for earlier faults.
            if (c.at < 7) {
                EXPECT_EQ(b.chip->runs(), 0);
            }
        }
        if (!connected) {
            EXPECT_EQ(st.find("Connect OK!"), std::string::npos);
        }
        break;
    }
}

using K = FaultPlan::Kind;
// Row fields, in order: fault kind, exchange number, expected connected, expected started, failed
// step label, expected port state. Drop and HangUp close the port. Garbage leaves it open wherever
// the reply is checked and fails (identify, verify, run).
INSTANTIATE_TEST_SUITE_P(
    ShortDownload, Faults,
    ::testing::Values(
        // A lost or garbled handshake answer is simply tried again.
        FaultCase{K::Drop, 1, true, true, nullptr, false}, FaultCase{K::Garbage, 1, true, true, nullptr, false},
        FaultCase{K::HangUp, 1, false, false, "0: Connecting ..............\r\n", false},
        FaultCase{K::Drop, 2, false, false, "0: Connecting ..............\r\n", false},
        FaultCase{K::HangUp, 2, false, false, "0: Connecting ..............\r\n", false},
        // A garbled identification fails the type check; the port stays open.
        FaultCase{K::Garbage, 2, false, false, "0: Connecting ..............\r\n", true},
        FaultCase{K::Drop, 3, true, false, "1: Erasing .................... ", false},
        FaultCase{K::HangUp, 3, true, false, "1: Erasing .................... ", false},
        // Block replies are not interpreted: a garbled one counts as accepted.
        FaultCase{K::Garbage, 4, true, true, nullptr, false},
        FaultCase{K::Drop, 4, true, false, "2: Downloading ............ Code ", false},
        FaultCase{K::HangUp, 4, true, false, "2: Downloading ............ Code ", false},
        FaultCase{K::Drop, 5, true, false, "2: Downloading ............ Code ", false},
        FaultCase{K::HangUp, 5, true, false, "2: Downloading ............ Code ", false},
        FaultCase{K::Drop, 6, true, false, "3: Verifying ................... ", false},
        FaultCase{K::HangUp, 6, true, false, "3: Verifying ................... ", false},
        // A garbled verify reply is not a pass.
        FaultCase{K::Garbage, 6, true, false, "3: Verifying ................... ", true},
        FaultCase{K::Drop, 7, true, false, "4: Running ................... ", false},
        FaultCase{K::HangUp, 7, true, false, "4: Running ................... ", false},
        FaultCase{K::Garbage, 7, true, false, "4: Running ................... ", true}),
    [](const ::testing::TestParamInfo<FaultCase>& i) {
        // Names read like DropAt3, so a failing row shows its fault and exchange.
        return std::string(kv::sim::faultKindName(i.param.kind)) + "At" + std::to_string(i.param.at);
    });

}  // namespace
}  // namespace kv::boot
