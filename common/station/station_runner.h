// The station runner: one command line working on many ports at once, one
// thread and one engine per port in one process. The tool gives the ports (or
// watch patterns) and a job; the runner runs the jobs, shows them (a live
// table on a terminal, one line per port as it ends, or JSON Lines), cancels
// them all on a stop and returns the exit status. Toolkit-free; it knows no
// engine.
//
// How a tool wires it, after its usage errors and start checks are judged
// (nothing has opened a port yet):
//
//     kv::station::Job job = [&](const std::string& port, kv::station::ProgressSink& sink,
//                                kv::station::CancelToken& cancel) {
//         Engine engine(...);                       // one engine per port
//         auto sub = cancel.onCancel([&] { engine.Cancel(); });
//         sink.step("下载");                         // row's step column
//         ... engine.run(port, [&](int pct) { sink.progress(pct); }) ...
//         kv::station::PortOutcome o;
//         o.ok = r.ok(); o.result = r.name(); o.message = r.message;
//         o.json = jsonObjectOfThisPort.dump();     // --json only: one object, no newline
//         o.summary = "image 12 KiB";              // the human line's tail, may be empty
//         return o;  // o.message goes to stderr once; sink.message() is for texts shown mid-run
//     };
//     kv::station::FdOutput out;                    // stdout / stderr
//     kv::station::StationOptions so;
//     so.display = o.json ? Display::Json : (isatty(STDOUT_FILENO) ? Display::Table : Display::Lines);
//     so.stopFd = stops.waitable();                 // Ctrl-C's descriptor (event on Windows); or cancelAll()
//     kv::station::StationRunner runner(job, out, so);
//     return o.watch ? runner.watch({o.ports, o.count}) : runner.run(o.ports);
//
// Ctrl-C: the runner polls stopFd (never reads it; the tool drains it) and
// cancels every port; a tool with its own stop thread calls cancelAll() instead.
// A port whose job fails after the stop ends as "cancelled" (its line, its row,
// the "result" and "ok" members of its JSON object); one that succeeded stays ok.
// A runner serves one run() or watch(); a stop before it gives every job a
// cancelled token (a watch then starts none).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/non_copyable.h"
#include "common/station/station_wait.h"

namespace kv::station {

// Shared by every job of a run: set once by a stop, never reset.
class CancelToken : NonCopyable {
public:
    CancelToken() = default;

    bool cancelled() const { return cancelled_.load(); }
    // Waits up to `timeout`; true when cancelled by then.
    bool waitFor(std::chrono::milliseconds timeout) const;
    // Sets the token and runs every subscribed function once, on the calling thread.
    void cancel();

    // Keeps fn subscribed until destroyed; once it is destroyed fn is not
    // running and will not run. fn runs at once when the token is set already.
    // fn must not drop its own subscription.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        ~Subscription();
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

    private:
        friend class CancelToken;
        Subscription(CancelToken* token, uint64_t id) : token_(token), id_(id) {}
        void reset();
        CancelToken* token_ = nullptr;
        uint64_t id_ = 0;
    };
    [[nodiscard]] Subscription onCancel(std::function<void()> fn);

private:
    std::atomic<bool> cancelled_{false};
    mutable std::mutex mutex_;          // guards the flag's waiters and callbacks_
    mutable std::condition_variable set_;
    std::mutex callingMutex_;           // held while subscribed functions run
    uint64_t nextId_ = 1;
    std::map<uint64_t, std::function<void()>> callbacks_;
};

// What a job tells while it runs; callable from the job's thread at any rate
// (the table is redrawn at most every StationOptions::redrawIntervalMs).
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void step(std::string name) = 0;     // the row's step: "连接", "下载", ...
    virtual void progress(int percent) = 0;      // 0..100, clamped
    virtual void message(std::string text) = 0;  // a message-box text: stderr as "<port>: <text>"
};

// What one port ended with.
struct PortOutcome {
    bool ok = false;
    std::string result;   // the tool's kind name: "ok", "no_reply", "cancelled", ...
    std::string message;  // the message-box text of the failure ("" when none); stderr as "<port>: <text>"
    std::string json;     // --json: this port's object on one line, no newline
    std::string summary;  // the tail of the port's line when no terminal ("" for none)
};

// One port's work, exactly what the single-port command does. Runs on a thread
// of its own; an exception ends the port as failed ("error").
using Job = std::function<PortOutcome(const std::string& port, ProgressSink& sink, CancelToken& cancel)>;

// Where the runner writes. Each call is one whole line (or, for the live
// table, one whole frame); the runner never makes two calls at once.
class StationOutput {
public:
    virtual ~StationOutput() = default;
    virtual void out(std::string_view text) = 0;  // results, JSON Lines, the table, the summary
    virtual void err(std::string_view text) = 0;  // message-box texts
    // The terminal's width for the table's rows (asked before each frame, so
    // a resized window is followed); 0: unknown, rows are not cut.
    virtual int columns() const { return 0; }
    // Readies the terminal for the live table (cursor movement); false when
    // it cannot show one, and the runner writes lines instead.
    virtual bool prepareTable() { return true; }
};

// stdout and stderr by their descriptors: one write() per call (continued only
// when the system takes part of it).
class FdOutput : public StationOutput {
public:
    explicit FdOutput(int outFd = 1, int errFd = 2) : outFd_(outFd), errFd_(errFd) {}
    void out(std::string_view text) override;
    void err(std::string_view text) override;
    int columns() const override;  // TIOCGWINSZ of the out descriptor (the console's window on Windows)
    bool prepareTable() override;  // Windows: the console's escape sequences turned on

private:
    int outFd_;
    int errFd_;
};

enum class Display {
    Lines,  // one line per port as it ends: "<port>: <result>  <s> s[  <summary>]"
    Table,  // a live table redrawn in place (a terminal)
    Json,   // the job's JSON object per port per line as it ends
};

struct StationOptions {
    Display display = Display::Lines;
    Waitable stopFd = kNoWaitable;  // readable (set, on Windows) once a stop (Ctrl-C) came
    int redrawIntervalMs = 100;  // the table is redrawn at most this often
};

struct WatchOptions {
    // Paths or shell patterns: "/dev/ttyUSB*", "/dev/serial/by-id/usb-FTDI_*";
    // on Windows port names or patterns of them: "COM5", "COM*", "COM1?".
    std::vector<std::string> patterns;
    int count = 0;       // stop after this many devices (0: until a stop)
    int settleMs = 300;  // a port that appears is left this long before its job starts
};

struct StationTotals {
    int devices = 0;  // ports whose job ended
    int passed = 0;
    int failed = 0;   // failed or cancelled
};

class StationRunner : NonCopyable {
public:
    StationRunner(Job job, StationOutput& output, StationOptions options = {});
    ~StationRunner();

    // Runs the job on every port at once (a port given twice runs once) and
    // returns 0 when every port succeeded, 1 otherwise (an empty list included).
    int run(const std::vector<std::string>& ports);

    // Processes every matching port once per appearance, present at the start
    // or appearing later, until a stop or `count` devices; then writes the
    // summary "devices: N, passed: P, failed: F" (stderr in JSON mode). 0 only
    // when every processed device passed; 1 also when the patterns' folders
    // cannot be watched.
    int watch(const WatchOptions& options);

    // Cancels every port, now and for the rest of the run; any thread, any
    // time (not from a signal handler: give the runner stopFd for that).
    void cancelAll();

    // What the last run/watch counted.
    StationTotals totals() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The summary line of a watch, without the newline.
std::string summaryText(const StationTotals& totals);

}  // namespace kv::station
