// One press of the start button: the checks, then the run on a worker thread of
// its own, and a second thread that mirrors the progress counter into the
// overall bar. Both threads belong to the DownloadRun object: Stop (and the
// destructor) ends and joins them, so a run never outlives its owner.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "common/serial/item_frame.h"
#include "common/serial/item_link.h"
#include "pd/engine/pd_effects.h"
#include "pd/engine/pd_items.h"
#include "pd/engine/pd_log.h"
#include "pd/engine/pd_result.h"
#include "pd/engine/pd_settings.h"

namespace kv::pd {

struct RunOptions {
    std::chrono::milliseconds pollInterval{500};   // between two status queries
    std::chrono::milliseconds finishPause{1000};   // before the end of a successful run
    std::chrono::milliseconds mirrorInterval{500};  // overall bar updates
    // How long the online polling may last; none: until the channels finish.
    std::optional<std::chrono::milliseconds> pollLimit;
};

// How one run ended.
struct RunReport {
    PdResult result;                 // ok: the run reached its end
    uint8_t workMode = 1;
    bool checkValueSent = false;     // the box accepted the check value
    uint16_t checkValue = 0;
    kv::serial::S_ProtocolFrameDef lastStatus;  // the last status reply (online)
    bool statusQueried = false;
    bool logged = false;             // the record reached the production log
    PdResult logWrite;               // a record due that could not be written: LogFile and its message
    int loggedChannelLines = 0;      // channel lines in the record written
    std::string logPath;
    std::chrono::steady_clock::duration duration{};
};

// The verdict over a final status reply: every accepted slot has finished,
// none failed, at least one succeeded, and every one of the eight channels
// reported its state (a channel whose item was refused is not known to be good).
struct ChannelVerdict {
    int succeeded = 0;
    int failed = 0;
    int notConnected = 0;
    int unfinished = 0;
    int unreported = 0;  // channels 1..8 without an accepted state
    bool passed() const { return failed == 0 && unfinished == 0 && unreported == 0 && succeeded > 0; }
};
ChannelVerdict JudgeChannels(const kv::serial::S_ProtocolFrameDef& statusReply);

// Whether a finished run counts as a good one: online it reached its end and
// its channels passed; offline the box took the maximum burn count; either
// way its record reached the production log.
bool RunSucceeded(const RunReport& report);

class DownloadRun {
public:
    // The run talks to its box through link, records its progress in
    // downloader and appends its record to log; each belongs to the caller
    // and outlives the run. Two runs on two boxes each have their own.
    DownloadRun(kv::serial::ItemLink& link, PdEffects& effects, DownloaderLink& downloader, ProductionLog& log,
                RunOptions options = {});
    ~DownloadRun();  // Stop()
    DownloadRun(const DownloadRun&) = delete;
    DownloadRun& operator=(const DownloadRun&) = delete;

    // The start button: the start checks (failure StartCheck, nothing sent),
    // the log file (an empty settings.logFile gets the default file, whose
    // full path is given back there; a given one is used without emptying),
    // the display reset, the progress set to 0, then the worker and the
    // progress mirror start. Returns at once. A failed result is for the
    // caller to show; nothing has been started then.
    PdResult Start(DownloadSettings& settings);

    // Asks an active run to end at its next step (the current transaction
    // ends within its own limits, or at once when the owner closes the port);
    // returns at once. A step that fails after this shows no message, and the
    // run ends as Cancelled without a log record.
    void Cancel();
    // Cancel and join both threads. Safe to call at any time, repeatedly.
    void Stop();

    // Waits for the worker to end; true when it has (or none was started).
    bool Wait(std::chrono::milliseconds limit);
    bool Active() const;

    // The run flag: set at the start, cleared when a run succeeds.
    bool RunFlag() const { return runFlag_.load(); }

    // The report of the last run that ended.
    RunReport Report() const;

    // Called on the worker thread as its last act (after the dialog was
    // released), with the report. Set before Start.
    void setFinishedCallback(std::function<void(const RunReport&)> callback);

private:
    void worker(DownloadSettings settings);
    // The run's steps: the preparation up to the firmware in the box, then
    // the online polling or the offline burn count.
    PdResult steps(const DownloadSettings& settings, RunReport& report);
    // The options; false only when the port went away meanwhile.
    bool sendOptions(const DownloadSettings& settings);
    PdResult onlineSteps(const DownloadSettings& settings, RunReport& report);
    PdResult offlineSteps(const DownloadSettings& settings, RunReport& report);
    void mirror(bool offline);
    void showStatusReply(const kv::serial::S_ProtocolFrameDef& reply);
    void resetDisplay();
    void fail(const PdResult& result);
    // Appends the run's record and notes the outcome in the report.
    void appendRecord(const RunRecord& record, RunReport& report);
    // Waits `d` unless the run is cancelled first; false when cancelled.
    bool pause(std::chrono::milliseconds d);
    void joinThreads();

    kv::serial::ItemLink& link_;
    PdEffects& effects_;
    DownloaderLink& downloader_;
    ProductionLog& log_;
    RunOptions options_;

    std::atomic<bool> runFlag_{false};
    std::atomic<bool> cancel_{false};
    std::atomic<bool> workerActive_{false};

    mutable std::mutex mutex_;
    std::condition_variable wake_;   // cancel, end of the worker, run flag cleared
    RunReport report_;
    std::function<void(const RunReport&)> finished_;
    std::thread worker_;
    std::thread mirror_;
    std::mutex startStop_;           // Start and Stop one at a time
};

}  // namespace kv::pd
