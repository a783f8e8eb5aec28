// The production downloader's fault matrix: every fault the simulator injects
// (a lost reply, a reply held back past the 3000 ms read, a corrupted status
// byte, a garbage reply, a box that falls silent, a line that hangs up) at
// every exchange of three runs against the simulated box:
//   - online BIN: identify, configuration, the three options, work mode,
//     three blocks, check value, start, status query (the channels finish at
//     once);
//   - online HEX: the same with a two-block HEX image;
//   - offline: the BIN run ending with the maximum burn count.
// The exchanges of each run are counted in a clean run first; every cell runs
// on its own pseudo-terminal, the cells side by side.
//
// What each cell must show is the table kExpected, per kind of exchange and
// fault, with the reasons. On top of it, every cell: no success unless the
// box holds the whole firmware and accepted its check value; a log record
// only where the run writes one, never with a channel success the box did not
// report; the overall bar full only after a good run; the port closed after a
// hang-up and open otherwise; no longer than the clean run and one
// transaction's three attempts of 3000 ms (plus slack for a loaded machine). A few cells through kv-pd check the exit status and
// the --json verdict.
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

#include "sim/harness/harness.h"
#include "tests/faults/matrix_support.h"
#include "sim/testing/sim_device.h"
#include "sim/pd/pd_box_model.h"
#include "pd/engine/pd_run.h"
#include "pd/engine/pd_texts.h"
#include "pd/engine/pd_transfer.h"
#include "common/serial/connection.h"
#include "common/testing/temp_dir.h"
#include "pd/engine/testing/pd_recording_effects.h"


namespace kv::pd {
namespace {

namespace fs = std::filesystem;
using namespace kv::sim;
using Kind = FaultPlan::Kind;
using namespace kv::fault_matrix;

using namespace kv::fault_matrix::item_link;

// ---------------------------------------------------------------- the table

enum class RunKind { OnlineBin, OnlineHex, Offline };
const char* runName(RunKind r) {
    return r == RunKind::OnlineBin ? "online BIN" : r == RunKind::OnlineHex ? "online HEX" : "offline";
}

enum class Role { None, Identify, Config, Option, WorkMode, Block, CheckValue, Start, Status, MaxBurn };

enum class Outcome {
    Success,            // the run reaches its end, every channel reported success (online)
    NotIdentified,      // "请连接对应下载器!"
    Configuration,      // "读取配置文件失败!"
    LinkLost,           // "串口已被移除，请插入串口再试一次!": the port hung up while the options were sent
    WorkMode,           // "工作模式设置错误!"
    Transfer,           // "文件传输错误!"
    StartRefused,       // "启动下载失败!"
    StatusQuery,        // "查询下载状态错误!", a record without channel lines
    MaxBurnCount,       // "最大烧录次数设置错误!"
    ChannelUnreported,  // the run ends, but a channel's state was lost: no pass
};

struct OutcomeInfo {
    Outcome outcome;
    const char* name;
    PdFailure failure;
    const char* message;  // the one message box; nullptr: none (offline success: kDownloadDone)
    bool logged;
};
constexpr OutcomeInfo kOutcomes[] = {
    {Outcome::Success, "success", PdFailure::None, nullptr, true},
    {Outcome::NotIdentified, "not identified", PdFailure::NotIdentified, text::kConnectDownloader, false},
    {Outcome::Configuration, "configuration", PdFailure::Configuration, text::kConfigFailed, false},
    {Outcome::LinkLost, "link lost", PdFailure::LinkLost, text::kPortRemoved, false},
    {Outcome::WorkMode, "work mode", PdFailure::WorkMode, text::kWorkModeFailed, false},
    {Outcome::Transfer, "transfer", PdFailure::Transfer, text::kTransferFailed, false},
    {Outcome::StartRefused, "start refused", PdFailure::StartRefused, text::kStartFailed, false},
    {Outcome::StatusQuery, "status query", PdFailure::StatusQuery, text::kQueryFailed, true},
    {Outcome::MaxBurnCount, "max burn count", PdFailure::MaxBurnCount, text::kMaxBurnFailed, false},
    {Outcome::ChannelUnreported, "channel unreported", PdFailure::None, nullptr, true},
};
const OutcomeInfo& infoOf(Outcome o) { return kv::fault_matrix::infoOf(kOutcomes, o); }

using RoleRow = kv::fault_matrix::RoleRow<Role, Outcome>;

using O = Outcome;
// Why each cell is what it is:
// - A lost, late or garbage reply is an attempt without a reply frame: the
//   transaction sends the request again, the box does the same thing again
//   (a block number sent again replaces the block), and the run goes on. A
//   late reply lands in the next attempt's read of the same request and is
//   taken there (same answer); the box's answer to that second send follows
//   right behind it and is read off before the transaction ends, so it never
//   reaches the next request's read.
// - A box that falls silent fails the transaction after three attempts, a
//   hang-up at once; the run ends at that step with its message. Options are
//   not judged: a box silent from an option on costs the remaining options'
//   attempts and fails at the work mode; a hang-up there ends the run at once
//   with the port's message (link lost).
// - Corrupt inverts the first reply item's status: a refusal. Identification,
//   work mode, check value, start and maximum burn count are judged and fail;
//   the configuration is judged by its last item (the word), so a refused
//   byte item passes; options are not judged; a refused block is sent again;
//   a refused status slot leaves channel 1 without a reported state, so the
//   run ends but does not pass.
constexpr RoleRow kExpected[] = {
    {Role::Identify, "identify", {O::Success, O::Success, O::NotIdentified, O::Success, O::NotIdentified, O::NotIdentified}},
    {Role::Config, "configuration", {O::Success, O::Success, O::Success, O::Success, O::Configuration, O::Configuration}},
    {Role::Option, "option", {O::Success, O::Success, O::Success, O::Success, O::WorkMode, O::LinkLost}},
    {Role::WorkMode, "work mode", {O::Success, O::Success, O::WorkMode, O::Success, O::WorkMode, O::WorkMode}},
    {Role::Block, "block", {O::Success, O::Success, O::Success, O::Success, O::Transfer, O::Transfer}},
    {Role::CheckValue, "check value", {O::Success, O::Success, O::Transfer, O::Success, O::Transfer, O::Transfer}},
    {Role::Start, "start", {O::Success, O::Success, O::StartRefused, O::Success, O::StartRefused, O::StartRefused}},
    {Role::Status, "status query", {O::Success, O::Success, O::ChannelUnreported, O::Success, O::StatusQuery, O::StatusQuery}},
    {Role::MaxBurn, "max burn count", {O::Success, O::Success, O::MaxBurnCount, O::Success, O::MaxBurnCount, O::MaxBurnCount}},
};

const char* roleName(Role r) { return kv::fault_matrix::roleName(kExpected, r, "none"); }
Outcome expectedOutcome(Role r, Kind k) {
    return kv::fault_matrix::expectedOutcome(kExpected, r, k, Outcome::Success);
}

// What a request the box received was.
Role roleOfRequest(const std::vector<uint8_t>& bytes) {
    kv::serial::S_ProtocolFrameDef f;
    kv::serial::ParseFrame(bytes.data(), bytes.size(), f);
    if (f.command == kv::serial::CMD_FILE_DATA) return Role::Block;
    if (f.items.empty()) return Role::None;
    switch (f.items.front().identifier & 0xFFFF) {
        case ITEM_DEVICE_TYPE: return Role::Identify;
        case ITEM_CONFIG_BYTE:
        case ITEM_CONFIG_WORD: return Role::Config;
        case ITEM_ENCRYPTION:
        case ITEM_TARGET_POWER:
        case ITEM_ROLLING_CODE_ENABLE:
        case ITEM_ROLLING_CODE_ADDRESS: return Role::Option;
        case ITEM_WORK_MODE: return Role::WorkMode;
        case ITEM_CHECK_VALUE: return Role::CheckValue;
        case ITEM_START_DOWNLOAD: return Role::Start;
        case ITEM_MAX_BURN_COUNT: return Role::MaxBurn;
        default: return Role::Status;
    }
}

// ---------------------------------------------------------------- files

struct Files {
    std::string dir;
    std::string bin;
    std::string hex;
    std::string config;
    std::vector<uint8_t> binBytes;
    std::vector<uint8_t> hexImage;
};

const Files& files() {
    static const kv::test_support::TempDir folder("kv-pd-fault-matrix");
    static const Files f = [] {
        Files x;
        x.dir = folder.path();
        std::string content(2500, '\0');
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 1);
        x.bin = folder.write("fw.bin", content);
        x.binBytes.assign(content.begin(), content.end());
        // Two data records 1500 bytes apart: a 1501-byte image in two blocks.
        x.hex = folder.write("fw.hex", ":0100000011EE\n:0105DC0022FC\n:00000001FF\n");
        x.hexImage.assign(1501, 0xFF);
        x.hexImage[0] = 0x11;
        x.hexImage[1500] = 0x22;
        x.config = folder.write("c.config", "7\n100000\n");
        return x;
    }();
    return f;
}

// ---------------------------------------------------------------- one cell

struct Cell {
    RunKind run = RunKind::OnlineBin;
    FaultPlan fault;
    Role planned = Role::None;
    bool viaCli = false;
    std::map<uint16_t, int> refuseBlocks;  // stale-reply cells
    kv::sim::ReplyHabits habits;           // a box that answers otherwise
    const char* habit = nullptr;           // its name in the cell's name
};

std::string cellName(const Cell& c) {
    std::ostringstream s;
    s << (c.viaCli ? "kv-pd " : "") << runName(c.run) << " " << kv::sim::faultKindName(c.fault.kind) << "@"
      << c.fault.at;
    if (c.fault.kind == Kind::Delay) s << ":" << c.fault.delayMs;
    s << " (" << roleName(c.planned) << ")";
    if (!c.refuseBlocks.empty()) s << " with block " << c.refuseBlocks.begin()->first << " refused";
    if (c.habit) s << ", box " << c.habit;
    return s.str();
}

struct CellResult : CellResultBase<Cell, Role> {
    std::vector<std::vector<uint8_t>> requests;
    RunReport report;
    bool succeeded = false;   // RunSucceeded
    int lastBar = -1;
    std::string log;
    kv::port::Status lastStatus = kv::port::Status::Ok;
    PdBoxModel::Stored stored;
    std::string cliOut;       // kv-pd
};

PdBoxOptions boxOptions(const Cell& cell) {
    PdBoxOptions o;
    o.speed = 1e7;  // every channel has finished by the first query
    o.refuseBlock = cell.refuseBlocks;
    return o;
}

DownloadSettings settingsFor(RunKind run, const std::string& log) {
    DownloadSettings s;
    s.firmwareFile = run == RunKind::OnlineHex ? files().hex : files().bin;
    s.configFile = files().config;
    s.offline = run == RunKind::Offline;
    s.maxBurnCountText = "5000";
    s.logFile = log;
    return s;
}

void inspectBox(CellResult& r, const PdBoxModel& box) {
    r.requests = box.requestFrames();
    for (const auto& q : r.requests) r.roles.push_back(roleOfRequest(q));
    r.role = roleAt(r.roles, r.cell.fault);
    r.stored = box.stored();
}

CellResult runEngineCell(const Cell& cell) {
    CellResult r;
    r.cell = cell;
    kv::test_support::SimDevice<PdBoxModel> device(boxOptions(cell), cellHarness(cell.fault, &r.harnessLog), &r.error);
    if (!device.started()) return r;
    Harness& harness = device.harness();
    PdBoxModel* box = &device.model();
    box->setReplyHabits(cell.habits);

    const std::string log = files().dir + "/log-" + std::to_string(::gettid()) + ".txt";
    fs::remove(log);
    testing::RecordingEffects fx;
    kv::serial::Connection port;
    if (!port.Open(harness.toolPath()).ok()) {
        r.error = "the port did not open";
        return r;
    }
    {
        ProductionLog productionLog;
        DownloaderLink downloader;
        DownloadRun run(port, fx, downloader, productionLog);
        DownloadSettings s = settingsFor(cell.run, log);
        const auto t0 = Clock::now();
        const PdResult started = run.Start(s);
        if (!started.ok()) {
            r.error = "the run did not start: " + started.message;
            return r;
        }
        if (!run.Wait(std::chrono::seconds(120))) r.error = "the run did not end";
        r.ms = msSince(t0);
        run.Stop();
        r.report = run.Report();
    }
    r.succeeded = RunSucceeded(r.report);
    r.boxes = fx.boxTexts();
    r.lastBar = fx.overall().empty() ? -1 : fx.overall().back();
    r.log = kv::test_support::TempDir::read(log);
    r.portOpen = port.IsOpen();
    r.lastStatus = port.LastStatus();
    port.Close();
    harness.stop();
    inspectBox(r, *box);
    return r;
}

// ---------------------------------------------------------------- kv-pd

CellResult runCliCell(const Cell& cell) {
    CellResult r;
    r.cell = cell;
    kv::test_support::SimDevice<PdBoxModel> device(boxOptions(cell), cellHarness(cell.fault), &r.error);
    if (!device.started()) return r;
    Harness& harness = device.harness();
    PdBoxModel* box = &device.model();
    const std::string dir = files().dir + "/cli-" + std::to_string(::gettid());
    fs::create_directories(dir);
    const DownloadSettings s = settingsFor(cell.run, dir + "/log.txt");
    std::vector<std::string> args{KV_PD_PATH, "-p", harness.toolPath(), "--json", "run", "--firmware", s.firmwareFile,
                                  "--config", s.configFile, "--log", s.logFile};
    if (s.offline) args.insert(args.end(), {"--offline", "--max-burn", s.maxBurnCountText});
    r.cliOut = runCellProgram(r, args, dir, 120000).out;
    r.log = kv::test_support::TempDir::read(s.logFile);
    harness.stop();
    inspectBox(r, *box);
    return r;
}

// ---------------------------------------------------------------- judging

size_t count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

// The firmware the box must hold after a good transfer.
const std::vector<uint8_t>& firmwareOf(RunKind run) {
    return run == RunKind::OnlineHex ? files().hexImage : files().binBytes;
}

std::vector<std::string> problemsOf(const CellResult& r, Outcome o, long cleanMs) {
    std::vector<std::string> p;
    auto need = [&p](bool ok, const std::string& what) {
        if (!ok) p.push_back(what);
    };
    const OutcomeInfo& info = infoOf(o);
    const bool offline = r.cell.run == RunKind::Offline;
    // A box silent from an option on: the options left (at most three, no
    // rolling code here) and the work mode each spend their three attempts.
    const long silentTransactions = r.role == Role::Option && r.cell.fault.kind == Kind::Silent ? 4 : 1;
    const long limit = cleanMs + silentTransactions * kTransactionMs + kSlackMs;
    need(r.ms <= limit, "took " + std::to_string(r.ms) + " ms, limit " + std::to_string(limit) + " ms");
    const bool boxHasFirmware = r.stored.image == firmwareOf(r.cell.run) && r.stored.checkValue.has_value();
    // A channel success in the log is one the box reported: the fast box's
    // channels all succeed, so at most eight, and only after its start.
    const size_t successLines = count(r.log, "的下载结果:成功");
    need(successLines == 0 || (r.stored.started && successLines <= 8), "success lines the box did not report");
    const size_t records = count(r.log, "模式：");

    if (r.cell.viaCli) {
        const bool good = o == Outcome::Success;
        need(r.exitCode == (good ? 0 : 1), "exit status " + std::to_string(r.exitCode));
        need((r.cliOut.find("\"ok\":true") != std::string::npos) == good, "--json ok is wrong: " + r.cliOut);
        if (info.message) need(r.cliErr.find(info.message) != std::string::npos, "no message on stderr");
        need(records == (info.logged ? 1u : 0u), "records in the log: " + std::to_string(records));
        if (good) need(boxHasFirmware, "success without the firmware in the box");
        return p;
    }

    need(r.report.result.failure == info.failure,
         std::string("failure ") + KindName(r.report.result.failure) + ", expected " + KindName(info.failure));
    const std::vector<std::string> boxes =
        info.message ? std::vector<std::string>{info.message}
                     : (offline && o == Outcome::Success ? std::vector<std::string>{text::kDownloadDone}
                                                         : std::vector<std::string>{});
    need(r.boxes == boxes, "message boxes: " + std::to_string(r.boxes.size()) + (r.boxes.empty() ? "" : " " + r.boxes[0]));
    need(r.report.logged == info.logged && records == (info.logged ? 1u : 0u),
         "records in the log: " + std::to_string(records));
    if (o == Outcome::StatusQuery) need(successLines == 0, "channel lines after a failed query");
    if (o == Outcome::ChannelUnreported) need(successLines == 7, "expected seven success lines");

    const bool good = o == Outcome::Success;
    need(r.succeeded == good, good ? "the run did not succeed" : "a failed run counted as a success");
    if (good) {
        need(boxHasFirmware, "the box does not hold the firmware and its check value");
        need(offline ? r.stored.maxBurnCount == 5000u : r.stored.started, "the box was not started / given the count");
    }
    need((r.lastBar == 100) == (r.report.result.ok()), "overall bar " + std::to_string(r.lastBar));
    if (r.cell.fault.kind == Kind::HangUp && r.role != Role::None) {
        need(!r.portOpen, "the port is still open after a hang-up");
        need(r.lastStatus == kv::port::Status::Disconnected || r.lastStatus == kv::port::Status::Closed,
             std::string("last status ") + kv::port::statusName(r.lastStatus));
    } else {
        need(r.portOpen, "the port was closed");
    }
    return p;
}

// ---------------------------------------------------------------- running

using CleanRun = kv::fault_matrix::CleanRun<Role>;

CleanRun cleanRun(RunKind run) {
    Cell c;
    c.run = run;
    const CellResult r = runEngineCell(c);
    return checkedCleanRun(r, problemsOf(r, Outcome::Success, r.ms), runName(run));
}

std::vector<Cell> matrixCells(RunKind run, const CleanRun& clean) {
    Cell base;
    base.run = run;
    std::vector<Cell> cells = kv::fault_matrix::faultCells(base, clean.roles, kDelayPastLimitMs);
    silentFirst(cells);
    return cells;
}

void printTable(const std::vector<CellResult>& results) {
    if (results.empty()) return;
    std::printf("%s run\n", runName(results[0].cell.run));
    kv::fault_matrix::printTable(
        kv::fault_matrix::byExchange(results), "exchange", 20, 24,
        [](const CellResult& r) { return std::to_string(r.cell.fault.at) + " " + roleName(r.cell.planned); },
        [](const CellResult& r) { return infoOf(expectedOutcome(r.role, r.cell.fault.kind)).name; });
}

void judge(const std::vector<CellResult>& results, long cleanMs, bool table = true,
           const std::function<Outcome(const CellResult&)>& expected = {}) {
    if (table) printTable(results);
    for (const CellResult& r : results) {
        SCOPED_TRACE(cellName(r.cell));
        ASSERT_TRUE(r.error.empty()) << r.error;
        const Outcome o = expected ? expected(r) : expectedOutcome(r.role, r.cell.fault.kind);
        const std::vector<std::string> problems = problemsOf(r, o, cleanMs);
        EXPECT_TRUE(problems.empty()) << "hit " << roleName(r.role) << ", expected " << infoOf(o).name << ":"
                                      << problemList(problems)
                                      << "\nresult: " << r.report.result.message << "\nstderr: " << r.cliErr
                                      << "\nlog:\n" << r.log << "\nharness:\n" << r.harnessLog;
    }
}

size_t sendsOfBlock(const CellResult& r, uint16_t number) {
    size_t n = 0;
    for (const auto& q : r.requests) {
        kv::serial::S_ProtocolFrameDef f;
        kv::serial::ParseFrame(q.data(), q.size(), f);
        if (f.command == kv::serial::CMD_FILE_DATA && !f.items.empty() && f.items.front().identifier == number) ++n;
    }
    return n;
}

constexpr int kThreads = 16;

TEST(PdFaultMatrix, CleanRunsCountTheirExchanges) {
    using R = Role;
    const std::vector<Role> head{R::Identify, R::Config, R::Option, R::Option, R::Option, R::WorkMode};
    auto with = [&head](std::vector<Role> tail) {
        std::vector<Role> all = head;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    EXPECT_EQ(cleanRun(RunKind::OnlineBin).roles,
              with({R::Block, R::Block, R::Block, R::CheckValue, R::Start, R::Status}));
    EXPECT_EQ(cleanRun(RunKind::OnlineHex).roles, with({R::Block, R::Block, R::CheckValue, R::Start, R::Status}));
    EXPECT_EQ(cleanRun(RunKind::Offline).roles,
              with({R::Block, R::Block, R::Block, R::CheckValue, R::MaxBurn}));
}

TEST(PdFaultMatrix, EveryFaultAtEveryExchangeOfThreeRuns) {
    std::vector<std::pair<RunKind, CleanRun>> runs;
    for (RunKind run : {RunKind::OnlineBin, RunKind::OnlineHex, RunKind::Offline}) runs.emplace_back(run, cleanRun(run));
    std::vector<Cell> cells;
    std::vector<size_t> starts;
    for (const auto& [run, clean] : runs) {
        ASSERT_FALSE(clean.roles.empty());
        starts.push_back(cells.size());
        const std::vector<Cell> more = matrixCells(run, clean);
        cells.insert(cells.end(), more.begin(), more.end());
    }
    starts.push_back(cells.size());
    const std::vector<CellResult> results = runAll(cells, kThreads, runEngineCell);
    for (size_t i = 0; i < runs.size(); ++i)
        judge(std::vector<CellResult>(results.begin() + long(starts[i]), results.begin() + long(starts[i + 1])),
              runs[i].second.ms);
}

TEST(PdFaultMatrix, ALateAcceptIsNeverTakenForTheNextBlock) {
    // Block 1's answer comes after its read gave up, while the box refuses
    // every send of block 2: the late answer is taken in block 1's second
    // send, and the answer to that second send is read off with it. Had it
    // reached block 2's read, the run would go on to block 3. It must end with
    // the transfer error after exactly three sends of block 2.
    const CleanRun clean = cleanRun(RunKind::OnlineBin);
    std::vector<Cell> cells;
    for (size_t k = 1; k <= clean.roles.size(); ++k) {
        if (clean.roles[k - 1] != Role::Block) continue;
        Cell c;
        c.run = RunKind::OnlineBin;
        c.planned = Role::Block;
        c.fault = FaultPlan{Kind::Delay, int(k), kDelayPastLimitMs, -1};
        c.refuseBlocks = {{2, -1}};
        cells.push_back(c);
        break;
    }
    ASSERT_EQ(cells.size(), 1u);
    const std::vector<CellResult> results = runAll(cells, 1, runEngineCell);
    judge(results, clean.ms, false, [](const CellResult&) { return Outcome::Transfer; });
    EXPECT_EQ(sendsOfBlock(results[0], 2), size_t(BLOCK_SENDS));
    EXPECT_EQ(sendsOfBlock(results[0], 3), 0u);
}

// Boxes that answer otherwise than the simulator's plain answer, all within
// the frame rules: a reply is taken as it comes and judged by the command's
// own rule, an echo of the request is skipped, a request the box leaves
// unanswered fails its transaction after three attempts.
TEST(PdFaultMatrix, BoxesThatAnswerOtherwise) {
    const CleanRun clean = cleanRun(RunKind::OnlineBin);
    std::vector<Cell> cells;
    auto add = [&](const char* name, auto setup) {
        Cell c;
        c.run = RunKind::OnlineBin;
        c.habit = name;
        setup(c.habits);
        cells.push_back(c);
    };
    add("answering blocks with command 0x02", [](kv::sim::ReplyHabits& h) { h.command[kv::serial::CMD_FILE_DATA] = 0x02; });
    add("answering blocks with item 0", [](kv::sim::ReplyHabits& h) { h.identifier[kv::serial::CMD_FILE_DATA] = 0; });
    add("on an echoing line", [](kv::sim::ReplyHabits& h) {
        h.echo = true;
        h.replyDelayMs = 20;  // the echo comes alone, the reply after it
    });
    add("not answering block 2", [](kv::sim::ReplyHabits& h) { h.noAnswer.insert({kv::serial::CMD_FILE_DATA, 2}); });
    add("not answering the work mode", [](kv::sim::ReplyHabits& h) { h.noAnswer.insert({kv::serial::CMD_WRITE, ITEM_WORK_MODE}); });
    // An echoing line and a late block answer together.
    add("on an echoing line, block 1 answered late", [](kv::sim::ReplyHabits& h) { h.echo = true; });
    for (size_t k = 1; k <= clean.roles.size(); ++k)
        if (clean.roles[k - 1] == Role::Block) {
            cells.back().fault = FaultPlan{Kind::Delay, int(k), kDelayPastLimitMs, -1};
            cells.back().planned = Role::Block;
            break;
        }
    const std::vector<Outcome> expected = {Outcome::Success, Outcome::Success, Outcome::Success,
                                           Outcome::Transfer, Outcome::WorkMode, Outcome::Success};
    const std::vector<CellResult> results = runAll(cells, kThreads, runEngineCell);
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(cellName(results[i].cell));
        judge({results[i]}, clean.ms, false, [&](const CellResult&) { return expected[i]; });
        if (expected[i] == Outcome::Success && results[i].cell.fault.kind == Kind::None) {
            EXPECT_EQ(results[i].roles, clean.roles) << "a request went out more than once";
        }
    }
}

TEST(PdFaultMatrix, TheCheckValueCatchesALateAcceptTakenForTheLastBlock) {
    // The line gives block 2's answer again 300 ms after it, inside block 3's
    // read and before block 3's own answer (the box takes 600 ms to answer,
    // and refuses block 3's first send). That stale "accepted" is taken for
    // block 3's answer, so block 3 is never sent again; the box checks the
    // check value against what it holds and refuses it: the run fails with the
    // transfer error, never a success without the whole firmware.
    const CleanRun clean = cleanRun(RunKind::OnlineBin);
    constexpr int kAnswerMs = 600;
    Cell c;
    c.run = RunKind::OnlineBin;
    c.planned = Role::Block;
    c.refuseBlocks = {{3, 1}};
    c.habits.replyDelayMs = kAnswerMs;
    c.habit = "answering after 600 ms";
    int blocks = 0;
    for (size_t k = 1; k <= clean.roles.size(); ++k)
        if (clean.roles[k - 1] == Role::Block && ++blocks == 2) c.fault = FaultPlan{Kind::Repeat, int(k), kAnswerMs / 2, -1};
    ASSERT_EQ(c.fault.kind, Kind::Repeat);
    const std::vector<CellResult> results = runAll(std::vector<Cell>{c}, 1, runEngineCell);
    const CellResult& r = results[0];
    const long slowClean = clean.ms + long(clean.roles.size()) * kAnswerMs;
    // On a machine so loaded that block 3 went out only after the repeated
    // answer had come, that answer was emptied from the input and the run
    // succeeds with the whole firmware; either way no false success.
    const bool staleTaken = sendsOfBlock(r, 3) == 1;
    judge(results, slowClean, false, [&](const CellResult&) { return staleTaken ? Outcome::Transfer : Outcome::Success; });
    if (staleTaken) {
        EXPECT_FALSE(r.stored.checkValue.has_value()) << "the box accepted a check value over an incomplete image";
        EXPECT_NE(r.stored.image, firmwareOf(RunKind::OnlineBin));
        EXPECT_TRUE(std::count(r.roles.begin(), r.roles.end(), Role::CheckValue) >= 1) << "the check value was not sent";
    }
    std::printf("late accept for the last block: %s\n", staleTaken ? "taken, caught by the check value" : "emptied before block 3");
}

TEST(PdFaultMatrix, KvPdExitsWithFailureOnEveryFailedRun) {
    const CleanRun online = cleanRun(RunKind::OnlineBin);
    const CleanRun offline = cleanRun(RunKind::Offline);
    std::vector<Cell> cells;
    auto add = [&](RunKind run, const CleanRun& clean, Kind kind, Role role) {
        Cell base;
        base.run = run;
        base.viaCli = true;
        kv::fault_matrix::addFaultAtFirst(cells, base, clean.roles, kind, role, kDelayPastLimitMs);
    };
    Cell good;
    good.viaCli = true;
    cells.push_back(good);
    add(RunKind::OnlineBin, online, Kind::Drop, Role::Block);
    add(RunKind::OnlineBin, online, Kind::Delay, Role::Identify);
    add(RunKind::OnlineBin, online, Kind::HangUp, Role::Block);
    add(RunKind::OnlineBin, online, Kind::Corrupt, Role::CheckValue);
    add(RunKind::OnlineBin, online, Kind::Corrupt, Role::Status);
    add(RunKind::OnlineBin, online, Kind::Silent, Role::Status);
    add(RunKind::OnlineBin, online, Kind::Silent, Role::Option);
    add(RunKind::Offline, offline, Kind::Corrupt, Role::MaxBurn);
    add(RunKind::Offline, offline, Kind::Garbage, Role::MaxBurn);
    const std::vector<CellResult> results = runAll(cells, kThreads, runCliCell);
    judge(results, online.ms, false);
}

}  // namespace
}  // namespace kv::pd
