// The fault matrix: every fault the simulator injects (a lost reply, a reply
// held back past its limit, a corrupted byte, a garbage reply, a chip that
// falls silent, a line that hangs up) at every exchange of two runs against
// the simulated KV6110 boot loader:
//   - Download: connect at 115200 (handshake, 0xA1, 0xA3), then the Download
//     button with a three-block code image (3 x 240 bytes and the closing record);
//   - Auto: connect, then Auto Download (erase, the same blocks, verify, run).
// The exchanges of each run are counted in a clean run first. Every cell runs
// on its own pseudo-terminal; the cells run side by side, so the whole matrix
// costs about as long as its slowest cells.
//
// What each cell must show depends on which exchange the fault hit and on
// what the protocol can notice there; the table kExpected says it per
// exchange and fault, with the reasons. A subset of the Auto cells runs
// through kv-boottool as a child process, which must exit 1 on every failure.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim/boot/boot_chip_model.h"
#include "boottool/engine/boot_engine.h"
#include "boottool/engine/boot_texts.h"
#include "sim/harness/harness.h"
#include "tests/faults/matrix_support.h"
#include "sim/testing/sim_device.h"
#include "boottool/image/sample_hex.h"
#include "common/testing/temp_dir.h"
#include "boottool/engine/testing/boot_recording_effects.h"


namespace kv::boot {
namespace {

namespace fs = std::filesystem;
using namespace kv::sim;
using Kind = FaultPlan::Kind;
using namespace kv::fault_matrix;
using kv::port::Status;

constexpr const char* kModel = "KV6110";
constexpr const char* kBaud = "115200";
constexpr uint32_t kImageSize = 3 * 240;
// Every time bound below is a hang detector: the protocol's worst case for
// the cell plus this slack, room enough for a loaded 2-core machine running
// the cells side by side under the sanitizers (each kv-boottool cell also
// starts a process of its own). A bound that is hit means the run hung, not
// that the machine was slow.
constexpr long kSlackMs = 10000;
// The longest the connection phase may take when the chip answers the
// handshake: one read limit (identification or rate switch) and the slack.
// A cell whose connection has not ended by then is left waiting for the chip,
// and the user presses Close (a stray time-out would have ended it by then).
constexpr int kConnectWaitMs = static_cast<int>(kDefaultReadLimitMs + kSlackMs);

// ---------------------------------------------------------------- the table

enum class RunKind { Download, Auto };
const char* runName(RunKind r) { return r == RunKind::Download ? "download" : "auto"; }

// What an exchange of these runs is.
enum class Role { None, Handshake, Identify, RateSwitch, Erase, Block, Record, Verify, Run };

enum class Outcome {
    Success,       // the run completes; the chip holds the image (and runs it after Auto)
    LinkError,     // " Uart communication  error..." once, port closed, the step not reported OK
    TypeMismatch,  // "Error: Please check MCU Type！", no connection, port left open
    VerifyFails,   // the verify step reports no OK, Auto stops before Run, port open
    RunFails,      // the run step reports no OK, port open
    KeepsWaiting,  // the connect worker goes on with the handshake until Close
    EndsQuietly,   // the connect worker ends without a message (a failed handshake shows nothing), port closed
};

const char* outcomeName(Outcome o) {
    switch (o) {
        case Outcome::Success: return "success";
        case Outcome::LinkError: return "link error";
        case Outcome::TypeMismatch: return "type mismatch";
        case Outcome::VerifyFails: return "verify fails";
        case Outcome::RunFails: return "run fails";
        case Outcome::KeepsWaiting: return "keeps waiting";
        case Outcome::EndsQuietly: return "ends quietly";
    }
    return "?";
}

struct RoleRow {
    Role role;
    const char* name;
    uint32_t readLimitMs;  // the engine's limit for this exchange's reply
    // In the order of kKinds: Drop, Delay, Corrupt, Garbage, Silent, HangUp.
    Outcome outcome[6];
};

using O = Outcome;
// Why each cell is what it is:
// - A lost, late or never-sent reply runs the read into its limit; a hang-up
//   ends it at once. Either way the engine reports the link error and closes
//   the port. The handshake is the exception: a lost, late or garbled answer
//   is simply asked for again (every few ms), and a chip that stays silent
//   keeps the worker waiting, as a chip not yet powered would; a hang-up
//   there ends the worker without a message (the removed adapter is the
//   device change's to report).
// - Corrupt inverts reply byte 3 (the status; the first character of the
//   identification string). Garbage replaces the reply by bytes that hold no
//   frame start or end. The engine reads replies by length and looks at their
//   code and status only where the protocol gives them a meaning:
//   * identification: the string names another family (or the reply code is
//     unknown and the family stays empty), so the type check refuses the chip;
//   * rate switch, erase, blocks and the closing record: replies are not
//     interpreted (an erase reply still carries code 0xD3, or is reported as
//     "Unknown Response!"); the chip did get the request, so the run goes on
//     and the download completes: the chip's flash and, in Auto, the verify
//     and the started application prove it;
//   * verify: status 0xFF (Fail!, Code Length) or an unknown code: no pass,
//     Auto Download stops before Run;
//   * run: status 0xFF ("App Run Error") or an unknown code: not reported as
//     started (the chip did start; the reply that said so was lost).
constexpr RoleRow kExpected[] = {
    {Role::Handshake, "handshake 7E 7E", 6,
     {O::Success, O::Success, O::Success, O::Success, O::KeepsWaiting, O::EndsQuietly}},
    {Role::Identify, "identify 0xA1", 2000,
     {O::LinkError, O::LinkError, O::TypeMismatch, O::TypeMismatch, O::LinkError, O::LinkError}},
    {Role::RateSwitch, "rate switch 0xA3", 2000,
     {O::LinkError, O::LinkError, O::Success, O::Success, O::LinkError, O::LinkError}},
    {Role::Erase, "erase 0xD3", 2000,
     {O::LinkError, O::LinkError, O::Success, O::Success, O::LinkError, O::LinkError}},
    {Role::Block, "block 0xD7", 2000,
     {O::LinkError, O::LinkError, O::Success, O::Success, O::LinkError, O::LinkError}},
    {Role::Record, "closing record 0xD7", 2000,
     {O::LinkError, O::LinkError, O::Success, O::Success, O::LinkError, O::LinkError}},
    {Role::Verify, "verify 0xD8", 5000,
     {O::LinkError, O::LinkError, O::VerifyFails, O::VerifyFails, O::LinkError, O::LinkError}},
    {Role::Run, "run 0xE3", 2000,
     {O::LinkError, O::LinkError, O::RunFails, O::RunFails, O::LinkError, O::LinkError}},
};

const RoleRow* rowOf(Role r) { return kv::fault_matrix::rowOf(kExpected, r); }

const char* roleName(Role r) { return kv::fault_matrix::roleName(kExpected, r, "no exchange (fault not reached)"); }

Outcome expectedOutcome(Role r, Kind k) {
    return kv::fault_matrix::expectedOutcome(kExpected, r, k, Outcome::Success);
}

// A reply held back this much is past the limit of any exchange. Not only of
// the planned one: how many handshakes a run needs depends on the machine's
// speed, so exchange k of a cell may be another step than in the clean run
// (a reply held back past 2000 ms that met the verify's 5000 ms would be a
// success where the table expects a link error).
int delayPastLimit() {
    uint32_t longest = kDefaultReadLimitMs;
    for (const RoleRow& row : kExpected) longest = std::max(longest, row.readLimitMs);
    return static_cast<int>(longest) + 600;
}

// What the chip took exchange k (from 1) to be: the handshakes come first
// (every one the chip answered counts, even if its answer was then lost),
// then the frames in order.
Role roleOfExchange(int k, int answeredHandshakes, const std::vector<kv::sim::BootCommandRecord>& commands) {
    if (k <= answeredHandshakes) return Role::Handshake;
    const size_t i = static_cast<size_t>(k - answeredHandshakes - 1);
    if (i >= commands.size()) return Role::None;
    const kv::sim::BootCommandRecord& c = commands[i];
    switch (c.code) {
        case kCmdIdentify: return Role::Identify;
        case kCmdRate115200: return Role::RateSwitch;
        case kCmdErase: return Role::Erase;
        case kCmdWriteBlock: {
            static constexpr uint8_t kRecordMark[] = {0xEF, 0x77, 0xAA, 0x55};
            const bool record = c.data.size() == 20 && std::equal(std::begin(kRecordMark), std::end(kRecordMark),
                                                                  c.data.begin() + 4);
            return record ? Role::Record : Role::Block;
        }
        case kCmdVerify: return Role::Verify;
        case kCmdRun: return Role::Run;
        default: return Role::None;
    }
}

// ---------------------------------------------------------------- one cell

// The code image every cell downloads, as a file and as the bytes it loads to.
struct CodeFile {
    std::string dir;
    std::string path;
    std::vector<uint8_t> bytes;
    uint16_t crc = 0;
};

const CodeFile& codeFile() {
    // The folder (the file, the cells' image logs) goes when the tests end.
    static const kv::test_support::TempDir folder("kv-fault-matrix");
    static const CodeFile file = [] {
        CodeFile f;
        f.dir = folder.path();
        f.path = folder.write("code.hex", MakeSampleHex(0, kImageSize));
        f.bytes = SampleBytes(kImageSize);
        f.crc = ImageCrc(f.bytes.data(), f.bytes.size());
        return f;
    }();
    return file;
}

struct Cell {
    RunKind run = RunKind::Download;
    FaultPlan fault;
    Role planned = Role::None;  // what exchange k was in the clean run
    bool viaCli = false;
};

std::string cellName(const Cell& c) {
    std::ostringstream s;
    s << (c.viaCli ? "kv-boottool " : "") << runName(c.run) << " " << kv::sim::faultKindName(c.fault.kind) << "@"
      << c.fault.at;
    if (c.fault.kind == Kind::Delay) s << ":" << c.fault.delayMs;
    s << " (" << roleName(c.planned) << ")";
    return s.str();
}

// ms: the run, from Open to its end.
struct CellResult : CellResultBase<Cell, Role> {
    int exchanges = 0;       // replies the chip produced
    bool finished = false;   // the run's own result: download completed / application started
    ConnectState state = ConnectState::Idle;
    Status lastStatus = Status::Ok;
    std::string status;       // the status pane; kv-boottool's standard output
    long closeMs = -1;        // Close of a connection left waiting
    int chipRuns = 0;
    bool chipIdentified = false;  // the chip saw the identification request
    bool flashHoldsImage = false;
    bool recordMatches = false;
    int autoButton = -1;      // the last state of Auto Download (1011)
};

// The chip every cell talks to: KV6110, the handshake answered at once, a
// started application that stays silent (so that a lost run reply stays lost).
BootChipConfig chipConfig() {
    BootChipConfig cfg;
    cfg.model = kModel;
    cfg.banner = "";
    return cfg;
}

void inspectChip(CellResult& r, const Harness& harness, const BootChipModel& chip) {
    r.exchanges = harness.exchanges();
    const auto commands = chip.commands();
    const int handshakes = chip.answeredHandshakes();
    if (r.cell.fault.kind != Kind::None && r.cell.fault.at <= r.exchanges)
        r.role = roleOfExchange(r.cell.fault.at, handshakes, commands);
    for (int k = 1; k <= r.exchanges; ++k) r.roles.push_back(roleOfExchange(k, handshakes, commands));
    r.chipRuns = chip.runs();
    for (const auto& c : commands) r.chipIdentified = r.chipIdentified || c.code == kCmdIdentify;
    const CodeFile& f = codeFile();
    r.flashHoldsImage = chip.readFlash(0, f.bytes.size()) == f.bytes;
    const auto record = chip.closingRecord();
    r.recordMatches = record && record->size == kImageSize && record->crc == f.crc;
}

CellResult runEngineCell(const Cell& cell) {
    CellResult r;
    r.cell = cell;
    kv::test_support::SimDevice<BootChipModel> device(chipConfig(), cellHarness(cell.fault, &r.harnessLog), &r.error);
    if (!device.started()) return r;
    Harness& harness = device.harness();
    BootChipModel* chip = &device.model();

    const std::string dir = codeFile().dir + "/" + std::to_string(::gettid());
    fs::create_directories(dir);
    testing::RecordingEffects fx;
    {
        BootEngine engine(fx);
        engine.setWorkingFolder(dir);
        engine.InitMainWindow();
        if (!engine.SelectCodeFile(fx.controls(), codeFile().path)) {
            r.error = "the code file did not load";
            return r;
        }
        WindowFields f = fx.controls();
        f.codeSelected = true;
        f.dataSelected = f.eepromSelected = false;
        fx.setControls(f);
        engine.SetChoices(f);
        fx.clear();

        const auto t0 = Clock::now();
        ConnectRequest request;
        request.device = harness.toolPath();
        request.modelIndex = ModelIndex(kModel);
        request.baudText = kBaud;
        if (!engine.StartConnection(request)) {
            r.error = "Open was refused";
            return r;
        }
        // Every cell whose connection ends does so within one read limit.
        const auto waitEnd = Clock::now() + std::chrono::milliseconds(kConnectWaitMs);
        while (engine.busy() && Clock::now() < waitEnd) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (engine.busy()) {
            // Left waiting for the chip: the user presses Close.
            r.state = engine.connectState();
            r.ms = msSince(t0);
            const auto c0 = Clock::now();
            engine.Disconnect();
            r.closeMs = msSince(c0);
        } else if (engine.AwaitConnection() && engine.connectState() == ConnectState::Connected) {
            if (cell.run == RunKind::Download) {
                r.finished = engine.DownloadSelected(f).ok();
            } else {
                r.finished = engine.AutoDownload(f).ok();
            }
            r.ms = msSince(t0);
            r.state = engine.connectState();
        } else {
            r.ms = msSince(t0);
            r.state = engine.connectState();
        }
        r.portOpen = engine.link().IsOpen();
        r.lastStatus = engine.link().lastStatus();
        r.status = engine.session().statusText();
        r.autoButton = fx.enabled(ctl::AutoDownload);
        r.boxes = fx.boxTexts();
    }
    harness.stop();
    inspectChip(r, harness, *chip);
    return r;
}

// ---------------------------------------------------------------- kv-boottool

CellResult runCliCell(const Cell& cell) {
    CellResult r;
    r.cell = cell;
    kv::test_support::SimDevice<BootChipModel> device(chipConfig(), cellHarness(cell.fault), &r.error);
    if (!device.started()) return r;
    Harness& harness = device.harness();
    BootChipModel* chip = &device.model();
    const std::string dir = codeFile().dir + "/cli-" + std::to_string(::gettid());
    fs::create_directories(dir);
    r.status = runCellProgram(r,
                              {KV_BOOTTOOL_PATH, "auto", "-p", harness.toolPath(), "-m", kModel, "-b", kBaud,
                               "--code", codeFile().path, "--connect-timeout", "3"},
                              dir, 60000)
                   .out;
    harness.stop();
    inspectChip(r, harness, *chip);
    return r;
}

// ---------------------------------------------------------------- judging

bool followedByOk(const std::string& status, const std::string& label) {
    const size_t at = status.rfind(label);
    return at != std::string::npos && status.compare(at + label.size(), 4, "OK! ") == 0;
}

// The label of the step an exchange belongs to, as the status text shows it.
const char* stepLabel(Role r) {
    switch (r) {
        case Role::Erase: return "1: Erasing .................... ";
        case Role::Block:
        case Role::Record: return "2: Downloading ............ ";
        case Role::Verify: return "3: Verifying ................... ";
        case Role::Run: return "4: Running ................... ";
        default: return nullptr;
    }
}

bool connectPhase(Role r) { return r == Role::Handshake || r == Role::Identify || r == Role::RateSwitch; }

// The longest a cell may take: the clean run, plus the read limit the fault
// runs into (or the delay a successful run waits out), plus the slack.
long timeLimitMs(const CellResult& r, Outcome o, long cleanMs) {
    long limit = cleanMs + kSlackMs;
    const RoleRow* row = rowOf(r.role);
    // (A link error after a handshake fault is the identification's time-out.)
    if (o == Outcome::LinkError && row && r.cell.fault.kind != Kind::HangUp)
        limit += std::max<long>(row->readLimitMs, kDefaultReadLimitMs);
    if (o == Outcome::Success && r.cell.fault.kind == Kind::Delay) limit += r.cell.fault.delayMs;
    if (o == Outcome::KeepsWaiting) limit = kConnectWaitMs + kSlackMs;
    return limit;
}

std::vector<std::string> problemsOf(const CellResult& r, Outcome o, long cleanMs) {
    std::vector<std::string> p;
    auto need = [&p](bool ok, const std::string& what) {
        if (!ok) p.push_back(what);
    };
    const bool cli = r.cell.viaCli;
    const bool autoRun = r.cell.run == RunKind::Auto;
    const std::string uart = text::kUartError;
    const bool connected = r.status.find(text::kConnectOk) != std::string::npos;
    need(r.ms <= timeLimitMs(r, o, cleanMs),
         "took " + std::to_string(r.ms) + " ms, limit " + std::to_string(timeLimitMs(r, o, cleanMs)) + " ms");

    if (cli) {
        need(r.exitCode == (o == Outcome::Success ? 0 : 1), "exit status " + std::to_string(r.exitCode));
        if (o == Outcome::LinkError) need(r.cliErr.find(uart) != std::string::npos, "no link error on stderr");
        if (o == Outcome::TypeMismatch)
            need(r.cliErr.find(text::kCheckMcuType) != std::string::npos, "no type message on stderr");
        if (o == Outcome::Success) need(r.chipRuns == 1 && r.flashHoldsImage, "the chip does not run the image");
        if (const char* label = stepLabel(r.role); label && o != Outcome::Success) {
            // The status lines on stdout, CR LF turned into LF.
            need(!followedByOk(r.status, label), std::string("\"") + label + "\" reported OK");
        }
        return p;
    }

    switch (o) {
        case Outcome::Success:
            need(r.boxes.empty(), "message box: " + (r.boxes.empty() ? "" : r.boxes[0]));
            need(r.finished, "the run did not complete");
            need(r.flashHoldsImage && r.recordMatches, "the chip does not hold the image and its record");
            if (autoRun) {
                need(r.chipRuns == 1, "the application was not started");
                need(!r.portOpen, "the port is still open after the application started");
            } else {
                need(r.portOpen, "the port was closed");
                need(r.status.size() >= 12 && r.status.compare(r.status.size() - 12, 12, "Code OK!  \r\n") == 0,
                     "the status does not end with Code OK!");
            }
            break;
        case Outcome::LinkError:
            need(r.boxes == std::vector<std::string>{uart}, "boxes are not exactly the link error");
            need(!r.portOpen, "the port is still open");
            need(!r.finished, "the run reported success");
            if (r.cell.fault.kind == Kind::HangUp)
                need(r.lastStatus == Status::Disconnected,
                     std::string("last status ") + kv::port::statusName(r.lastStatus) + ", not disconnected");
            if (connectPhase(r.role)) need(!connected, "Connect OK! after a failed connection");
            if (r.role == Role::Block || r.role == Role::Record)
                need(r.status.find("2: Downloading ............ Code fail!  ") != std::string::npos,
                     "no Code fail!");
            if (r.role != Role::Run) need(r.chipRuns == 0, "the application was started");
            break;
        case Outcome::TypeMismatch:
            need(r.boxes == std::vector<std::string>{text::kCheckMcuType}, "boxes are not exactly the type message");
            need(r.state == ConnectState::Stopped, "the connection did not stop");
            need(r.portOpen, "the port was closed");
            need(!connected, "Connect OK! for a refused chip");
            break;
        case Outcome::VerifyFails:
            need(r.boxes.empty(), "message box: " + (r.boxes.empty() ? "" : r.boxes[0]));
            need(!r.finished && r.chipRuns == 0, "the application was started after a failed verify");
            need(r.portOpen, "the port was closed");
            need(r.autoButton == 1, "Auto Download is not enabled again");
            break;
        case Outcome::RunFails:
            need(r.boxes.empty(), "message box: " + (r.boxes.empty() ? "" : r.boxes[0]));
            need(!r.finished, "reported as started");
            need(r.portOpen, "the port was closed");
            break;
        case Outcome::KeepsWaiting:
            need(r.state == ConnectState::Waiting, std::string("state ") + connectStateName(r.state));
            need(r.boxes.empty(), "message box: " + (r.boxes.empty() ? "" : r.boxes[0]));
            need(!connected, "Connect OK! without an answer");
            // Close waits at most for the worker's handshake read to give up.
            need(r.closeMs >= 0 && r.closeMs <= long{rowOf(Role::Handshake)->readLimitMs} + kSlackMs,
                 "Close took " + std::to_string(r.closeMs) + " ms");
            need(!r.portOpen, "the port is still open after Close");
            break;
        case Outcome::EndsQuietly:
            need(r.boxes.empty(), "message box: " + (r.boxes.empty() ? "" : r.boxes[0]));
            need(r.state == ConnectState::Stopped, std::string("state ") + connectStateName(r.state));
            need(!connected, "Connect OK! after a hang-up");
            need(!r.portOpen, "the port is still open");
            need(r.lastStatus == Status::Disconnected,
                 std::string("last status ") + kv::port::statusName(r.lastStatus) + ", not disconnected");
            break;
    }
    if (const char* label = stepLabel(r.role); label && o != Outcome::Success)
        need(!followedByOk(r.status, label), std::string("\"") + label + "\" reported OK");
    return p;
}

// ---------------------------------------------------------------- running

using CleanRun = kv::fault_matrix::CleanRun<Role>;

CleanRun cleanRun(RunKind run) {
    Cell c;
    c.run = run;
    const CellResult r = runEngineCell(c);
    return checkedCleanRun(r, problemsOf(r, Outcome::Success, r.ms), r.status);
}

std::vector<Cell> matrixCells(RunKind run, const CleanRun& clean) {
    Cell base;
    base.run = run;
    std::vector<Cell> cells = kv::fault_matrix::faultCells(base, clean.roles, delayPastLimit());
    // The slow cells (a verify time-out, a left-waiting connection) first, so
    // that they do not end up alone at the tail.
    std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
        auto slow = [](const Cell& c) {
            return c.planned == Role::Verify || (c.planned == Role::Handshake && c.fault.kind == Kind::Silent);
        };
        return slow(a) && !slow(b);
    });
    return cells;
}

Outcome expectedFor(const CellResult& r);

// The matrix as a table on standard output: one line per exchange, one
// column per fault, each cell the outcome seen and its time.
void printTable(const std::vector<CellResult>& results) {
    if (results.empty()) return;
    std::printf("%s%s run\n", results[0].cell.viaCli ? "kv-boottool " : "", runName(results[0].cell.run));
    kv::fault_matrix::printTable(
        kv::fault_matrix::byExchange(results), "exchange", 24, 20,
        [](const CellResult& r) { return std::to_string(r.cell.fault.at) + " " + roleName(r.cell.planned); },
        [](const CellResult& r) { return outcomeName(expectedFor(r)); });
}

// The table's outcome for the exchange the fault hit, with one rule the table
// cannot hold: a chip that falls silent at, or holds back its answer to, a
// handshake other than the first (a slow machine let the first handshake's
// read give up before its answer came) may still have its earlier answer taken
// late; the engine then goes on to the identification, which meets the silence
// or waits behind the held-back answer past its limit. What the chip saw tells
// which of the two happened.
Outcome expectedFor(const CellResult& r) {
    const bool stalls = r.cell.fault.kind == Kind::Silent || r.cell.fault.kind == Kind::Delay;
    if (r.role == Role::Handshake && stalls && r.cell.fault.at > 1 && r.chipIdentified)
        return Outcome::LinkError;
    return expectedOutcome(r.role, r.cell.fault.kind);
}

void judge(const std::vector<CellResult>& results, long cleanMs) {
    printTable(results);
    for (const CellResult& r : results) {
        SCOPED_TRACE(cellName(r.cell));
        ASSERT_TRUE(r.error.empty()) << r.error;
        const Outcome o = expectedFor(r);
        const std::vector<std::string> problems = problemsOf(r, o, cleanMs);
        EXPECT_TRUE(problems.empty()) << "hit " << roleName(r.role) << ", expected " << outcomeName(o) << ":"
                                      << problemList(problems)
                                      << "\nstatus:\n"
                                      << r.status << "\nboxes: " << r.boxes.size() << "\nstderr: " << r.cliErr
                                      << "\nharness:\n"
                                      << r.harnessLog;
    }
}

// ---------------------------------------------------------------- tests

constexpr int kThreads = 16;

// The exchanges after the handshake (a slow machine may need more than one
// handshake: the first read gives up after 6 ms).
std::vector<Role> afterHandshakes(const std::vector<Role>& roles) {
    auto first = std::find_if(roles.begin(), roles.end(), [](Role r) { return r != Role::Handshake; });
    EXPECT_NE(first, roles.begin()) << "no handshake";
    return std::vector<Role>(first, roles.end());
}

TEST(FaultMatrix, CleanRunsCountTheirExchanges) {
    // The handshake, 0xA1, 0xA3, then the three blocks and the closing record
    // (Download), with the erase before and verify and run after (Auto).
    const CleanRun download = cleanRun(RunKind::Download);
    const CleanRun autoRun = cleanRun(RunKind::Auto);
    using R = Role;
    EXPECT_EQ(afterHandshakes(download.roles),
              (std::vector<Role>{R::Identify, R::RateSwitch, R::Block, R::Block, R::Block, R::Record}));
    EXPECT_EQ(afterHandshakes(autoRun.roles), (std::vector<Role>{R::Identify, R::RateSwitch, R::Erase, R::Block,
                                                                 R::Block, R::Block, R::Record, R::Verify, R::Run}));
}

TEST(FaultMatrix, EveryFaultAtEveryExchangeOfBothRuns) {
    const CleanRun download = cleanRun(RunKind::Download);
    const CleanRun autoRun = cleanRun(RunKind::Auto);
    ASSERT_FALSE(download.roles.empty());
    ASSERT_FALSE(autoRun.roles.empty());
    std::vector<Cell> cells = matrixCells(RunKind::Auto, autoRun);
    const size_t autoCells = cells.size();
    const std::vector<Cell> more = matrixCells(RunKind::Download, download);
    cells.insert(cells.end(), more.begin(), more.end());

    const std::vector<CellResult> results = runAll(cells, kThreads, runEngineCell);
    judge(std::vector<CellResult>(results.begin(), results.begin() + static_cast<long>(autoCells)), autoRun.ms);
    judge(std::vector<CellResult>(results.begin() + static_cast<long>(autoCells), results.end()), download.ms);
}

TEST(FaultMatrix, BootToolExitsWithFailureOnEveryFault) {
    // kv-boottool auto: a lost reply at every exchange, and the faults that
    // end in another way at the exchanges where they matter.
    const CleanRun autoRun = cleanRun(RunKind::Auto);
    std::vector<Cell> cells;
    Cell base;
    base.run = RunKind::Auto;
    base.viaCli = true;
    auto add = [&](Kind kind, Role role) {
        kv::fault_matrix::addFaultAtFirst(cells, base, autoRun.roles, kind, role, delayPastLimit());
    };
    cells.push_back(Cell{RunKind::Auto, FaultPlan{}, Role::None, true});
    for (const RoleRow& row : kExpected) add(Kind::Drop, row.role);
    add(Kind::HangUp, Role::Block);
    add(Kind::Delay, Role::Record);
    add(Kind::Silent, Role::Erase);
    add(Kind::Corrupt, Role::Identify);
    add(Kind::Garbage, Role::Verify);
    add(Kind::Corrupt, Role::Run);
    add(Kind::Garbage, Role::Block);

    const std::vector<CellResult> results = runAll(cells, kThreads, runCliCell);
    // (The slack covers the start of the process.)
    judge(results, autoRun.ms);
}

}  // namespace
}  // namespace kv::boot
