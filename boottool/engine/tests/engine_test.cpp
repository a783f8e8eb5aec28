// The engine over an in-memory link: connection, boot commands, file
// selection, device removal.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "boottool/engine/boot_engine.h"
#include "boottool/engine/boot_texts.h"
#include "boottool/engine/tests/fake_link.h"
#include "boottool/image/firmware_image.h"
#include "boottool/image/sample_hex.h"
#include "boottool/engine/testing/boot_recording_effects.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_values.h"

namespace kv::boot {
namespace {

namespace fs = std::filesystem;
using namespace testing;

using namespace kv::test_support;

constexpr const char* kDevice = "/dev/ttyFAKE0";

// Builds the frame a test expects: 0xAA, the code, one byte holding the data's length, the data,
// then 0x55. The length byte counts only the data, so frame(0xA3, {0x00}) gives AA A3 01 00 55.
// Frames in this file carry at most 244 data bytes: a 4-byte address plus 240.
Bytes frame(uint8_t code, const Bytes& data = {}) {
    Bytes f = {0xAA, code, static_cast<uint8_t>(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(0x55);
    return f;
}

// True when s ends with tail. The size test runs first, so compare never starts before the
// string's beginning. An empty tail always matches.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

using kv::test_support::TempDir;

// Fixture that every test uses. fx records statuses, boxes, enable states, focus and progress, and
// holds the window's controls. The engine owns the FakeLink, and `link` keeps a plain pointer to
// it for scripting and inspection. ScriptedChip builds the replies, and dir is the engine's
// working folder.
struct EngineTest : ::testing::Test {
    RecordingEffects fx;
    // Non-owning. SetUp moves the unique_ptr into the engine, so this pointer is valid only while
    // `engine` lives.
    FakeLink* link = nullptr;
    // Tests set its fields (id, flashCode, status, answerHandshake, replyCodeOverride) before the
    // connect or operation they affect, because the link's responder calls it for every frame
    // written.
    ScriptedChip chip;
    std::unique_ptr<BootEngine> engine;
    // Working folder for the engine. Files that tests write, and the log folder the engine
    // creates, both land here.
    TempDir dir;

    // Order matters here. The raw pointer is taken before ownership moves. The responder and clock
    // are set before the window starts, and InitMainWindow comes last so the start layout is
    // recorded into fx.
    void SetUp() override {
        auto owned = std::make_unique<FakeLink>();
        link = owned.get();
        // Each written frame is handed to chip(w), and the bytes it returns are what the engine
        // reads back. VerifyAndRunByButton wraps this to add extra bytes.
        link->setResponder([this](const Bytes& w) { return chip(w); });
        engine = std::make_unique<BootEngine>(fx, std::move(owned));
        // A fixed clock makes the header's date line exact: it reads "Date: 2024.03.05, Time:
        // 14.07.09".
        engine->setClock([] { return localTime(2024, 3, 5, 14, 7, 9); });
        engine->setWorkingFolder(dir.path());
        engine->InitMainWindow();
    }

    BootSession& s() { return engine->session(); }

    // Starts from the recorded controls, so fields not named here keep their values. Both paths
    // and the DTR box are always overwritten, which means omitted arguments clear them.
    void setControls(bool code, bool data, bool eeprom, const std::string& codePath = {},
                     const std::string& dataPath = {}, bool dtr = false) {
        WindowFields f = fx.controls();
        f.codeSelected = code;
        f.dataSelected = data;
        f.eepromSelected = eeprom;
        f.codePath = codePath;
        f.dataPath = dataPath;
        f.dtrOption = dtr;
        fx.setControls(f);
    }

    // Open as the window asks for it: the DTR box from the controls.
    ConnectRequest request(const std::string& device, int modelIndex, const std::string& baud) {
        // The DTR flag comes from the controls, so a test that wants the pulse calls setControls
        // with dtr set first.
        ConnectRequest r;
        r.device = device;
        r.modelIndex = modelIndex;
        r.baudText = baud;
        r.dtr = fx.controls().dtrOption;
        return r;
    }
    ConnectRequest request(const std::string& model, const std::string& baud) {
        // Looks the model name up with ModelIndex and always uses kDevice.
        return request(kDevice, ModelIndex(model), baud);
    }

    // Connects and waits for the connect worker; true when "Connect OK!".
    bool connect(const std::string& model, const std::string& baud) {
        // Stored so a test can read the failure and message after connect() returned false, as
        // RateThatCannotBeSetClosesThePort does.
        connected = engine->Connect(request(model, baud));
        // Success needs both an ok result and the Connected state.
        return connected.ok() && engine->connectState() == ConnectState::Connected;
    }
    OpResult connected;  // what the last connect() returned

    // The frames the link saw after `skip` frames.
    std::vector<Bytes> framesAfter(size_t skip) {
        // Every frame the link recorded since its last clearRecords. A test takes frames().size()
        // before an operation and passes it here to see only that operation's frames.
        std::vector<Bytes> all = link->frames();
        // std::min clamps skip to the frame count, so a count that is too large yields an empty
        // vector rather than a begin past end.
        return std::vector<Bytes>(all.begin() + static_cast<long>(std::min(skip, all.size())), all.end());
    }

    // Byte i is i*7+1 truncated to 8 bits (1, 8, 15, ...), so neighbouring blocks differ. Returns
    // the full path from dir.write.
    std::string writeBin(const std::string& name, size_t size) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 1);
        return dir.write(name, bytes);
    }
};

// ------------------------------------------------------------------ window start

TEST_F(EngineTest, WindowStartLayoutAndModelSelection) {
    // After InitMainWindow, the session's text and the last status pushed to the window are both
    // the select-config prompt.
    EXPECT_EQ(s().statusText(), text::kSelectConfig);
    EXPECT_EQ(fx.lastStatus(), text::kSelectConfig);
    // Before any connection, only Send Cmd and the code-file controls are enabled. Every control
    // that acts on a chip, and the data-file controls, are recorded as 0.
    for (int id : {ctl::Close, ctl::Download, ctl::Erase, ctl::RunApp, ctl::Verify, ctl::AutoDownload, ctl::DataFile,
                   ctl::DataPath})
        EXPECT_EQ(fx.enabled(id), 0) << id;
    for (int id : {ctl::SendCmd, ctl::CodeFile, ctl::CodePath}) EXPECT_EQ(fx.enabled(id), 1) << id;
    EXPECT_TRUE(fx.controls().codeSelected);
    EXPECT_FALSE(fx.controls().dataSelected);
    // No connect has run yet, so no chip has been counted.
    EXPECT_EQ(s().chipCount, 0);

    // KV611W after KV47A86x with the EEPROM box checked: cleared, disabled, enabled again.
    engine->ApplyModelSelection(fx.controls(), ModelIndex("KV47A86x"));
    setControls(true, false, true);
    engine->SetChoices(fx.controls());
    fx.clear();
    // Expected order for KV611W: the EEPROM box is disabled and unchecked, then enabled again. The
    // returned baud list has 115200 at the default index.
    const ModelSelection sel = engine->ApplyModelSelection(fx.controls(), ModelIndex("KV611W"));
    const auto enables = fx.enables();
    ASSERT_EQ(enables.size(), 2u);
    EXPECT_EQ(enables[0].id, ctl::EepromCheck);
    EXPECT_FALSE(enables[0].enabled);
    EXPECT_EQ(enables[1].id, ctl::EepromCheck);
    EXPECT_TRUE(enables[1].enabled);
    EXPECT_FALSE(fx.controls().eepromSelected);
    EXPECT_EQ(s().selectedModel(), "KV611W");
    EXPECT_EQ(sel.bauds[sel.defaultBaudIndex], "115200");

    fx.clear();
    engine->ApplyModelSelection(fx.controls(), ModelIndex("KV6110"));
    // For KV6110 the last recorded state of the EEPROM box is disabled.
    EXPECT_EQ(fx.enabled(ctl::EepromCheck), 0);

    // A path typed into the edit box since the last read survives a model change.
    WindowFields typed = fx.controls();
    typed.codePath = "/tmp/typed-by-hand.hex";
    fx.setControls(typed);
    // The model change must leave the typed codePath in the controls. The check is that it is not
    // replaced by an earlier read.
    engine->ApplyModelSelection(fx.controls(), ModelIndex("KV475x"));
    EXPECT_EQ(fx.controls().codePath, "/tmp/typed-by-hand.hex");
}

// ------------------------------------------------------------------ connection

TEST_F(EngineTest, ConnectWritesTheHeaderAndCountsChips) {
    // With the default controls DTR is off, so the header includes the power-on prompt before
    // "Connect OK!".
    ASSERT_TRUE(connect("KV6110", "115200"));
    const std::string header = std::string(text::kSelectConfig) + text::kSeparator +
                               "Date: 2024.03.05, Time: 14.07.09, Chip count: 1 \r\n"
                               "Uart config(baud,data,check,stop): 115200, 8bit, None, 1bit \r\n"
                               "0: Connecting ..............\r\n"
                               "    Please power on or reset the chip! \r\n"
                               "    Connect OK! \r\n";
    EXPECT_EQ(s().statusText(), header);
    EXPECT_EQ(fx.lastStatus(), header);
    for (int id : {ctl::Erase, ctl::Download, ctl::Verify, ctl::RunApp, ctl::AutoDownload, ctl::Close})
        EXPECT_EQ(fx.enabled(id), 1) << id;
    // Once connected, the model, Open, port and baud controls are locked, and the chip operations
    // are enabled.
    for (int id : {ctl::McuType, ctl::Open, ctl::PortList, ctl::BaudRate}) EXPECT_EQ(fx.enabled(id), 0) << id;
    EXPECT_EQ(s().portName(), "/dev/ttyFAKE0");
    EXPECT_EQ(s().bootFamily(), "KV6110");
    // KV6110 answering as KV6112 gives info address 0xFFEC and entry base 0x1000. Both values
    // reappear in the download's closing record.
    EXPECT_EQ(s().infoAddress.load(), 0xFFECu);
    EXPECT_EQ(s().entryBase.load(), 0x1000u);
    EXPECT_EQ(fx.enabled(ctl::SendCmd), 1);  // back on once the worker ended

    // Disconnect returns the engine to Idle and keeps the session, so each later connect raises
    // chipCount.
    engine->Disconnect();
    EXPECT_EQ(engine->connectState(), ConnectState::Idle);
    ASSERT_TRUE(connect("KV6110", "115200"));
    engine->Disconnect();
    ASSERT_TRUE(connect("KV6110", "115200"));
    // After three connections the count is 3. The status carries the date line with count 3 and
    // none with count 4.
    EXPECT_EQ(s().chipCount, 3);
    EXPECT_EQ(s().chipCountText, "Chip count: 3 \r\n");
    EXPECT_NE(s().statusText().find("Date: 2024.03.05, Time: 14.07.09, Chip count: 3 \r\n"), std::string::npos);
    EXPECT_EQ(s().statusText().find("Chip count: 4"), std::string::npos);
}

TEST_F(EngineTest, DateLineOutsideThisCenturyPrintsTheWholeYear) {
    // The year is printed in full both before 2000 and from 2100 on. The clock is swapped between
    // connections.
    engine->setClock([] { return localTime(1999, 12, 31, 23, 59, 58); });
    ASSERT_TRUE(connect("KV6110", "38400"));
    EXPECT_NE(s().statusText().find("Date: 1999.12.31, Time: 23.59.58, Chip count: 1 \r\n"), std::string::npos);
    engine->Disconnect();
    engine->setClock([] { return localTime(2100, 1, 2, 3, 4, 5); });
    ASSERT_TRUE(connect("KV6110", "38400"));
    EXPECT_NE(s().statusText().find("Date: 2100.01.02, Time: 03.04.05, "), std::string::npos);
}

TEST_F(EngineTest, RateSwitchByModelAndIdentification) {
    // KV6110 and KV3062P19 open at 38400 and send 0xA3 only when a faster rate is asked. KV611W
    // and KV475xA open at 115200 and send 0xAF, whose last four bytes are the new rate in
    // little-endian: 00 D0 07 00 is 0x7D000 = 512000, and 80 84 1E 00 is 0x1E8480 = 2000000.
    // KV475x and KV478xF stay at 115200 even when asked for 460800 or 230400.
    struct Case {
        const char* model;
        const char* baud;
        const char* id;
        std::vector<Bytes> switchFrames;
        std::vector<uint32_t> rates;  // the open, then every change of the open port's rate
    } cases[] = {
        {"KV6110", "115200", "KV6112_Boot_V1.0", {frame(0xA3, {0x00})}, {38400, 115200}},
        {"KV6110", "38400", "KV6112_Boot_V1.0", {}, {38400}},
        {"KV3062P19", "115200", "KV6110_Boot_V1.0", {frame(0xA3, {0x00})}, {38400, 115200}},
        {"KV611W", "512000", "KV611W_Boot_V1.0", {frame(0xAF, {0x05, 0x00, 0xD0, 0x07, 0x00})}, {115200, 512000}},
        {"KV611W", "115200", "KV611W_Boot_V1.0", {}, {115200}},
        {"KV475xA", "2000000", "KV475xA_Boot_V1.0", {frame(0xAF, {0x05, 0x80, 0x84, 0x1E, 0x00})}, {115200, 2000000}},
        {"KV475x", "460800", "KV475x_Boot_V1.0", {}, {115200}},
        {"KV478xF", "230400", "KV478x_Boot_V1.0", {}, {115200}},
    };
    // The rate changes on the open port: a reopen would raise DTR, and with
    // DTR on the chip's reset restart the chip that has just switched.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.baud);
        chip.id = c.id;
        // clearRecords resets frames, opens and rate changes for this case. closes is cumulative,
        // so it is captured before connecting and compared after.
        link->clearRecords();
        const int closes = link->closes;
        ASSERT_TRUE(connect(c.model, c.baud));
        std::vector<Bytes> frames = link->frames();
        ASSERT_FALSE(frames.empty());
        // Every connection's first frame is 0xA1 with no data. Only the rate switch, if any,
        // follows it during connect.
        EXPECT_EQ(frames[0], frame(0xA1));
        EXPECT_EQ(std::vector<Bytes>(frames.begin() + 1, frames.end()), c.switchFrames);
        // Exactly one open per case, with the same close count afterwards. The second rate is set
        // on the open port.
        ASSERT_EQ(link->opens.size(), 1u);
        std::vector<uint32_t> rates = {link->opens[0].baud};
        rates.insert(rates.end(), link->rateChanges.begin(), link->rateChanges.end());
        EXPECT_EQ(rates, c.rates);
        EXPECT_EQ(link->closes, closes);
        EXPECT_TRUE(link->IsOpen());
        engine->Disconnect();
    }
}

TEST_F(EngineTest, Kv475xBootLoaderTakesFlashCodeThree) {
    // The chip reports flash code 7, yet the session records 3 for this boot ID. The KV475x info
    // address is 0xFE04 and its entry base is 0x10000000.
    chip.id = "KV475x_Boot_V1.0";
    chip.flashCode = 7;
    ASSERT_TRUE(connect("KV475x", "460800"));
    EXPECT_EQ(s().flashSizeCode(), 3);
    EXPECT_EQ(s().infoAddress.load(), 0xFE04u);
    EXPECT_EQ(s().entryBase.load(), 0x10000000u);
}

TEST_F(EngineTest, WrongModelStopsWithPortOpen) {
    // A KV475x boot ID against the KV3062P19 model. Connect fails into Stopped with the mcu-type
    // box, and the port is left open, so Close stays on and Erase stays off.
    chip.id = "KV475x_Boot_V1.0";
    EXPECT_FALSE(connect("KV3062P19", "115200"));
    EXPECT_EQ(engine->connectState(), ConnectState::Stopped);
    EXPECT_TRUE(fx.hasBox(text::kCheckMcuType));
    EXPECT_TRUE(link->IsOpen());
    EXPECT_EQ(fx.enabled(ctl::Erase), 0);
    EXPECT_EQ(fx.enabled(ctl::Close), 1);
    EXPECT_EQ(s().statusText().find("Connect OK"), std::string::npos);
}

TEST_F(EngineTest, UnknownCommandToIdentifyJudgesTheEarlierFamily) {
    // Replying to the identify command with code 0xE7 leaves boot ID and family empty. "Unknown
    // Command" follows the connecting prompt, and the mcu-type box is shown.
    chip.replyCodeOverride = 0xE7;
    EXPECT_FALSE(connect("KV6110", "38400"));
    EXPECT_EQ(s().bootId(), "");
    EXPECT_EQ(s().bootFamily(), "");
    EXPECT_NE(s().statusText().find("0: Connecting ..............\r\n    Please power on or reset the chip! \r\n"
                                    "Unknown Command \r\n"),
              std::string::npos);
    EXPECT_TRUE(fx.hasBox(text::kCheckMcuType));
}

// Cases: an empty device asks for a port; model index 0 and out-of-range 99 ask for a chip; a link
// that fails to open shows the UART open failure. Each refusal shows exactly one box and leaves
// Open untouched.
TEST_F(EngineTest, OpenRefusals) {
    struct Case {
        const char* device;
        int modelIndex;
        bool failOpen;
        const char* message;
    } cases[] = {
        {"", 1, false, text::kSelectPort},
        {kDevice, 0, false, text::kSelectChip},
        {kDevice, 99, false, text::kSelectChip},
        {kDevice, 1, true, text::kUartOpenFail},
    };
    for (const Case& c : cases) {
        fx.clear();
        // Reset on every case, since only the last case sets it.
        link->failOpen = c.failOpen;
        EXPECT_FALSE(engine->StartConnection(request(c.device, c.modelIndex, "115200")));
        EXPECT_EQ(fx.boxTexts(), std::vector<std::string>{c.message});
        EXPECT_EQ(fx.enabled(ctl::Close), 0);
        EXPECT_EQ(fx.enabled(ctl::Open), -1);  // untouched
        EXPECT_FALSE(engine->busy());
        EXPECT_EQ(engine->connectState(), ConnectState::Idle);
    }
    // The header lines stay after a failed open; the refusals before it write nothing.
    EXPECT_EQ(s().chipCount, 1);
}

TEST_F(EngineTest, DtrPulseBeforeTheFirstHandshakeOfEachConnection) {
    // The DTR box is checked through the last setControls argument, so the request carries dtr =
    // true.
    setControls(true, false, false, {}, {}, true);
    ASSERT_TRUE(connect("KV6110", "38400"));
    // dtrAtWrite records the bytes written at each DTR change. Both changes happen at 0, and with
    // the pulse the power-on prompt is not printed.
    EXPECT_EQ(link->dtr, (std::vector<bool>{true, false}));
    EXPECT_EQ(link->dtrAtWrite, (std::vector<int>{0, 0}));  // before any byte was written
    EXPECT_EQ(s().statusText().find(text::kPowerOnOrReset), std::string::npos);
    engine->Disconnect();
    // Disconnect clears both DTR flags. The second connect, whose request still carries DTR from
    // the controls, pulses again and gives four entries.
    EXPECT_EQ(s().dtrOption.load(), 0);
    EXPECT_EQ(s().dtrPulseDone.load(), 0);
    ASSERT_TRUE(connect("KV6110", "38400"));
    EXPECT_EQ(link->dtr, (std::vector<bool>{true, false, true, false}));
}

TEST_F(EngineTest, CloseDuringTheHandshakeEndsTheWorker) {
    // The chip never answers the handshake, so the connect worker keeps writing until something
    // stops it.
    chip.answerHandshake = false;
    ASSERT_TRUE(engine->StartConnection(request("KV6110", "38400")));
    // The pause lets the worker write more than two bytes. While it runs, Send Cmd is off and the
    // state is Waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(engine->busy());  // still trying
    EXPECT_EQ(engine->connectState(), ConnectState::Waiting);
    EXPECT_GT(link->written().size(), 2u);
    EXPECT_EQ(fx.enabled(ctl::SendCmd), 0);
    // Disconnect returns only once the worker has ended. Right after it, busy() is false, the port
    // is closed, and the status ends with the disconnected text.
    engine->Disconnect();
    EXPECT_FALSE(engine->busy());
    EXPECT_FALSE(link->IsOpen());
    const std::string st = s().statusText();
    const std::string last = text::kDisconnected;
    ASSERT_GE(st.size(), last.size());
    EXPECT_EQ(st.substr(st.size() - last.size()), last);
    EXPECT_EQ(fx.enabled(ctl::Open), 1);
    EXPECT_EQ(fx.enabled(ctl::Close), 0);
    // Send Cmd comes back on with the worker ended, and no box is shown for a user-requested
    // close.
    EXPECT_EQ(fx.enabled(ctl::SendCmd), 1);
    EXPECT_TRUE(fx.boxes().empty());
}

// The caller's limits of the handshake: a time without an answer, a stop
// request. Either ends Connect with Cancelled and nothing shown; the port stays
// open for the caller's Close.
TEST_F(EngineTest, HandshakeEndsAtTheCallersLimits) {
    // No handshake answer in either case. One case ends by a 50 ms limit, the other by the stop
    // callback.
    chip.answerHandshake = false;
    int asked = 0;
    struct Case {
        int limitMs;
        bool withStop;
    } cases[] = {{50, false}, {0, true}};
    for (const Case& c : cases) {
        fx.clear();
        asked = 0;
        ConnectRequest r = request("KV6110", "38400");
        r.handshakeLimitMs = c.limitMs;
        // The stop callback returns true on its fifth call. asked == 5 then shows the engine made
        // no further call after seeing true.
        if (c.withStop) r.stop = [&asked] { return ++asked >= 5; };
        const auto t0 = std::chrono::steady_clock::now();
        const OpResult result = engine->Connect(r);
        // The 10 second bound catches a handshake that ignores both limits.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));  // hang detector
        EXPECT_EQ(result.failure, Failure::Cancelled);
        EXPECT_EQ(result.message, "");
        EXPECT_EQ(engine->connectState(), ConnectState::Stopped);
        EXPECT_FALSE(engine->chipAnswered());
        // Unlike the write and read failures below, these ends leave the port open, and Disconnect
        // closes it.
        EXPECT_TRUE(link->IsOpen());
        EXPECT_TRUE(fx.boxes().empty());
        if (c.withStop) {
            EXPECT_EQ(asked, 5);
        }
        engine->Disconnect();
    }
}

// A failed handshake write or read shows nothing; the result's message is
// what the user saw: nothing.
TEST_F(EngineTest, HandshakeEndsOnWriteFailureOrHangUp) {
    // Mapping of cases: a timed-out write is Cancelled, a Disconnected write or read is HungUp,
    // and a read Error is Port. In every case the port ends closed with no box.
    struct Case {
        int failWrite;
        int failRead;
        kv::port::Status status;
        Failure failure;
    } cases[] = {
        {1, 0, kv::port::Status::Timeout, Failure::Cancelled},
        {1, 0, kv::port::Status::Disconnected, Failure::HungUp},
        {0, 1, kv::port::Status::Disconnected, Failure::HungUp},
        {0, 1, kv::port::Status::Error, Failure::Port},
    };
    for (const Case& c : cases) {
        fx.clear();
        chip.answerHandshake = false;
        // The counters are reset so that failWriteAt or failReadAt of 1 hits the first write or
        // read of this connect.
        link->writeCount = link->readCount = 0;
        link->failWriteAt = c.failWrite;
        link->failReadAt = c.failRead;
        link->failStatus = c.status;
        const OpResult r = engine->Connect(request("KV6110", "38400"));
        EXPECT_EQ(engine->connectState(), ConnectState::Stopped);
        EXPECT_FALSE(link->IsOpen());
        EXPECT_TRUE(fx.boxes().empty());
        EXPECT_EQ(r.failure, c.failure);
        EXPECT_EQ(r.message, "");
        engine->Disconnect();
    }
}

TEST_F(EngineTest, RateThatCannotBeSetClosesThePort) {
    // KV611W at 512000 must change the rate after identification. With setBaud failing, the port
    // closes, the UART error box shows, and the result carries the same text.
    chip.id = "KV611W_Boot_V1.0";
    link->failSetBaud = true;
    EXPECT_FALSE(connect("KV611W", "512000"));
    EXPECT_EQ(engine->connectState(), ConnectState::Stopped);
    EXPECT_EQ(fx.boxTexts(), std::vector<std::string>{text::kUartError});
    EXPECT_EQ(connected.message, text::kUartError);
    EXPECT_FALSE(link->IsOpen());
}

TEST_F(EngineTest, FailedIdentificationClosesThePort) {
    link->failReadOfSize = 24;  // the identification's read
    link->failStatus = kv::port::Status::Timeout;
    EXPECT_FALSE(connect("KV6110", "38400"));
    EXPECT_EQ(engine->connectState(), ConnectState::Stopped);
    EXPECT_TRUE(fx.hasBox(text::kUartError));
    EXPECT_FALSE(link->IsOpen());
}

// ------------------------------------------------------------------ erase

TEST_F(EngineTest, EraseBySelection) {
    // Cases: code erase sends 0xD3. Data alone sends nothing and reports OK. An EEPROM erase sends
    // 0xA9 frames whose data is le32(0x0C00) then le32(0x0A00) for entrances 0x8A00 and 0x8BFC,
    // but only le32(0x0C00) for 0x8C00, and reports Unknown Response. Nothing selected sends
    // nothing, writes no status and shows the select box.
    chip.id = "KV611W_Boot_V1.0";
    struct Case {
        bool code, data, eeprom;
        const char* model;
        uint32_t dataEntrance;
        std::vector<Bytes> frames;
        std::string appended;
        bool done;
    } cases[] = {
        {true, false, false, "KV611W", 0, {frame(0xD3)}, "1: Erasing .................... OK! \r\n", true},
        {false, true, false, "KV611W", 0, {}, "1: Erasing .................... OK! \r\n", true},
        {false, false, true, "KV611W", 0x8A00,
         {frame(0xA9, {0x00, 0x0C, 0x00, 0x00}), frame(0xA9, {0x00, 0x0A, 0x00, 0x00})},
         "1: Erasing .................... Unknown Response! \r\n", true},
        {false, false, true, "KV611W", 0x8C00, {frame(0xA9, {0x00, 0x0C, 0x00, 0x00})},
         "1: Erasing .................... Unknown Response! \r\n", true},
        {true, false, true, "KV611W", 0x8BFC,
         {frame(0xD3), frame(0xA9, {0x00, 0x0C, 0x00, 0x00}), frame(0xA9, {0x00, 0x0A, 0x00, 0x00})},
         "1: Erasing .................... Unknown Response! \r\n", true},
        {false, false, false, "KV611W", 0, {}, "", false},
    };
    ASSERT_TRUE(connect("KV611W", "115200"));
    for (const Case& c : cases) {
        fx.clear();
        // Only the entrance is set on dataImage, with no file loaded, because the EEPROM erase
        // frames depend on it.
        s().dataImage.entrance = c.dataEntrance;
        setControls(c.code, c.data, c.eeprom);
        const size_t before = link->frames().size();
        const std::string status = s().statusText();
        const OpResult r = engine->EraseSelected(fx.controls());
        EXPECT_EQ(framesAfter(before), c.frames);
        EXPECT_EQ(s().statusText(), status + c.appended);
        EXPECT_EQ(r.ok(), c.done);
        if (c.done) {
            // After each erase, Erase, Run App and Verify are disabled.
            for (int id : {ctl::Erase, ctl::RunApp, ctl::Verify}) EXPECT_EQ(fx.enabled(id), 0) << id;
        } else {
            EXPECT_EQ(fx.boxTexts(), std::vector<std::string>{text::kSelectDataTypes});
        }
    }
}

TEST_F(EngineTest, EraseOfEepromWithoutRuleInterpretsAClearedReply) {
    // KV6110 has no EEPROM rule: the EEPROM erase sends no frame and still writes the Unknown
    // Response line.
    ASSERT_TRUE(connect("KV6110", "38400"));
    setControls(false, false, true);
    const size_t before = link->frames().size();
    engine->EraseSelected(fx.controls());
    EXPECT_TRUE(framesAfter(before).empty());
    EXPECT_TRUE(endsWith(s().statusText(), "1: Erasing .................... Unknown Response! \r\n"));
}

TEST_F(EngineTest, Kv47x860EepromEraseAndBlocks) {
    // The KV47x860 boot ID on KV47A86x uses info address 0x3FFEC, and its EEPROM erase goes as two
    // 0xD3 frames with data.
    chip.id = "KV47x860_Boot_V1.0";
    chip.flashCode = 5;
    ASSERT_TRUE(connect("KV47A86x", "115200"));
    EXPECT_EQ(s().infoAddress.load(), 0x3FFECu);
    setControls(false, false, true);
    size_t before = link->frames().size();
    engine->EraseSelected(fx.controls());
    EXPECT_EQ(framesAfter(before),
              (std::vector<Bytes>{frame(0xD3, {0x00, 0x00, 0x01, 0x10}), frame(0xD3, {0x00, 0x02, 0x01, 0x10})}));

    FirmwareImage& d = s().dataImage;
    d.entrance = 0x10000;
    d.size = 300;
    // Bytes hold i truncated to 8 bits, so buffer[240] is 240 and buffer[256..299] wrap to 0..43.
    for (uint32_t i = 0; i < d.size; ++i) d.buffer[i] = static_cast<uint8_t>(i);
    before = link->frames().size();
    // 300 bytes split into blocks of 240. The first is 240 bytes at 0x10000 in a 248-byte frame.
    // The second is 60 bytes at 0x10000 + 240 = 0x100F0, and its first data byte is buffer[240].
    ASSERT_TRUE(engine->SendEepromImage());
    const std::vector<Bytes> frames = framesAfter(before);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(Bytes(frames[0].begin() + 3, frames[0].begin() + 7), le32(0x10000));
    EXPECT_EQ(frames[0].size(), 240u + 8);
    EXPECT_EQ(Bytes(frames[1].begin() + 3, frames[1].begin() + 7), le32(0x100F0));
    EXPECT_EQ(frames[1].size(), 60u + 8);
    EXPECT_EQ(frames[1][7], 240);
}

TEST_F(EngineTest, Kv611wEepromWordsGoToTheClearedAddress) {
    // KV611W EEPROM goes in 4-byte frames with code 0xAA. Entrance 0x8A00 is sent as le32(0x0A00),
    // then le32(0x0A04), which is 0x8A00 with its 0x8000 bit cleared, plus the offset.
    chip.id = "KV611W_Boot_V1.0";
    ASSERT_TRUE(connect("KV611W", "115200"));
    FirmwareImage& d = s().dataImage;
    d.entrance = 0x8A00;
    d.size = 8;
    const uint8_t bytes[] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
    std::memcpy(d.buffer.get(), bytes, sizeof bytes);
    const size_t before = link->frames().size();
    ASSERT_TRUE(engine->SendEepromImage());
    EXPECT_EQ(framesAfter(before),
              (std::vector<Bytes>{frame(0xAA, {0x00, 0x0A, 0x00, 0x00, 0x11, 0x12, 0x13, 0x14}),
                                  frame(0xAA, {0x04, 0x0A, 0x00, 0x00, 0x15, 0x16, 0x17, 0x18})}));
}

TEST_F(EngineTest, EepromStepWithoutRuleSendsNothingAndSucceeds) {
    // KV6110 has no EEPROM rule, so a 64-byte data image sends nothing and the step still returns
    // true.
    ASSERT_TRUE(connect("KV6110", "38400"));
    s().dataImage.size = 64;
    const size_t before = link->frames().size();
    EXPECT_TRUE(engine->SendEepromImage());
    EXPECT_TRUE(framesAfter(before).empty());
}

// ------------------------------------------------------------------ download

TEST_F(EngineTest, DownloadOf500BytesGoesAsThreeBlocksAndTheRecord) {
    ASSERT_TRUE(connect("KV6110", "38400"));
    const std::string path = writeBin("fw.bin", 500);
    // SelectCodeFile loads the image and its CRC. setControls then puts the same path in the
    // controls, so DownloadSelected sees code selected with that path.
    ASSERT_TRUE(engine->SelectCodeFile(fx.controls(), path));
    setControls(true, false, false, path);
    fx.clear();
    const size_t before = link->frames().size();
    const OpResult downloaded = engine->DownloadSelected(fx.controls());
    EXPECT_TRUE(downloaded);
    EXPECT_TRUE(s().downloadFinished.load());

    const std::vector<Bytes> frames = framesAfter(before);
    // 500 bytes make blocks of 240, 240 and 20 at addresses 0, 240 and 480, followed by the
    // closing record.
    ASSERT_EQ(frames.size(), 4u);
    const uint32_t addr[] = {0, 240, 480};
    const uint32_t len[] = {240, 240, 20};
    const FirmwareImage& img = s().codeImage;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i][1], 0xD7);
        // The length byte counts the 4 address bytes plus the block's data: 244, 244 and 24.
        EXPECT_EQ(frames[i][2], len[i] + 4);
        EXPECT_EQ(Bytes(frames[i].begin() + 3, frames[i].begin() + 7), le32(addr[i]));
        EXPECT_EQ(Bytes(frames[i].begin() + 7, frames[i].end() - 1),
                  Bytes(img.buffer.get() + addr[i], img.buffer.get() + addr[i] + len[i]));
    }
    // Record layout, all little-endian: the info address, four fixed bytes, the entry base, the
    // image size and the CRC's low 16 bits, padded with two zeros.
    EXPECT_EQ(frames[3], frame(0xD7, cat({le32(0xFFEC), {0xEF, 0x77, 0xAA, 0x55}, le32(0x1000), le32(500),
                                           {static_cast<uint8_t>(img.crcValue),
                                            static_cast<uint8_t>(img.crcValue >> 8), 0, 0}})));
    // Progress counts 16-byte units: 240/16 = 15, 480/16 = 30, and 500/16 = 31 rounded down, which
    // is also the range's end.
    EXPECT_EQ(fx.progressRange(), (std::pair<int, int>{0, 31}));
    EXPECT_EQ(fx.progress(), (std::vector<int>{0, 15, 30, 31}));
    EXPECT_TRUE(endsWith(s().statusText(), "2: Downloading ............ Code OK!  \r\n")) << s().statusText();
    for (int id : {ctl::RunApp, ctl::Verify, ctl::Download, ctl::Erase}) EXPECT_EQ(fx.enabled(id), 1) << id;
    EXPECT_EQ(fx.focus(), ctl::PortList);
    // The CRC appears in the controls as four characters.
    EXPECT_EQ(fx.controls().codeCrcText.size(), 4u);
}

TEST_F(EngineTest, ClosingRecordOf4000ByteImageForKv6110) {
    // A session filled by hand with no file: 4000 bytes are 16 blocks of 240 (3840 bytes), then
    // one of 160, then the record.
    ASSERT_TRUE(connect("KV6110", "38400"));  // entrance 0 at the connection
    FirmwareImage& c = s().codeImage;
    c.entrance = 0;
    c.size = 4000;
    c.crcValue = 0x1234;
    const size_t before = link->frames().size();
    ASSERT_TRUE(engine->SendCodeImage());
    const std::vector<Bytes> frames = framesAfter(before);
    ASSERT_EQ(frames.size(), 18u);  // 16 full blocks, 160 bytes, the record
    // The length byte 0x14 is 20: EC FF 00 00 is the info address, four fixed bytes follow, then
    // 00 10 00 00 is the entry base, A0 0F 00 00 is 4000, and 34 12 00 00 is the CRC.
    EXPECT_EQ(frames.back(), (Bytes{0xAA, 0xD7, 0x14, 0xEC, 0xFF, 0x00, 0x00, 0xEF, 0x77, 0xAA, 0x55, 0x00, 0x10,
                                    0x00, 0x00, 0xA0, 0x0F, 0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0x55}));
}

TEST_F(EngineTest, DataAndEepromDownloadsReportTheirSteps) {
    // Sample hex of 16 bytes at 0x8A00. As data it goes as one frame; as EEPROM on KV611W it goes
    // as 16 / 4 = 4 word frames.
    chip.id = "KV611W_Boot_V1.0";
    ASSERT_TRUE(connect("KV611W", "115200"));
    const std::string hex = dir.write("ee.hex", MakeSampleHex(0x8A00, 16));
    struct Case {
        bool data, eeprom;
        const char* okText;
        size_t frames;
    } cases[] = {{true, false, "Data OK!  ", 1}, {false, true, "EEPROM OK!  ", 4}};
    for (const Case& c : cases) {
        // Set on every case so the download reloads the path as hex.
        s().dataFileExtension = "hex";
        setControls(false, c.data, c.eeprom, {}, hex);
        const size_t before = link->frames().size();
        const OpResult downloaded = engine->DownloadSelected(fx.controls());
        EXPECT_TRUE(downloaded);
        EXPECT_EQ(framesAfter(before).size(), c.frames);
        const std::string st = s().statusText();
        EXPECT_NE(st.find(std::string("2: Downloading ............ ") + c.okText + "\r\n"), std::string::npos);
    }
}

TEST_F(EngineTest, FailedBlockStopsTheDownload) {
    ASSERT_TRUE(connect("KV6110", "38400"));
    const std::string path = writeBin("fw.bin", 1000);
    ASSERT_TRUE(engine->SelectCodeFile(fx.controls(), path));
    setControls(true, false, false, path);
    fx.clear();
    // failReadAt counts reads from now, so +2 fails the reply to the second of the 1000-byte
    // image's blocks.
    link->failReadAt = link->readCount + 2;  // the second block's reply
    const OpResult downloaded = engine->DownloadSelected(fx.controls());
    EXPECT_EQ(downloaded.failure, Failure::Port);
    EXPECT_EQ(downloaded.message, text::kUartError);
    EXPECT_TRUE(fx.hasBox(text::kUartError));
    // A port failure in a block closes the link. Download stays off until the user reconnects,
    // while Erase stays on, and downloadFinished is still set.
    EXPECT_FALSE(link->IsOpen());
    EXPECT_TRUE(endsWith(s().statusText(), "2: Downloading ............ Code fail!  \r\n")) << s().statusText();
    EXPECT_EQ(fx.enabled(ctl::Download), 0);  // the user reconnects
    EXPECT_EQ(fx.enabled(ctl::Erase), 1);
    EXPECT_TRUE(s().downloadFinished.load());
}

TEST_F(EngineTest, DownloadRefusals) {
    // Nothing selected is refused with a box owned by the main window. A selected type without a
    // path is refused by the application. No frame is sent, and Download stays enabled.
    ASSERT_TRUE(connect("KV6110", "38400"));
    struct Case {
        bool code, data, eeprom;
        std::string codePath, dataPath;
        const char* message;
        BoxOwner owner;
    } cases[] = {
        {false, false, false, "", "", text::kSelectDataType, BoxOwner::MainWindow},
        {true, false, false, "", "", text::kSelectCodeFile, BoxOwner::Application},
        {false, true, false, "", "", text::kSelectDataFile, BoxOwner::Application},
        {false, false, true, "", "", text::kSelectEepromFile, BoxOwner::Application},
    };
    for (const Case& c : cases) {
        fx.clear();
        setControls(c.code, c.data, c.eeprom, c.codePath, c.dataPath);
        const size_t before = link->frames().size();
        const OpResult r = engine->DownloadSelected(fx.controls());
        ASSERT_EQ(fx.boxes().size(), 1u);
        EXPECT_EQ(fx.boxes()[0].text, c.message);
        EXPECT_EQ(fx.boxes()[0].owner, c.owner);
        EXPECT_EQ(fx.boxes()[0].severity, Severity::Error);
        EXPECT_EQ(r.failure, Failure::Refused);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(fx.enabled(ctl::Download), 1);
        EXPECT_TRUE(framesAfter(before).empty());
    }
}

TEST_F(EngineTest, DownloadReloadsATypedPathByItsOwnExtension) {
    ASSERT_TRUE(connect("KV6110", "38400"));
    // Typed by hand: no file was ever chosen, so no extension is stored.
    const std::string path = writeBin("typed.bin", 64);
    // Only the controls carry the path. DownloadSelected loads it as .bin from its name.
    setControls(true, false, false, path);
    const size_t before = link->frames().size();
    const OpResult downloaded = engine->DownloadSelected(fx.controls());
    EXPECT_TRUE(downloaded);
    const std::vector<Bytes> frames = framesAfter(before);
    ASSERT_EQ(frames.size(), 2u);
    // 64 bytes fit one block (64 + 8 = 72 bytes). The record's size field then starts at byte 15:
    // 3 header bytes, the address, four fixed bytes and the entry base.
    EXPECT_EQ(frames[0].size(), 64u + 8);
    EXPECT_EQ(Bytes(frames[1].begin() + 15, frames[1].begin() + 19), le32(64));  // size in the record
}

// Cases: a missing hex code file, an unsupported extension, a hex file with bad content, and a
// missing data file. Each fails with Failure::File before any frame is sent, and the fail line
// names the code or data step.
TEST_F(EngineTest, DownloadWhoseReloadFailsSendsNothing) {
    ASSERT_TRUE(connect("KV6110", "38400"));
    struct Case {
        std::string path;
        bool data;
        std::string message;
        const char* failText;
    } cases[] = {
        {dir.path() + "/missing.hex", false, "Error: file open failed!", "Code fail!  "},
        {dir.path() + "/notes.txt", false, text::kSelectHexBin, "Code fail!  "},
        {dir.path() + "/broken.hex", false, "hex format error，should start by“：” !", "Code fail!  "},
        {dir.path() + "/missing.hex", true, "Error: file open failed !", "Data fail！ "},
    };
    // Its content does not start with the character the hex reader requires, giving the format
    // error case.
    dir.write("broken.hex", "garbage\r\n");
    for (const Case& c : cases) {
        fx.clear();
        if (c.data) {
            setControls(false, true, false, {}, c.path);
        } else {
            setControls(true, false, false, c.path);
        }
        const size_t before = link->frames().size();
        const OpResult r = engine->DownloadSelected(fx.controls());
        EXPECT_FALSE(engine->busy());
        EXPECT_TRUE(framesAfter(before).empty());
        ASSERT_FALSE(fx.boxes().empty());
        EXPECT_EQ(fx.boxes()[0].text, c.message);
        EXPECT_TRUE(endsWith(s().statusText(), std::string("2: Downloading ............ ") + c.failText + "\r\n"));
        EXPECT_EQ(r.failure, Failure::File);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(fx.enabled(ctl::Download), 1);
    }
}

// Every model of the catalogue: the chip keeps the closing record's 16 bytes
// at infoAddress, and only a code image reaching into them is refused, only
// where the model's row or the family's rule gives the record its place.
// Models without a rule download whatever the address left over from an
// earlier connection (the rows run in one session, in this order).
TEST_F(EngineTest, CodeImagesBesideTheClosingRecordOfEveryModel) {
    // placed rows give the expected infoAddress. Unplaced rows keep whatever infoAddress the
    // previous row's connection left.
    struct Row {
        const char* model;
        const char* id;
        uint8_t flashCode;
        bool placed;
        uint32_t infoAddress;  // placed rows
    } rows[] = {
        {"KV6110", "KV6112_Boot_V1.0", 3, true, 0xFFEC},
        {"KV611W", "KV611W_Boot_V1.0", 3, true, 0xFFE4},
        {"KV475x", "KV475x_Boot_V1.0", 7, true, 0xFE04},
        {"KV475xA", "KV475xA_Boot_V1.0", 4, true, 0x1FFEC},
        {"KV475xD", "KV475xD_Boot_V1.0", 3, true, 0xFFE4},
        {"KV475xF", "KV475xF_Boot_V1.0", 3, true, 0xFFEC},
        {"KV478xF", "KV478x_Boot_V1.0", 3, true, 0x040001EC},
        {"KV47A86x", "KV47x860_Boot_V1.0", 5, true, 0x3FFEC},
        {"KV47A86x", "KV47A86x_Boot_V1.0", 5, false, 0},
        {"KV47M86x", "KV47x860_Boot_V1.0", 5, true, 0x3FFEC},
        {"KV47M86x", "KV47M86x_Boot_V1.0", 5, false, 0},
        {"KV47G86x", "KV47x860_Boot_V1.0", 4, true, 0x1FFEC},
        {"KV47G86x", "KV47G86x_Boot_V1.0", 4, false, 0},
        {"KV47G59x", "KV47x59x_Boot_V1.0", 3, true, 0x040001EC},
        {"KV47G59x", "KV47G59x_Boot_V1.0", 3, false, 0},
        {"KVB4756", "KVB4756_Boot_V1.0", 3, false, 0},
        {"KVE4756", "KVE4756_Boot_V1.0", 3, false, 0},
        {"KV3060P47", "KV475xA_Boot_V1.0", 3, true, 0xFFEC},
        {"KV3062P19", "KV6110_Boot_V1.0", 3, true, 0xFFEC},
        {"KV3064P19", "KV611W_Boot_V1.0", 3, true, 0xFFE4},
    };
    const std::string bin = writeBin("app.bin", 1024);  // a BIN file goes to address 0
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.model) + " as " + row.id);
        chip.id = row.id;
        chip.flashCode = row.flashCode;
        ASSERT_TRUE(connect(row.model, "115200"));
        // Read after connect. For an unplaced row this is the leftover address the comment above
        // describes.
        const uint32_t record = s().infoAddress.load();
        if (row.placed) {
            EXPECT_EQ(record, row.infoAddress);
        }
        struct Image {
            std::string path;
            uint32_t low, size;
        };
        // Beside the record; for a model without a rule these overlap the
        // leftover address and still download.
        auto hex = [&](uint32_t low, uint32_t size) {
            return Image{dir.write("c" + std::to_string(n++) + ".hex", MakeSampleHex(low, size)), low, size};
        };
        // With record 0xFFEC: a BIN of 1024 bytes at 0..0x3FF, a hex file at 0xFEEC..0xFFEB ending
        // one byte before the record, and one at 0xFFFC..0x100FB starting just after its 16 bytes.
        std::vector<Image> fits = {{bin, 0, 1024}, hex(record - 0x100, 0x100), hex(record + 16, 0x100)};
        // With record 0xFFEC: 0xFEF0..0xFFEF covers the record's first four bytes, and
        // 0xFFF8..0xFFFB its last four.
        std::vector<Image> overlaps = {hex(record - 0x100 + 4, 0x100), hex(record + 12, 4)};
        // For unplaced rows the overlapping images must download too, so they join fits and are
        // cleared before the refusal loop.
        if (!row.placed) fits.insert(fits.end(), overlaps.begin(), overlaps.end());
        for (const Image& image : fits) {
            SCOPED_TRACE(image.path);
            fx.clear();
            ASSERT_TRUE(engine->SelectCodeFile(fx.controls(), image.path));
            setControls(true, false, false, image.path);
            const OpResult downloaded = engine->DownloadSelected(fx.controls());
            EXPECT_TRUE(downloaded.ok()) << downloaded.message;
            EXPECT_TRUE(fx.boxes().empty());
        }
        if (!row.placed) overlaps.clear();
        for (const Image& image : overlaps) {
            SCOPED_TRACE(image.path);
            ASSERT_TRUE(engine->SelectCodeFile(fx.controls(), image.path));
            setControls(true, false, false, image.path);
            char expected[200];
            // Example for KV6110: "Code image 0x0000FFF8..0x0000FFFB overlaps the closing record
            // the chip stores at 0x0000FFEC..0x0000FFFB".
            std::snprintf(expected, sizeof expected,
                          "Code image 0x%08X..0x%08X overlaps the closing record the chip stores at 0x%08X..0x%08X",
                          image.low, image.low + image.size - 1, record, record + 15);
            // Manual and automatic downloads both refuse with the same text, leave the engine not
            // busy and send no frame.
            for (const bool automatic : {false, true}) {
                fx.clear();
                const size_t before = link->frames().size();
                const WindowFields f = fx.controls();
                const OpResult r = automatic ? engine->AutoDownload(f) : engine->DownloadSelected(f);
                EXPECT_FALSE(engine->busy());
                EXPECT_EQ(r.failure, Failure::File);
                EXPECT_EQ(r.message, expected);
                EXPECT_TRUE(framesAfter(before).empty());
                EXPECT_EQ(fx.boxTexts(), std::vector<std::string>{expected});
            }
        }
        // Each row connects afresh, and the session keeps the infoAddress for the next row.
        engine->Disconnect();
    }
}

// While an operation runs, every control that sends to the chip is held
// disabled (Close is not); afterwards each shows what the table set meanwhile.
TEST_F(EngineTest, ControlsThatSendAreHeldWhileAnOperationRuns) {
    ASSERT_TRUE(connect("KV6110", "38400"));
    const std::string path = writeBin("fw.bin", 1000);
    ASSERT_TRUE(engine->SelectCodeFile(fx.controls(), path));
    setControls(true, false, false, path);
    const std::vector<int> held = {ctl::Erase, ctl::Download, ctl::Verify, ctl::RunApp, ctl::AutoDownload,
                                   ctl::SendCmd, ctl::Close};
    std::mutex m;
    std::map<uint8_t, std::vector<int>> seen;  // command -> the states while it was written
    // Runs when a frame is written. It records the held controls' states under the frame's command
    // code, then answers as the chip would.
    link->setResponder([&](const Bytes& w) {
        // The size check guards the index. Frames with code 0x7E are not recorded.
        if (w.size() > 1 && w[1] != 0x7E) {
            std::vector<int> states;
            for (int id : held) states.push_back(fx.enabled(id));
            // Guards the map against writes from the thread that writes the frame.
            std::lock_guard<std::mutex> g(m);
            seen[w[1]] = states;
        }
        return chip(w);
    });
    auto after = [&] {
        std::vector<int> states;
        for (int id : held) states.push_back(fx.enabled(id));
        return states;
    };
    // While sending, every held control is 0 except Close, so the user can still disconnect.
    const std::vector<int> running = {0, 0, 0, 0, 0, 0, 1};
    ASSERT_TRUE(engine->EraseSelected(fx.controls()));
    EXPECT_EQ(seen[0xD3], running);
    // After the erase, the states set during it show: Download, Auto Download and Send Cmd on, and
    // Erase, Verify and Run App off.
    EXPECT_EQ(after(), (std::vector<int>{0, 1, 0, 0, 1, 1, 1}));  // Erase, Verify, Run App off
    ASSERT_TRUE(engine->DownloadSelected(fx.controls()));
    EXPECT_EQ(seen[0xD7], running);
    EXPECT_EQ(after(), (std::vector<int>{1, 1, 1, 1, 1, 1, 1}));
    ASSERT_TRUE(engine->VerifyImage(fx.controls()));
    EXPECT_EQ(seen[0xD8], running);
    EXPECT_EQ(after(), (std::vector<int>{1, 1, 1, 1, 1, 1, 1}));
}

TEST_F(EngineTest, ProgressRangeIsNotCutTo16Bits) {
    ASSERT_TRUE(connect("KV6110", "38400"));
    // 0x100000 bytes is 0x10000 = 65536 units of 16, one more than 16 bits can hold.
    s().codeImage.size = 0x100000;
    s().codeImage.entrance = 0;
    ASSERT_TRUE(engine->BootDownloadThread({true, false, false}));
    EXPECT_EQ(fx.progressRange(), (std::pair<int, int>{0, 0x10000}));
    // 4369 blocks × 15 units = 65535, and the last 16 bytes add one unit.
    EXPECT_EQ(fx.progress().back(), 0x10000);  // 4369 blocks of 15, one of 1
}

// ------------------------------------------------------------------ verify, run, auto

TEST_F(EngineTest, VerifyAndRunByButton) {
    ASSERT_TRUE(connect("KV6110", "38400"));
    fx.clear();
    EXPECT_TRUE(engine->VerifyImage(fx.controls()));
    EXPECT_TRUE(s().verifyPassed.load());
    EXPECT_EQ(fx.enabled(ctl::Verify), 1);
    // The verify reply is read with a 5000 ms timeout.
    EXPECT_EQ(link->readTimeouts.back(), 5000u);

    // The application greets right after the run reply.
    link->setResponder([this](const Bytes& w) {
        Bytes r = chip(w);
        if (w.size() >= 2 && w[1] == 0xE3) {
            // sizeof includes the NUL after "tail". The status ends at "Hello app", so bytes after
            // the first NUL do not appear.
            const char hello[] = "Hello app\0tail";
            r.insert(r.end(), hello, hello + sizeof hello);
        }
        return r;
    });
    EXPECT_TRUE(engine->RunApplication(fx.controls()));
    EXPECT_TRUE(endsWith(s().statusText(),
              "4: Running ................... OK! \r\n    App is running! \r\n"
              "(Please Reconnect if want to download again!)\r\n\r\nHello app"));
    // After a run the port stays open for the application's output. Open is off, Close and McuType
    // are on, Download is off, the timeout is 2000 ms and the DTR option is cleared.
    EXPECT_TRUE(link->IsOpen());
    EXPECT_EQ(fx.enabled(ctl::Open), 0);
    EXPECT_EQ(fx.enabled(ctl::Close), 1);
    EXPECT_EQ(fx.enabled(ctl::McuType), 1);
    EXPECT_EQ(fx.enabled(ctl::Download), 0);
    EXPECT_EQ(link->ReadTimeout(), 2000u);
    EXPECT_EQ(s().dtrOption.load(), 0);
}

TEST_F(EngineTest, RunErrorKeepsTheConnection) {
    // A nonzero status for the run command makes the run a chip failure. The connection stays
    // Connected with the port open.
    chip.status[0xE3] = 1;
    ASSERT_TRUE(connect("KV6110", "38400"));
    fx.clear();
    const OpResult r = engine->RunApplicationAuto();
    EXPECT_EQ(r.failure, Failure::Chip);
    EXPECT_EQ(r.message, text::kAppRunError);
    EXPECT_TRUE(link->IsOpen());
    EXPECT_EQ(engine->connectState(), ConnectState::Connected);
    EXPECT_TRUE(endsWith(s().statusText(), "4: Running ...................     App Run Error \r\n"));
    EXPECT_EQ(fx.enabled(ctl::Open), 0);
}

TEST_F(EngineTest, AutoDownloadRunsEverythingAndEndsTheConnection) {
    // 256 bytes are one block of 240 plus one of 16, so the sequence is erase, two blocks, record,
    // verify, run.
    ASSERT_TRUE(connect("KV6110", "38400"));
    const std::string path = writeBin("fw.bin", 256);
    ASSERT_TRUE(engine->SelectCodeFile(fx.controls(), path));
    setControls(true, false, false, path);
    engine->SetChoices(fx.controls());
    const size_t before = link->frames().size();
    EXPECT_TRUE(engine->AutoDownload(fx.controls()));
    std::vector<uint8_t> codes;
    for (const Bytes& f : framesAfter(before)) codes.push_back(f[1]);
    EXPECT_EQ(codes, (std::vector<uint8_t>{0xD3, 0xD7, 0xD7, 0xD7, 0xD8, 0xE3}));
    // A finished auto download closes the port, returns to Idle, sets cancelConnect and restores
    // the pre-connection controls.
    EXPECT_FALSE(link->IsOpen());
    EXPECT_EQ(engine->connectState(), ConnectState::Idle);
    EXPECT_EQ(s().cancelConnect.load(), 1);
    for (int id : {ctl::Open, ctl::McuType, ctl::PortList, ctl::BaudRate, ctl::DtrBox}) EXPECT_EQ(fx.enabled(id), 1);
    for (int id : {ctl::Close, ctl::Erase, ctl::Download, ctl::RunApp, ctl::Verify, ctl::AutoDownload})
        EXPECT_EQ(fx.enabled(id), 0) << id;
    const std::string st = s().statusText();
    EXPECT_NE(st.find("1: Erasing .................... OK! \r\n2: Downloading ............ Code OK!  \r\n"
                      "3: Verifying ................... OK! \r\n4: Running ................... OK! \r\n"),
              std::string::npos);
}

TEST_F(EngineTest, AutoDownloadStopsAfterAFailedVerify) {
    // Verify answers with status 0x06, which the status reports as Fail with a code length line.
    chip.status[0xD8] = 0x06;
    ASSERT_TRUE(connect("KV6110", "38400"));
    const std::string path = writeBin("fw.bin", 64);
    ASSERT_TRUE(engine->SelectCodeFile(fx.controls(), path));
    setControls(true, false, false, path);
    engine->SetChoices(fx.controls());
    const size_t before = link->frames().size();
    EXPECT_FALSE(engine->AutoDownload(fx.controls()));
    // The last frame is the verify, so no run is sent. The port stays open and Auto Download is
    // enabled again.
    EXPECT_EQ(framesAfter(before).back()[1], 0xD8);
    EXPECT_EQ(fx.enabled(ctl::AutoDownload), 1);
    EXPECT_TRUE(link->IsOpen());
    EXPECT_NE(s().statusText().find("3: Verifying ................... Fail! \r\nError,Code Length =0xffffffff !\r\n"),
              std::string::npos);
}

TEST_F(EngineTest, AutoDownloadRefusalsComeBeforeAnyTraffic) {
    ASSERT_TRUE(connect("KV6110", "38400"));
    // Code selected with an empty path: the refusal comes before any erase frame.
    setControls(true, false, false, "");
    engine->SetChoices(fx.controls());
    const size_t before = link->frames().size();
    EXPECT_FALSE(engine->AutoDownload(fx.controls()));
    EXPECT_EQ(fx.boxes().back().text, text::kSelectCodeFile);
    EXPECT_EQ(fx.boxes().back().owner, BoxOwner::Application);
    EXPECT_TRUE(framesAfter(before).empty());
}

// ------------------------------------------------------------------ file selection

TEST_F(EngineTest, CodeFileSelection) {
    const std::string hex = dir.write("fw.hex", MakeSampleHex(0x1000, 100));
    // Selecting a hex file loads it, puts the path in the controls and takes the entrance from the
    // file: 0x1000 here.
    EXPECT_TRUE(engine->SelectCodeFile(fx.controls(), hex));
    EXPECT_EQ(fx.controls().codePath, hex);
    EXPECT_EQ(s().codeImage.entrance, 0x1000u);
    char crc[8];
    // The expected CRC text is the CRC in at least four uppercase hex digits.
    std::snprintf(crc, sizeof crc, "%.4X", s().codeImage.crcValue);
    EXPECT_EQ(fx.controls().codeCrcText, crc);
    size_t logs = 0;
    // Counts files in dir/log whose names start with "Code_". rfind at 0 only matches at the
    // start.
    for (const auto& e : fs::directory_iterator(dir.path() + "/log")) logs += e.path().filename().string().rfind("Code_", 0) == 0;
    EXPECT_EQ(logs, 1u);

    // Extensions are compared case-sensitively against four spellings.
    fx.clear();
    const std::string odd = dir.write("fw.Hex", MakeSampleHex(0, 16));
    // "fw.Hex" is refused. The codeImage from fw.hex stays loaded, so its entrance is still
    // 0x1000.
    EXPECT_FALSE(engine->SelectCodeFile(fx.controls(), odd));
    ASSERT_EQ(fx.boxes().size(), 1u);
    EXPECT_EQ(fx.boxes()[0].text, text::kSelectHexBin);
    EXPECT_EQ(fx.boxes()[0].owner, BoxOwner::Application);
    EXPECT_EQ(fx.controls().codePath, odd);  // the rejected path shows
    EXPECT_EQ(s().codeImage.entrance, 0x1000u);

    // Cancelled dialog: nothing changes.
    fx.clear();
    // An empty path means the dialog was cancelled: no box, and the controls keep the refused
    // path.
    EXPECT_FALSE(engine->SelectCodeFile(fx.controls(), ""));
    EXPECT_TRUE(fx.boxes().empty());
    EXPECT_EQ(fx.controls().codePath, odd);
}

TEST_F(EngineTest, DataFileSelectionChecksTheEepromWindow) {
    // The KV611W window runs 0x8A00..0x8DFF. A start must lie in 0x8A00..0x8DFC, at most 1024
    // bytes are allowed, and the image must end by 0x8DFF. A refusal shows two boxes: the reason,
    // then the format error.
    engine->ApplyModelSelection(fx.controls(), ModelIndex("KV611W"));
    struct Case {
        uint32_t entrance;
        uint32_t size;
        std::vector<std::string> messages;
    } cases[] = {
        {0x8A00, 16, {}},
        {0x8DFC, 4, {}},
        {0x8E00, 16,
         {" EEPROM start address error，valid address ：0x8A00~0x8DFC  ！！！", text::kEepromFormatError}},
        {0x89FC, 8,
         {" EEPROM start address error，valid address ：0x8A00~0x8DFC  ！！！", text::kEepromFormatError}},
        {0x8A00, 1024, {}},
        {0x8A00, 1028, {" EEPROM size error，up to 1024 bytes ！！！", text::kEepromFormatError}},
        // A start inside the window is not enough: the image must end inside it.
        {0x8DFC, 8,
         {" EEPROM end address error，image 0x00008DFC~0x00008E03 passes the window end 0x00008DFF  ！！！",
          text::kEepromFormatError}},
        {0x8DFC, 1024,
         {" EEPROM end address error，image 0x00008DFC~0x000091FB passes the window end 0x00008DFF  ！！！",
          text::kEepromFormatError}},
    };
    int n = 0;
    for (const Case& c : cases) {
        fx.clear();
        // Each case uses its own file name so earlier files do not mix into the result.
        const std::string path = dir.write("d" + std::to_string(n++) + ".hex", MakeSampleHex(c.entrance, c.size));
        const bool ok = engine->SelectDataFile(fx.controls(), path).ok();
        EXPECT_EQ(ok, c.messages.empty()) << std::hex << c.entrance;
        EXPECT_EQ(fx.boxTexts(), c.messages) << std::hex << c.entrance;
        // The image is loaded even when refused, so dataImage shows the refused file's entrance.
        EXPECT_EQ(s().dataImage.entrance, c.entrance);  // loaded in either case
    }
    // Another model and no connected family: every data file passes.
    engine->ApplyModelSelection(fx.controls(), ModelIndex("KV6110"));
    fx.clear();
    // The KV6110 model has no window: 2048 bytes at 0x20000 pass.
    EXPECT_TRUE(engine->SelectDataFile(fx.controls(), dir.write("far.hex", MakeSampleHex(0x20000, 2048))));
    EXPECT_TRUE(fx.boxes().empty());

    fx.clear();
    // Data files accept hex only, so a .bin is refused with its own box.
    EXPECT_FALSE(engine->SelectDataFile(fx.controls(), dir.write("x.bin", "abcd")));
    EXPECT_EQ(fx.boxTexts(), std::vector<std::string>{text::kSelectHex});
}

TEST_F(EngineTest, Kv47x860FamilyWindowAppliesAfterConnection) {
    chip.id = "KV47x860_Boot_V1.0";
    // After connecting as KV47x860 on KV47G86x, data files are checked against that family's
    // window: 64 bytes at 0x10000 pass, and 0x10400 is refused.
    ASSERT_TRUE(connect("KV47G86x", "115200"));
    fx.clear();
    EXPECT_TRUE(engine->SelectDataFile(fx.controls(), dir.write("a.hex", MakeSampleHex(0x10000, 64))));
    EXPECT_FALSE(engine->SelectDataFile(fx.controls(), dir.write("b.hex", MakeSampleHex(0x10400, 64))));
    EXPECT_EQ(fx.boxTexts(),
              (std::vector<std::string>{" EEPROM start address error，valid address ：0x00010000~0x00010400  ！！！",
                                        text::kEepromFormatError}));
}

// A data file chosen before the connection could not be checked against the
// family's window: Download and Auto Download check it once the family is known.
TEST_F(EngineTest, EepromWindowIsCheckedAgainBeforeAnEepromDownload) {
    engine->ApplyModelSelection(fx.controls(), ModelIndex("KV47G86x"));
    const std::string path = dir.write("ee.hex", MakeSampleHex(0x103FC, 64));
    ASSERT_TRUE(engine->SelectDataFile(fx.controls(), path));  // no family yet: passes
    chip.id = "KV47x860_Boot_V1.0";
    ASSERT_TRUE(connect("KV47G86x", "115200"));
    setControls(false, false, true, {}, path);
    // 64 bytes from 0x103FC end at 0x103FC + 63 = 0x1043B, beyond the window's end 0x103FF.
    const std::string why = " EEPROM end address error，image 0x000103FC~0x0001043B passes the window end 0x000103FF  ！！！";
    for (const bool automatic : {false, true}) {
        fx.clear();
        const size_t before = link->frames().size();
        const WindowFields f = fx.controls();
        const OpResult r = automatic ? engine->AutoDownload(f) : engine->DownloadSelected(f);
        EXPECT_FALSE(engine->busy());
        EXPECT_EQ(r.failure, Failure::File);
        EXPECT_EQ(r.message, why);
        EXPECT_EQ(fx.boxTexts(), std::vector<std::string>{why});
        EXPECT_TRUE(framesAfter(before).empty());
        // Only the manual download writes the EEPROM fail line; both paths show the box and send
        // nothing.
        if (!automatic) {
            EXPECT_TRUE(endsWith(s().statusText(), "2: Downloading ............ EEPROM fail!  \r\n"));
        }
    }
    // As data (no EEPROM window) the same file goes.
    setControls(false, true, false, {}, path);
    // Sent as plain data, the file has no window check and downloads.
    const OpResult downloaded = engine->DownloadSelected(fx.controls());
    EXPECT_TRUE(downloaded.ok());
}

// ------------------------------------------------------------------ device change

TEST_F(EngineTest, RemovedConnectedPort) {
    // Each entry is a device name followed by " #" and a description. The connected device is
    // first.
    link->systemPorts = {"/dev/ttyFAKE0 #fake adapter", "/dev/ttyUSB3 #other"};
    ASSERT_TRUE(connect("KV6110", "38400"));
    EXPECT_TRUE(engine->ConnectedPortAmong(link->systemPorts));
    link->systemPorts = {"/dev/ttyUSB3 #other"};
    // With the device gone from the list the check is false, while the engine still wants the
    // connection.
    EXPECT_FALSE(engine->ConnectedPortAmong(link->systemPorts));
    EXPECT_TRUE(engine->connectionWanted());
    fx.clear();
    // Handling a removal shows the port-gone box, closes the port, drops the wish to connect,
    // replaces the whole status with "Disconnecting " and sets progress to 0.
    engine->OnConnectedPortRemoved();
    EXPECT_EQ(fx.boxTexts(), std::vector<std::string>{text::kPortGone});
    EXPECT_FALSE(link->IsOpen());
    EXPECT_FALSE(engine->connectionWanted());
    EXPECT_EQ(s().statusText(), "Disconnecting ");
    EXPECT_EQ(fx.lastStatus(), "Disconnecting ");
    EXPECT_EQ(fx.progress().back(), 0);
    for (int id : {ctl::McuType, ctl::Open, ctl::PortList, ctl::BaudRate, ctl::DtrBox}) EXPECT_EQ(fx.enabled(id), 1);
    for (int id : {ctl::Close, ctl::Erase, ctl::Download, ctl::RunApp, ctl::Verify, ctl::AutoDownload})
        EXPECT_EQ(fx.enabled(id), 0);
    // The controls return to the pre-connection layout, and the port list is marked fresh.
    EXPECT_EQ(s().portListFresh.load(), 1);
}

TEST_F(EngineTest, RemovedPortDuringTheHandshake) {
    chip.answerHandshake = false;
    ASSERT_TRUE(engine->StartConnection(request("KV6110", "38400")));
    // A removal during the handshake also ends the connect worker, as Disconnect does, and writes
    // the same status.
    engine->OnConnectedPortRemoved();
    EXPECT_FALSE(engine->busy());
    EXPECT_EQ(s().statusText(), "Disconnecting ");
}

}  // namespace
}  // namespace kv::boot
