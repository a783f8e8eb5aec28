/*
 * DownloadRun drives one download. Start runs the start checks and opens the log on the caller's
 * thread, then launches two threads. The worker runs the preparation chain and then either the
 * online status polling or the offline burn count. The mirror copies the downloader's progress
 * counter into the overall bar. The two threads share cancel_, runFlag_ and workerActive_, and
 * each change a waiter watches for (cancel, run flag cleared, worker ended) is made under mutex_
 * and then announced on wake_, so no wait misses it. The worker builds its report privately,
 * publishes it into report_ under the mutex, and then calls the finished callback. JudgeChannels
 * and RunSucceeded turn a final status reply and a report into a verdict.
 */
#include "pd/engine/pd_run.h"

#include <algorithm>

#include "pd/engine/pd_commands.h"
#include "pd/engine/pd_texts.h"
#include "pd/engine/pd_transfer.h"

namespace kv::pd {

using kv::serial::S_ProtocolDataDef;
using kv::serial::S_ProtocolFrameDef;
using Clock = std::chrono::steady_clock;

namespace {

// The result every cancelled path gives, so a cancelled run ends as Cancelled whichever step was
// under way.
PdResult CancelledResult() { return PdResult::failed(PdFailure::Cancelled, "run cancelled"); }

// The overall bar after a failed run: where the run stopped, but never full,
// so that a failed run does not look finished.
constexpr int FAILED_RUN_BAR_LIMIT = 99;

}  // namespace

// Each item that carries a channel state is counted by its outcome, and its slot is marked as
// reported. Example: seven successful states for slots 0..6 give succeeded 7 and unreported 1, so
// passed() is false.
ChannelVerdict JudgeChannels(const S_ProtocolFrameDef& statusReply) {
    ChannelVerdict verdict;
    std::array<bool, CHANNEL_COUNT> reported{};
    for (const S_ProtocolDataDef& item : statusReply.items) {
        const std::optional<uint8_t> state = ChannelStateOfItem(item);
        if (!state) continue;
        // A state whose slot is missing or out of range still counts by its outcome, but it marks
        // no channel as reported.
        if (const std::optional<int> slot = StatusSlotOf(item.identifier); slot && *slot < CHANNEL_COUNT)
            reported[static_cast<size_t>(*slot)] = true;
        switch (ChannelStateOf(*state).outcome) {
        case ChannelOutcome::Success: ++verdict.succeeded; break;
        case ChannelOutcome::Failed: ++verdict.failed; break;
        case ChannelOutcome::NotConnected: ++verdict.notConnected; break;
        // Idle and Busy both count as unfinished, so either one alone keeps passed() false.
        case ChannelOutcome::Idle:
        case ChannelOutcome::Busy: ++verdict.unfinished; break;
        }
    }
    // An empty reply leaves all CHANNEL_COUNT slots unreported and nothing succeeded.
    for (bool r : reported)
        if (!r) ++verdict.unreported;
    return verdict;
}

bool RunSucceeded(const RunReport& report) {
    if (!report.result.ok() || !report.logWrite.ok()) return false;
    // An offline run never queries the status, so its lastStatus is not judged.
    if (report.workMode == WORK_MODE_OFFLINE) return true;
    return JudgeChannels(report.lastStatus).passed();
}

DownloadRun::DownloadRun(kv::serial::ItemLink& link, PdEffects& effects, DownloaderLink& downloader,
                         ProductionLog& log, RunOptions options)
    : link_(link), effects_(effects), downloader_(downloader), log_(log), options_(options) {}

// Stop cancels and joins both threads, so neither touches this object after it is destroyed.
DownloadRun::~DownloadRun() { Stop(); }

void DownloadRun::setFinishedCallback(std::function<void(const RunReport&)> callback) {
    std::lock_guard lock(mutex_);
    finished_ = std::move(callback);
}

bool DownloadRun::Active() const { return workerActive_.load(); }

RunReport DownloadRun::Report() const {
    std::lock_guard lock(mutex_);
    return report_;
}

bool DownloadRun::Wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate reads workerActive_, so with no run started this returns true at once. The
    // worker clears the flag under mutex_ before it notifies.
    return wake_.wait_for(lock, limit, [this] { return !workerActive_.load(); });
}

void DownloadRun::Cancel() {
    {
        std::lock_guard lock(mutex_);
        // Setting the flag under the mutex keeps a waiter that has just tested its predicate from
        // sleeping through the notification.
        cancel_.store(true);
    }
    wake_.notify_all();
}

void DownloadRun::joinThreads() {
    // Only threads that were started and not yet joined are joined; callers hold startStop_.
    if (worker_.joinable()) worker_.join();
    if (mirror_.joinable()) mirror_.join();
}

void DownloadRun::Stop() {
    std::lock_guard guard(startStop_);
    // Joining happens even without an active run, to reap the threads of a run that ended by
    // itself.
    if (workerActive_.load()) Cancel();
    joinThreads();
}

PdResult DownloadRun::Start(DownloadSettings& settings) {
    std::lock_guard guard(startStop_);
    if (workerActive_.load()) return PdResult::failed(PdFailure::AlreadyRunning, "a run is active");
    // A finished run's threads must be joined before worker_ and mirror_ are reassigned, because
    // assigning to a joinable std::thread terminates the program.
    joinThreads();

    const PdResult checked = CheckStart(settings, link_.IsOpen());
    if (!checked.ok()) return checked;
    // When the log file is empty, ChooseLogFile receives the settings field and gives the default
    // file's path back in it.
    const PdResult logged =
        settings.logFile.empty() ? log_.ChooseLogFile(settings.logFile) : log_.UseLogFile(settings.logFile);
    if (!logged.ok()) return logged;

    {
        std::lock_guard lock(mutex_);
        cancel_.store(false);
        // The report is reset under the mutex, so Report() returns a clean report with the mode
        // and log path while the run is under way.
        report_ = RunReport{};
        report_.workMode = settings.workMode();
        report_.logPath = log_.path();
    }
    // Both flags must be true before the threads start; the mirror returns at once when either is
    // false.
    runFlag_.store(true);
    resetDisplay();
    downloader_.progress.store(0);
    workerActive_.store(true);
    // The worker captures settings by value, so the caller may change them after Start returns.
    worker_ = std::thread([this, settings] { worker(settings); });
    mirror_ = std::thread([this, offline = settings.offline] { mirror(offline); });
    return PdResult::done();
}

void DownloadRun::resetDisplay() {
    // Display channels are numbered 1..CHANNEL_COUNT, while status slots are 0-based.
    for (int channel = 1; channel <= CHANNEL_COUNT; ++channel) effects_.showChannel(channel, IdleDisplay());
    effects_.setOverallProgress(0);
}

bool DownloadRun::pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    // The predicate is tested first, so an already-cancelled run returns false without waiting;
    // true means the whole of d passed.
    return !wake_.wait_for(lock, d, [this] { return cancel_.load(); });
}

void DownloadRun::fail(const PdResult& result) {
    // A step that failed because its owner ended the run (and perhaps closed
    // the port to end a wait) is no failure to show.
    if (cancel_.load()) return;
    // Cancelled results from the transfer and results with empty messages show no box.
    if (result.failure != PdFailure::Cancelled && !result.message.empty())
        effects_.messageBox(result.message, kv::Severity::Error);
}

void DownloadRun::appendRecord(const RunRecord& record, RunReport& report) {
    // loggedChannelLines stays 0 when the record was not written.
    report.logWrite = log_.AppendRunRecord(record);
    report.logged = report.logWrite.ok();
    report.loggedChannelLines = report.logged ? ChannelLineCount(record) : 0;
}

void DownloadRun::showStatusReply(const S_ProtocolFrameDef& reply) {
    for (const S_ProtocolDataDef& item : reply.items) {
        const std::optional<uint8_t> state = ChannelStateOfItem(item);
        const std::optional<int> slot = StatusSlotOf(item.identifier);
        if (!state || !slot || *slot >= CHANNEL_COUNT) continue;
        // Slot 0 is shown on display channel 1; items without a state or with an out-of-range slot
        // are skipped.
        effects_.showChannel(*slot + 1, DisplayOfState(*state));
    }
}

void DownloadRun::worker(DownloadSettings settings) {
    const Clock::time_point started = Clock::now();
    RunReport report;
    report.workMode = settings.workMode();
    report.logPath = log_.path();

    // The dialog stays locked for the whole run and is released before the callback runs.
    effects_.lockDialog(true);
    effects_.setCheckValueText("");
    report.result = steps(settings, report);
    // After a cancel, every failure becomes Cancelled, so a step broken by the owner closing the
    // port is not reported under its own kind.
    if (!report.result.ok() && cancel_.load()) report.result = CancelledResult();
    // A lost record is told after the run's own message.
    if (!report.logWrite.ok() && !cancel_.load()) effects_.messageBox(report.logWrite.message, kv::Severity::Error);
    effects_.lockDialog(false);
    report.duration = Clock::now() - started;

    // The callback is copied under the mutex and called outside it, so it may call Report() or
    // Active() without deadlocking on mutex_.
    std::function<void(const RunReport&)> finished;
    {
        std::lock_guard lock(mutex_);
        report_ = report;
        finished = finished_;
        // The report is stored and the flag cleared in the same locked section, so a Wait that
        // returns true always sees this run's report.
        workerActive_.store(false);
    }
    wake_.notify_all();
    if (finished) finished(report);
}

PdResult DownloadRun::steps(const DownloadSettings& s, RunReport& report) {
    // The boolean steps become results with their kind and operator message.
    const auto require = [](bool ok, PdFailure kind, const char* message) {
        return ok ? PdResult::done() : PdResult::failed(kind, message);
    };
    Firmware firmware;
    // Up to the firmware in the box, in order: the run ends at the first step
    // that fails (its message shown), and between two steps once it was cancelled.
    const std::function<PdResult()> preparation[] = {
        // A HEX file is read whole and checked before anything goes to the box.
        [&] { return PrepareFirmware(s.firmwareFile, firmware); },
        [&] { return require(IdentifyDownloader(link_), PdFailure::NotIdentified, text::kConnectDownloader); },
        [&] { return require(SendConfiguration(link_, s.configFile), PdFailure::Configuration, text::kConfigFailed); },
        [&] { return require(sendOptions(s), PdFailure::LinkLost, text::kPortRemoved); },
        [&] { return require(SetWorkMode(link_, s.workMode()), PdFailure::WorkMode, text::kWorkModeFailed); },
        [&] {
            TransferContext context{link_, downloader_, &cancel_};
            return TransferFirmware(context, firmware);
        },
    };
    // Cancel is checked before each step; a failing step shows its message through fail() and ends
    // the run with its own result.
    for (const std::function<PdResult()>& step : preparation) {
        if (cancel_.load()) return CancelledResult();
        if (PdResult done = step(); !done.ok()) {
            fail(done);
            return done;
        }
    }
    // This point is reached only when TransferFirmware succeeded, which includes the check value
    // being accepted; the value is read back from downloader_.
    report.checkValueSent = true;
    report.checkValue = static_cast<uint16_t>(downloader_.checkValue.load());
    effects_.setCheckValueText(CheckValueText(report.checkValue));
    if (cancel_.load()) return CancelledResult();
    return s.offline ? offlineSteps(s, report) : onlineSteps(s, report);
}

bool DownloadRun::sendOptions(const DownloadSettings& s) {
    // The options' replies are not judged: a box whose firmware lacks one of
    // them, refuses it or does not answer it still gets the work mode and the
    // firmware. Only a port that has gone away ends the run here.
    const auto portGone = [this] {
        return !link_.IsOpen() || link_.LastStatus() == kv::port::Status::Disconnected;
    };
    // An option fails only when there was no answer and the port has gone; because &&
    // short-circuits, the first such failure skips the remaining options.
    const auto option = [&](OptionReply reply) { return reply != OptionReply::NoAnswer || !portGone(); };
    return option(SetEncryption(link_, s.encryption)) && option(SetTargetPower(link_, s.targetPower)) &&
           option(SetRollingCodeEnable(link_, s.rollingCode)) &&
           (!s.rollingCode || option(SetRollingCode(link_, s.rollingAddress(), s.rollingContent())));
}

PdResult DownloadRun::offlineSteps(const DownloadSettings& s, RunReport& report) {
    const uint32_t count = s.maxBurnCount();
    if (!SetMaxBurnCount(link_, count)) {
        PdResult r = PdResult::failed(PdFailure::MaxBurnCount, text::kMaxBurnFailed);
        fail(r);
        return r;
    }
    RunRecord record;
    record.firmwareFile = s.firmwareFile;
    record.workMode = WORK_MODE_OFFLINE;
    record.maxBurnCount = count;
    // The record is written before the finish pause, so a cancel during the pause leaves the
    // record in the log while the run ends as Cancelled.
    appendRecord(record, report);
    {
        std::lock_guard lock(mutex_);
        // The run flag is cleared under the mutex and then announced, so the mirror wakes and
        // shows the full bar.
        runFlag_.store(false);
    }
    wake_.notify_all();
    if (!pause(options_.finishPause)) return CancelledResult();
    effects_.messageBox(text::kDownloadDone, kv::Severity::Information);
    return PdResult::done();
}

PdResult DownloadRun::onlineSteps(const DownloadSettings& s, RunReport& report) {
    if (!StartDownload(link_)) {
        PdResult r = PdResult::failed(PdFailure::StartRefused, text::kStartFailed);
        fail(r);
        return r;
    }
    const bool bounded = options_.pollLimit.has_value();
    // Without a limit the deadline is the clock's maximum, and polling lasts until the channels
    // finish or the run is cancelled.
    const Clock::time_point deadline = bounded ? Clock::now() + *options_.pollLimit : Clock::time_point::max();
    RunRecord record;
    record.firmwareFile = s.firmwareFile;
    record.workMode = WORK_MODE_ONLINE;
    record.maxBurnCount = 0;

    for (;;) {
        if (cancel_.load()) return CancelledResult();
        S_ProtocolFrameDef reply;
        const bool answered = QueryChannelStatus(link_, reply);
        // The reply is kept even when the query failed, so the log record holds whatever arrived.
        report.lastStatus = reply;
        report.statusQueried = true;
        if (!answered) {
            if (cancel_.load()) return CancelledResult();
            // The run ends here with the reply it got (often none) in the log;
            // the counter is left where the last good reply put it, so the
            // overall bar does not claim a finished run.
            PdResult r = PdResult::failed(PdFailure::StatusQuery, text::kQueryFailed);
            fail(r);
            // The record points into report, which outlives the appendRecord call that reads it.
            record.channelResults = &report.lastStatus;
            appendRecord(record, report);
            return r;
        }
        showStatusReply(reply);
        // A true result from EvaluateChannelStatus ends the polling.
        if (EvaluateChannelStatus(reply, downloader_)) break;

        // The wait is shortened to the time left. Example: with a 500 ms interval and 200 ms left,
        // the run waits 200 ms, queries once more, and if the channels are still unfinished, left
        // is at most 0 and the run ends as PollTimeout, without a message box.
        std::chrono::milliseconds wait = options_.pollInterval;
        if (bounded) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                record.channelResults = &report.lastStatus;
                appendRecord(record, report);
                return PdResult::failed(PdFailure::PollTimeout, "the channels had not finished within the poll limit");
            }
            wait = std::min(wait, left);
        }
        if (!pause(wait)) return CancelledResult();
    }

    // The run flag is cleared only after the finish pause, so the bar reaches 100 only once that
    // pause has passed uncancelled.
    record.channelResults = &report.lastStatus;
    appendRecord(record, report);
    if (!pause(options_.finishPause)) return CancelledResult();
    {
        std::lock_guard lock(mutex_);
        runFlag_.store(false);
    }
    wake_.notify_all();
    return PdResult::done();
}

void DownloadRun::mirror(bool offline) {
    const auto shown = [this, offline] {
        int p = downloader_.progress.load();
        // Offline, a counter of TRANSFER_PROGRESS_END maps to 100; online the raw counter is
        // shown, clamped to 0..100.
        if (offline) p = p * 100 / TRANSFER_PROGRESS_END;
        return std::clamp(p, 0, 100);
    };
    int last = -1;
    std::unique_lock lock(mutex_);
    for (;;) {
        // A cleared run flag means success. It is tested before the worker-ended check because a
        // successful worker clears both flags.
        if (!runFlag_.load()) {
            lock.unlock();
            effects_.setOverallProgress(100);
            return;
        }
        if (!workerActive_.load() || cancel_.load()) {
            lock.unlock();
            // A failed or cancelled run keeps its bar where it stopped, capped at 99; a transfer
            // that stopped at 30 stays at 30.
            const int p = std::min(shown(), FAILED_RUN_BAR_LIMIT);
            if (p != last) effects_.setOverallProgress(p);
            return;
        }
        const int p = shown();
        if (p != last) {
            // The lock is released while the bar is drawn, so the worker's pause() and publishing,
            // which need mutex_, are not held up by the display.
            lock.unlock();
            effects_.setOverallProgress(p);
            last = p;
            lock.lock();
            continue;  // look at the flags again before waiting
        }
        // Counter changes are not notified, so the mirror also wakes every mirrorInterval to read
        // the counter again.
        wake_.wait_for(lock, options_.mirrorInterval,
                       [this] { return !runFlag_.load() || !workerActive_.load() || cancel_.load(); });
    }
}

}  // namespace kv::pd
