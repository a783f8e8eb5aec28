// The RF configurator's fault matrix: every fault the simulator injects (a
// lost reply, a reply held back past the 3000 ms read, a corrupted status
// byte, a garbage reply, a board that falls silent, a line that hangs up)
// against both simulated boards, at every exchange of what a user does:
//   - connect and query: the device-type probe, then the page's query (the
//     window queries on connect);
//   - write: connected and queried, the page with three changed settings is
//     written ("设置");
//   - typical values: connected and queried, "典型配置"/"典型值" is pressed.
// The write and typical runs are faulted at their third exchange; their first
// two are the connect-and-query cells. Every cell runs on its own
// pseudo-terminal, the cells side by side.
//
// What each cell must show is the table kExpected, per kind of exchange and
// fault, with the reasons. On top of it, every cell: a success only where the
// page shows the board's answer to the last request (a late reply taken for
// a later request's answer would show the query's values after a write); the
// board holds what was written after a good write; the port closed after a
// hang-up and open otherwise; no longer than the clean run and one
// transaction's three attempts of 3000 ms (plus slack for a loaded machine).
// A few cells through kv-rfconfig check its exit status and messages.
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
#include "sim/rf/rf_board_model.h"
#include "rfconfig/engine/rf_engine.h"
#include "common/serial/connection.h"
#include "common/testing/temp_dir.h"
#include "rfconfig/engine/testing/recording_rf_effects.h"


namespace kv::rf {
namespace {

using namespace kv::sim;
using Kind = FaultPlan::Kind;
using namespace kv::fault_matrix;
using Bytes = std::vector<uint8_t>;

using namespace kv::fault_matrix::item_link;

// ---------------------------------------------------------------- the table

enum class RunKind { ConnectQuery, Write, Typical };
const char* runName(RunKind r) {
    return r == RunKind::ConnectQuery ? "connect-query" : r == RunKind::Write ? "write" : "typical";
}

enum class Role { None, Probe, Query, Write, Typical };

enum class Outcome {
    Success,         // every operation succeeded; the page shows the last reply
    NotABoard,       // the probe gave neither 3 nor 4: "请连接KV3040发射器或者接收器"
    NoReply,         // "接受数据失败，请确保已连接设备！"
    QueryRefused,    // "查询失败，请重试！"
    WriteRefused,    // "设置失败，请重试！"
    TypicalRefused,  // "默认值设置失败，请重试！"
};

struct OutcomeInfo {
    Outcome outcome;
    const char* name;
    RfFailure failure;
    const char* message;
};
constexpr OutcomeInfo kOutcomes[] = {
    {Outcome::Success, "success", RfFailure::None, ""},
    {Outcome::NotABoard, "not a board", RfFailure::UnknownDevice, "请连接KV3040发射器或者接收器"},
    {Outcome::NoReply, "no_reply", RfFailure::NoReply, "接受数据失败，请确保已连接设备！"},
    {Outcome::QueryRefused, "query refused", RfFailure::ItemRefused, "查询失败，请重试！"},
    {Outcome::WriteRefused, "write refused", RfFailure::ItemRefused, "设置失败，请重试！"},
    {Outcome::TypicalRefused, "typical refused", RfFailure::ItemRefused, "默认值设置失败，请重试！"},
};
const OutcomeInfo& infoOf(Outcome o) { return kv::fault_matrix::infoOf(kOutcomes, o); }

using RoleRow = kv::fault_matrix::RoleRow<Role, Outcome>;

using O = Outcome;
// Why each cell is what it is:
// - A lost, late or garbage reply is an attempt without a reply frame: the
//   transaction sends the request again and the board answers it again (a
//   write sent twice leaves the same settings). A late reply lands in the
//   next attempt's read of the same request and is taken there (the same
//   answer); the board's answer to that second send comes right behind it and
//   is read off before the transaction ends. Without that, on a loaded
//   machine, the probe's second type item reached the query's read and was
//   taken for its answer: the page stayed as it was and the query "succeeded".
// - A board that falls silent fails the transaction after three attempts, a
//   hang-up at once (the device is gone, not slow): the probe turns that into
//   "not a board", a page operation into the failed exchange.
// - Corrupt inverts the first reply item's status: a refused item. The probe
//   does not count a refused type item; a page shows the other items and its
//   operation's message once.
constexpr RoleRow kExpected[] = {
    {Role::Probe, "probe", {O::Success, O::Success, O::NotABoard, O::Success, O::NotABoard, O::NotABoard}},
    {Role::Query, "query", {O::Success, O::Success, O::QueryRefused, O::Success, O::NoReply, O::NoReply}},
    {Role::Write, "write", {O::Success, O::Success, O::WriteRefused, O::Success, O::NoReply, O::NoReply}},
    {Role::Typical, "typical", {O::Success, O::Success, O::TypicalRefused, O::Success, O::NoReply, O::NoReply}},
};

const char* roleName(Role r) { return kv::fault_matrix::roleName(kExpected, r, "none"); }
Outcome expectedOutcome(Role r, Kind k) {
    return kv::fault_matrix::expectedOutcome(kExpected, r, k, Outcome::Success);
}

// What a request the board received was.
Role roleOfRequest(const Bytes& bytes, RfBoard board) {
    kv::serial::S_ProtocolFrameDef f;
    kv::serial::ParseFrame(bytes.data(), bytes.size(), f);
    if (f.items.empty()) return Role::None;
    if (f.command == kv::serial::CMD_READ)
        return f.items.front().identifier == ITEM_DEVICE_TYPE ? Role::Probe : Role::Query;
    const Bytes typical = [&] {
        uint8_t buffer[kv::serial::REQUEST_BUFFER_SIZE];
        const size_t n = kv::serial::BuildFrame(TypicalRequest(board), buffer, sizeof buffer);
        return Bytes(buffer, buffer + n);
    }();
    return bytes == typical ? Role::Typical : Role::Write;
}

// ---------------------------------------------------------------- one cell

struct Cell {
    RfBoard board = RfBoard::Receiver;
    RunKind run = RunKind::ConnectQuery;
    FaultPlan fault;
    Role planned = Role::None;
    bool viaCli = false;
    kv::sim::ReplyHabits habits;  // a board that answers otherwise
    const char* habit = nullptr;  // its name in the cell's name
};

std::string cellName(const Cell& c) {
    std::ostringstream s;
    s << (c.viaCli ? "kv-rfconfig " : "") << BoardName(c.board) << " " << runName(c.run) << " "
      << kv::sim::faultKindName(c.fault.kind) << "@" << c.fault.at;
    if (c.fault.kind == Kind::Delay) s << ":" << c.fault.delayMs;
    s << " (" << roleName(c.planned) << ")";
    if (c.habit) s << ", board " << c.habit;
    return s.str();
}

// roles: every request the board received.
struct CellResult : CellResultBase<Cell, Role> {
    RfResult result;           // the first failing operation's, or the last one's
    std::string shownRate;     // the page's rate list after the run
    std::string shownCode;     // the page's first code edit
    RfBoardModel::Store stored;
    std::string cliOut;        // kv-rfconfig
};

RfBoardOptions boardOptions(const Cell& c) {
    RfBoardOptions o;
    o.kind = c.board == RfBoard::Receiver ? RfBoardKind::Receiver : RfBoardKind::Transmitter;
    return o;
}

int rateControl(RfBoard b) { return b == RfBoard::Receiver ? CTL_RX_RATE : CTL_TX_RATE; }
int codeControl(RfBoard b) { return b == RfBoard::Receiver ? CTL_RX_CODE_VALUE : CTL_TX_CODE_VALUE; }
int manchesterControl(RfBoard b) { return b == RfBoard::Receiver ? CTL_RX_MANCHESTER : CTL_TX_MANCHESTER; }

// The write run's changes: rate "5K", code 0xA5, Manchester off. The board's
// defaults are "2K", 0x12 and on, so the page tells the write's answer from
// the query's.
constexpr int kWrittenRate = 4;  // "5K", written as 5
const char* kWrittenCode = "0xA5";

void inspectBoard(CellResult& r, const RfBoardModel& board) {
    for (const Bytes& q : board.requestFrames()) r.roles.push_back(roleOfRequest(q, r.cell.board));
    r.role = roleAt(r.roles, r.cell.fault);
    r.stored = board.store();
}

CellResult runEngineCell(const Cell& cell) {
    CellResult r;
    r.cell = cell;
    kv::test_support::SimDevice<RfBoardModel> device(boardOptions(cell), cellHarness(cell.fault, &r.harnessLog),
                                                     &r.error);
    if (!device.started()) return r;
    Harness& harness = device.harness();
    RfBoardModel* board = &device.model();
    board->setReplyHabits(cell.habits);

    kv::serial::Connection port;
    if (!port.Open(harness.toolPath()).ok()) {
        r.error = "the port did not open";
        return r;
    }
    testing::RecordingRfEffects fx;
    RfLink link(port);
    const auto t0 = Clock::now();
    // As the command line runs it: the first failing operation ends the run.
    const uint8_t type = ProbeDeviceType(link);
    r.result = ConnectOutcome(type);
    if (r.result.ok()) {
        if (BoardOfDeviceType(type) != cell.board) r.error = "the probe named the other board";
        RfPage page(cell.board, link, fx);
        r.result = page.QuerySettings();
        if (r.result.ok() && cell.run == RunKind::Write) {
            page.setIndex(rateControl(cell.board), kWrittenRate);
            page.setText(codeControl(cell.board), kWrittenCode);
            page.setIndex(manchesterControl(cell.board), 0);
            r.result = page.ApplySettings();
        } else if (r.result.ok() && cell.run == RunKind::Typical) {
            r.result = page.ApplyTypicalSettings();
        }
        const PageSettings shown = page.settings();
        r.shownRate = ShownText(shown, rateControl(cell.board));
        r.shownCode = shown.text(codeControl(cell.board));
    }
    r.ms = msSince(t0);
    for (const auto& box : fx.boxes()) r.boxes.push_back(box.text);
    r.portOpen = port.IsOpen();
    port.Close();
    harness.stop();
    inspectBoard(r, *board);
    return r;
}

// ---------------------------------------------------------------- kv-rfconfig

CellResult runCliCell(const Cell& cell) {
    CellResult r;
    r.cell = cell;
    kv::test_support::SimDevice<RfBoardModel> device(boardOptions(cell), cellHarness(cell.fault), &r.error);
    if (!device.started()) return r;
    Harness& harness = device.harness();
    RfBoardModel* board = &device.model();
    static const kv::test_support::TempDir folder("kv-rf-fault-matrix");
    const std::string dir = folder.path() + "/cli-" + std::to_string(::gettid());
    std::filesystem::create_directories(dir);
    std::vector<std::string> args{KV_RFCONFIG_PATH, "-p", harness.toolPath()};
    if (cell.run == RunKind::ConnectQuery) args.push_back("query");
    if (cell.run == RunKind::Typical) args.push_back("typical");
    if (cell.run == RunKind::Write) args.insert(args.end(), {"write", "rate=5K", "code_value=0xA5", "manchester=off"});
    r.cliOut = runCellProgram(r, args, dir, 120000).out;
    harness.stop();
    inspectBoard(r, *board);
    return r;
}

// ---------------------------------------------------------------- judging

std::vector<std::string> problemsOf(const CellResult& r, Outcome o, long cleanMs) {
    std::vector<std::string> p;
    auto need = [&p](bool ok, const std::string& what) {
        if (!ok) p.push_back(what);
    };
    const OutcomeInfo& info = infoOf(o);
    const long limit = cleanMs + kTransactionMs + kSlackMs;
    need(r.ms <= limit, "took " + std::to_string(r.ms) + " ms, limit " + std::to_string(limit) + " ms");
    const bool good = o == Outcome::Success;
    const RfBoard b = r.cell.board;

    if (r.cell.viaCli) {
        need(r.exitCode == (good ? 0 : 1), "exit status " + std::to_string(r.exitCode));
        // A refused item's message goes on with the refused settings' labels.
        need(good ? r.cliErr.empty() : r.cliErr.rfind(std::string(info.message) + "\n", 0) == 0,
             "stderr: " + r.cliErr);
        if (good && r.cell.run == RunKind::Write)
            need(r.cliOut.find(b == RfBoard::Receiver ? "速   率: 5K\n" : "速率: 5K\n") != std::string::npos,
                 "the page does not show the write's answer: " + r.cliOut);
        return p;
    }

    need(r.result.failure == info.failure, "failure " + std::to_string(int(r.result.failure)) + ": " + r.result.message);
    const bool namesRefused = r.result.failure != RfFailure::ItemRefused ||
                              r.result.message.size() > std::string_view(info.message).size();
    need(r.result.message.rfind(info.message, 0) == 0 && namesRefused, "message: " + r.result.message);
    need(r.boxes.empty(), "the operations raised message boxes themselves");
    if (good) {
        // The page shows the answer to the last request, and the board holds it.
        const RfBoardModel::Store defaults = RfBoardModel::defaults(
            b == RfBoard::Receiver ? RfBoardKind::Receiver : RfBoardKind::Transmitter);
        switch (r.cell.run) {
            case RunKind::ConnectQuery:
                need(r.shownRate == "2K" && r.shownCode == "0x12", "the page does not show the query's answer");
                need(r.stored == defaults, "the board's settings changed");
                break;
            case RunKind::Write:
                need(r.shownRate == "5K" && r.shownCode == kWrittenCode, "the page does not show the write's answer");
                need(r.stored.at(ITEM_RATE) == Bytes{5} && r.stored.at(ITEM_CODE_VALUE)[0] == 0xA5 &&
                         r.stored.at(ITEM_MANCHESTER) == Bytes{0},
                     "the board does not hold what was written");
                break;
            case RunKind::Typical:
                need(r.shownRate == "1K" && r.shownCode == "0x96", "the page does not show the typical values");
                need(r.stored.at(ITEM_RATE) == Bytes{31} && r.stored.at(ITEM_CODE_VALUE)[0] == 0x96,
                     "the board does not hold the typical values");
                break;
        }
    }
    if (r.cell.fault.kind == Kind::HangUp && r.role != Role::None) {
        need(!r.portOpen, "the port is still open after a hang-up");
    } else {
        need(r.portOpen, "the port was closed");
    }
    return p;
}

// ---------------------------------------------------------------- running

using CleanRun = kv::fault_matrix::CleanRun<Role>;

CleanRun cleanRun(RfBoard board, RunKind run) {
    Cell c;
    c.board = board;
    c.run = run;
    const CellResult r = runEngineCell(c);
    return checkedCleanRun(r, problemsOf(r, Outcome::Success, r.ms),
                           std::string(BoardName(board)) + " " + runName(run));
}

// Connect-and-query at each of its exchanges; write and typical values at
// their own (the last) exchange.
std::vector<Cell> matrixCells(RfBoard board, RunKind run, const CleanRun& clean) {
    Cell base;
    base.board = board;
    base.run = run;
    const size_t first = run == RunKind::ConnectQuery ? 1 : clean.roles.size();
    return kv::fault_matrix::faultCells(base, clean.roles, kDelayPastLimitMs, first);
}

void printTable(const std::vector<CellResult>& results) {
    kv::fault_matrix::printTable(
        results, "board, run, exchange", 36, 22,
        [](const CellResult& r) {
            return std::string(BoardName(r.cell.board)) + " " + runName(r.cell.run) + " " +
                   std::to_string(r.cell.fault.at) + " " + roleName(r.cell.planned);
        },
        [](const CellResult& r) { return infoOf(expectedOutcome(r.role, r.cell.fault.kind)).name; });
}

void judge(const std::vector<CellResult>& results, const std::function<long(const Cell&)>& cleanMs, bool table) {
    if (table) printTable(results);
    for (const CellResult& r : results) {
        SCOPED_TRACE(cellName(r.cell));
        ASSERT_TRUE(r.error.empty()) << r.error;
        const Outcome o = expectedOutcome(r.role, r.cell.fault.kind);
        const std::vector<std::string> problems = problemsOf(r, o, cleanMs(r.cell));
        EXPECT_TRUE(problems.empty()) << "hit " << roleName(r.role) << ", expected " << infoOf(o).name << ":"
                                      << problemList(problems)
                                      << "\nstdout: " << r.cliOut << "\nstderr: " << r.cliErr << "\nharness:\n"
                                      << r.harnessLog;
    }
}

constexpr int kThreads = 16;
constexpr RfBoard kBoards[] = {RfBoard::Receiver, RfBoard::Transmitter};
constexpr RunKind kRuns[] = {RunKind::ConnectQuery, RunKind::Write, RunKind::Typical};

TEST(RfFaultMatrix, CleanRunsCountTheirExchanges) {
    for (RfBoard board : kBoards) {
        EXPECT_EQ(cleanRun(board, RunKind::ConnectQuery).roles, (std::vector<Role>{Role::Probe, Role::Query}));
        EXPECT_EQ(cleanRun(board, RunKind::Write).roles, (std::vector<Role>{Role::Probe, Role::Query, Role::Write}));
        EXPECT_EQ(cleanRun(board, RunKind::Typical).roles,
                  (std::vector<Role>{Role::Probe, Role::Query, Role::Typical}));
    }
}

TEST(RfFaultMatrix, EveryFaultAtEveryExchangeOnBothBoards) {
    std::vector<Cell> cells;
    long slowestClean = 0;
    for (RfBoard board : kBoards)
        for (RunKind run : kRuns) {
            const CleanRun clean = cleanRun(board, run);
            ASSERT_FALSE(clean.roles.empty());
            slowestClean = std::max(slowestClean, clean.ms);
            const std::vector<Cell> more = matrixCells(board, run, clean);
            cells.insert(cells.end(), more.begin(), more.end());
        }
    silentFirst(cells);
    const std::vector<CellResult> results = runAll(cells, kThreads, runEngineCell);
    judge(results, [slowestClean](const Cell&) { return slowestClean; }, true);
}

// Boards that answer otherwise than the simulator's plain answer, all within
// the frame rules: a reply is taken as it comes, whatever its command byte or
// item identifiers (items of other identifiers change no setting on the
// page), an echo of the request is skipped, an item the board never answers
// fails the exchange that asks for it after three attempts.
TEST(RfFaultMatrix, BoardsThatAnswerOtherwise) {
    struct HabitCell {
        RfBoard board;
        RunKind run;
        const char* name;
        std::function<void(kv::sim::ReplyHabits&)> setup;
        Outcome outcome;
    };
    using H = kv::sim::ReplyHabits;
    const std::vector<HabitCell> table = {
        {RfBoard::Receiver, RunKind::Write, "answering writes with 0x82", [](H& h) { h.command[kv::serial::CMD_WRITE] = 0x82; },
         Outcome::Success},
        {RfBoard::Transmitter, RunKind::Typical, "answering with 0x81 and 0x82",
         [](H& h) {
             h.command[kv::serial::CMD_READ] = 0x81;
             h.command[kv::serial::CMD_WRITE] = 0x82;
         },
         Outcome::Success},
        {RfBoard::Receiver, RunKind::Write, "answering writes with item 0",
         [](H& h) { h.identifier[kv::serial::CMD_WRITE] = 0; }, Outcome::Success},
        {RfBoard::Receiver, RunKind::Write, "on an echoing line",
         [](H& h) {
             h.echo = true;
             h.replyDelayMs = 20;  // the echo comes alone, the reply after it
         },
         Outcome::Success},
        {RfBoard::Transmitter, RunKind::ConnectQuery, "on an echoing line", [](H& h) { h.echo = true; }, Outcome::Success},
        {RfBoard::Receiver, RunKind::ConnectQuery, "not answering the rate", [](H& h) { h.noAnswer.insert({0, ITEM_RATE}); },
         Outcome::NoReply},
        {RfBoard::Transmitter, RunKind::ConnectQuery, "not answering the device type",
         [](H& h) { h.noAnswer.insert({0, ITEM_DEVICE_TYPE}); }, Outcome::NotABoard},
    };
    std::vector<Cell> cells;
    for (const HabitCell& h : table) {
        Cell c;
        c.board = h.board;
        c.run = h.run;
        c.habit = h.name;
        h.setup(c.habits);
        cells.push_back(c);
    }
    const long clean = cleanRun(RfBoard::Receiver, RunKind::Write).ms;
    const std::vector<CellResult> results = runAll(cells, kThreads, runEngineCell);
    for (size_t i = 0; i < results.size(); ++i) {
        const CellResult& r = results[i];
        SCOPED_TRACE(cellName(r.cell));
        ASSERT_TRUE(r.error.empty()) << r.error;
        std::string all;
        for (const std::string& s : problemsOf(r, table[i].outcome, clean)) all += "\n  - " + s;
        EXPECT_TRUE(all.empty()) << "expected " << infoOf(table[i].outcome).name << ":" << all << "\nharness:\n"
                                 << r.harnessLog;
        if (table[i].outcome == Outcome::Success) {
            EXPECT_EQ(r.roles.size(), r.cell.run == RunKind::ConnectQuery ? 2u : 3u) << "a request went out more than once";
        }
    }
}

TEST(RfFaultMatrix, KvRfconfigExitsWithFailureOnEveryFailedExchange) {
    const long clean = cleanRun(RfBoard::Receiver, RunKind::Write).ms;
    auto cell = [](RfBoard board, RunKind run, Kind kind, int at, Role role) {
        Cell c;
        c.board = board;
        c.run = run;
        c.viaCli = true;
        c.planned = role;
        c.fault.kind = kind;
        c.fault.at = at;
        if (kind == Kind::Delay) c.fault.delayMs = kDelayPastLimitMs;
        return c;
    };
    const std::vector<Cell> cells = {
        cell(RfBoard::Receiver, RunKind::Write, Kind::None, 0, Role::None),
        cell(RfBoard::Receiver, RunKind::ConnectQuery, Kind::Corrupt, 1, Role::Probe),
        cell(RfBoard::Transmitter, RunKind::ConnectQuery, Kind::HangUp, 2, Role::Query),
        cell(RfBoard::Receiver, RunKind::ConnectQuery, Kind::Corrupt, 2, Role::Query),
        cell(RfBoard::Transmitter, RunKind::Write, Kind::Delay, 3, Role::Write),
        cell(RfBoard::Receiver, RunKind::Write, Kind::Silent, 3, Role::Write),
        cell(RfBoard::Transmitter, RunKind::Typical, Kind::Corrupt, 3, Role::Typical),
        cell(RfBoard::Receiver, RunKind::Typical, Kind::Garbage, 3, Role::Typical),
    };
    const std::vector<CellResult> results = runAll(cells, kThreads, runCliCell);
    judge(results, [clean](const Cell&) { return clean; }, false);
}

}  // namespace
}  // namespace kv::rf
