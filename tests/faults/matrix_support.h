// What the fault matrices of every tool share: the fault kinds in table
// order, look-ups in a tool's outcome tables, the cells of "every fault at
// every exchange", running the cells on a pool of threads, running a kv tool
// as a process with a deadline, and printing a matrix as a table. The outcome
// tables themselves and the judging stay with each tool's matrix.
#pragma once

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
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "sim/harness/harness.h"

extern char** environ;

namespace kv::fault_matrix {

using Clock = std::chrono::steady_clock;
using Kind = kv::sim::FaultPlan::Kind;

inline long msSince(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The columns of every table, in this order.
inline constexpr Kind kKinds[] = {Kind::Drop, Kind::Delay, Kind::Corrupt, Kind::Garbage, Kind::Silent, Kind::HangUp};
constexpr size_t kindIndex(Kind k) {
    for (size_t i = 0; i < std::size(kKinds); ++i)
        if (kKinds[i] == k) return i;
    return 0;
}

// A row of a tool's table of exchanges: what a fault of each kind at this
// exchange ends in.
template <class Role, class Outcome>
struct RoleRow {
    Role role;
    const char* name;
    Outcome outcome[std::size(kKinds)];  // Drop, Delay, Corrupt, Garbage, Silent, HangUp
};

// The limits of an item-frame transaction (kv-pd and kv-rfconfig).
namespace item_link {
inline constexpr long kReplyLimitMs = 3000;                   // one attempt's read
inline constexpr long kTransactionMs = 3 * kReplyLimitMs;      // three attempts
// Time bounds are hang detectors: the protocol's worst case (the clean run and
// one transaction's three attempts) plus this slack, room enough for a loaded
// 2-core machine running the sanitizer builds. The tables print the times.
inline constexpr long kSlackMs = 10000;
inline constexpr int kDelayPastLimitMs = kReplyLimitMs + 600;  // lands in the next attempt's read
}  // namespace item_link

// A tool's table of exchanges: rows with `role`, `name` and `outcome` (one
// per kind of kKinds).
template <class Row, size_t N, class Role>
const Row* rowOf(const Row (&table)[N], Role r) {
    for (const Row& row : table)
        if (row.role == r) return &row;
    return nullptr;
}

template <class Row, size_t N, class Role>
const char* roleName(const Row (&table)[N], Role r, const char* none) {
    const Row* row = rowOf(table, r);
    return row ? row->name : none;
}

// The outcome of a fault of kind k at exchange role r; success where the
// fault hit no exchange of the table.
template <class Row, size_t N, class Role, class Outcome>
Outcome expectedOutcome(const Row (&table)[N], Role r, Kind k, Outcome success) {
    const Row* row = rowOf(table, r);
    return row ? row->outcome[kindIndex(k)] : success;
}

// A tool's table of outcomes: rows with `outcome` (the first row is success).
template <class Info, size_t N, class Outcome>
const Info& infoOf(const Info (&table)[N], Outcome o) {
    for (const Info& i : table)
        if (i.outcome == o) return i;
    return table[0];
}

// What a tool's clean run (no fault) took and the exchanges it made, in order.
template <class Role>
struct CleanRun {
    long ms = 0;
    std::vector<Role> roles;
};

// What every tool's cell result holds; each matrix adds what it inspects.
template <class Cell, class Role>
struct CellResultBase {
    Cell cell;
    Role role = Role::None;    // what exchange k turned out to be
    std::vector<Role> roles;   // every exchange of the run (clean runs)
    std::vector<std::string> boxes;
    bool portOpen = false;
    long ms = 0;
    int exitCode = -1;         // the kv tool's (cells through the command line)
    std::string cliErr;
    std::string harnessLog;
    std::string error;         // the cell could not be set up
};

// The exchange a fault planned at `fault.at` (from 1) hit among the run's
// exchanges `roles`; Role::None where it hit none.
template <class Role>
Role roleAt(const std::vector<Role>& roles, const kv::sim::FaultPlan& fault) {
    if (fault.kind == Kind::None || fault.at < 1 || size_t(fault.at) > roles.size()) return Role::None;
    return roles[size_t(fault.at) - 1];
}

// The harness of a cell: its fault planned and, given `log`, every line the
// harness logs appended there (the harness logs from its own thread).
inline kv::sim::HarnessOptions cellHarness(const kv::sim::FaultPlan& fault, std::string* log = nullptr) {
    kv::sim::HarnessOptions options;
    options.fault = fault;
    if (log != nullptr) {
        auto mutex = std::make_shared<std::mutex>();
        options.log = [log, mutex](const std::string& line) {
            std::lock_guard<std::mutex> g(*mutex);
            *log += line + "\n";
        };
    }
    return options;
}

// The slow cells (a device that falls silent) first, so that they do not end
// up alone at the tail of the pool.
template <class Cell>
void silentFirst(std::vector<Cell>& cells) {
    std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
        return a.fault.kind == Kind::Silent && b.fault.kind != Kind::Silent;
    });
}

// Every fault kind at each exchange from `first` (counted from 1) of a clean
// run whose exchanges were `roles`: copies of `base` with `planned` and
// `fault` set; a delay holds the reply back delayMs.
template <class Cell, class Role>
std::vector<Cell> faultCells(const Cell& base, const std::vector<Role>& roles, int delayMs, size_t first = 1) {
    std::vector<Cell> cells;
    for (Kind kind : kKinds) {
        for (size_t k = first; k <= roles.size(); ++k) {
            Cell c = base;
            c.planned = roles[k - 1];
            c.fault.kind = kind;
            c.fault.at = static_cast<int>(k);
            if (kind == Kind::Delay) c.fault.delayMs = delayMs;
            cells.push_back(c);
        }
    }
    return cells;
}

// A copy of `base` with a fault of `kind` at the first exchange of the clean
// run that was `role`, added to cells; nothing when the run had none.
template <class Cell, class Role>
void addFaultAtFirst(std::vector<Cell>& cells, const Cell& base, const std::vector<Role>& roles, Kind kind, Role role,
                     int delayMs) {
    for (size_t k = 1; k <= roles.size(); ++k) {
        if (roles[k - 1] != role) continue;
        Cell c = base;
        c.planned = role;
        c.fault.kind = kind;
        c.fault.at = static_cast<int>(k);
        if (kind == Kind::Delay) c.fault.delayMs = delayMs;
        cells.push_back(c);
        return;
    }
}

// Runs body on every cell on `threads` threads; the results in the cells' order.
template <class Cell, class Body>
auto runAll(const std::vector<Cell>& cells, int threads, Body body) {
    std::vector<decltype(body(cells.front()))> results(cells.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (size_t i = next++; i < cells.size(); i = next++) results[i] = body(cells[i]);
        });
    }
    for (std::thread& t : pool) t.join();
    return results;
}

struct ChildResult {
    int exitCode = -1;  // -1: killed at the deadline (or not started)
    std::string out;
    std::string err;
};

// Runs a program in dir with its output in files there; waits on a process
// descriptor with a deadline, and kills the program when the deadline passes.
inline ChildResult runProgram(const std::vector<std::string>& args, const std::string& dir, int limitMs) {
    ChildResult r;
    const std::string outPath = dir + "/out.txt";
    const std::string errPath = dir + "/err.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        r.err = std::string("cannot start ") + args[0] + ": " + std::strerror(rc);
        return r;
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool ended = true;
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        ended = ::poll(&p, 1, limitMs) > 0;
        ::close(pidfd);
    }
    if (!ended) ::kill(pid, SIGKILL);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    r.exitCode = ended && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = kv::test_support::TempDir::read(outPath);
    r.err = kv::test_support::TempDir::read(errPath);
    return r;
}

// Runs a kv tool for a cell (see runProgram) and keeps its time, exit status
// and standard error in r; the standard output is the caller's to keep.
template <class Result>
ChildResult runCellProgram(Result& r, const std::vector<std::string>& args, const std::string& dir, int limitMs) {
    const auto t0 = Clock::now();
    ChildResult child = runProgram(args, dir, limitMs);
    r.ms = msSince(t0);
    r.exitCode = child.exitCode;
    r.cliErr = child.err;
    return child;
}

// A cell's problems as one list for a failure message.
inline std::string problemList(const std::vector<std::string>& problems) {
    std::string all;
    for (const std::string& s : problems) all += "\n  - " + s;
    return all;
}

// A clean run's result checked: set up, and a success (`problems` are what
// judging it as one found; `what` names the run). Its time and exchanges.
template <class Result>
auto checkedCleanRun(const Result& r, const std::vector<std::string>& problems, const std::string& what) {
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_TRUE(problems.empty()) << what << ":" << problemList(problems);
    return CleanRun<decltype(r.role)>{r.ms, r.roles};
}

// A matrix as a table on standard output: one line per label (in the order
// the results first give it), one column per fault kind, each cell the
// outcome's name and the time the cell took.
template <class Result, class LabelFn, class NameFn>
void printTable(const std::vector<Result>& results, const char* heading, int labelWidth, int columnWidth,
                LabelFn label, NameFn outcomeName) {
    std::printf("%-*s", labelWidth, heading);
    for (Kind kind : kKinds) std::printf(" %-*s", columnWidth, kv::sim::faultKindName(kind));
    std::printf("\n");
    std::vector<std::string> labels;
    for (const Result& r : results) {
        const std::string row = label(r);
        if (std::find(labels.begin(), labels.end(), row) != labels.end()) continue;
        labels.push_back(row);
        std::printf("%-*s", labelWidth, row.c_str());
        for (Kind kind : kKinds) {
            std::string text = "-";
            for (const Result& s : results) {
                if (s.cell.fault.kind != kind || label(s) != row) continue;
                text = std::string(outcomeName(s)) + " " + std::to_string(s.ms) + "ms";
            }
            std::printf(" %-*s", columnWidth, text.c_str());
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

// The results ordered by the exchange the fault was planned at (for a table
// of one run).
template <class Result>
std::vector<Result> byExchange(std::vector<Result> results) {
    std::stable_sort(results.begin(), results.end(),
                     [](const Result& a, const Result& b) { return a.cell.fault.at < b.cell.fault.at; });
    return results;
}

}  // namespace kv::fault_matrix
