#include "pd/cli/pd_cli_run.h"

#ifdef _WIN32
#include <unistd.h>

#include "common/cli/console_win32.h"
#else
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pd/cli/pd_cli_args.h"
#include "pd/engine/pd_commands.h"
#include "pd/engine/pd_run.h"
#include "pd/engine/pd_texts.h"
#include "common/cli/cli_parse.h"
#include "common/cli/record_file.h"
#include "common/port/port_entry.h"
#include "pd/cli/run_summary.h"
#include "common/serial/connection.h"
#include "common/station/station_command.h"
#include "common/station/station_wait.h"
#include "common/station/stream_capture.h"
#include "common/cli/stop_signals.h"
#include "pd/cli/pd_terminal_effects.h"

namespace kv::pd::cli {

namespace {

constexpr const char* kProgram = "kv-pd";
using kv::cli::Json;

int RunPorts() {
    const std::vector<std::string> entries = kv::port::ListPortEntries();
    if (entries.empty()) {
        std::fprintf(stderr, "%s: no serial ports found\n", kProgram);
        return 1;
    }
    for (const std::string& e : entries) std::printf("%s\n", e.c_str());
    return 0;
}

// What ends one box's command early: the process's Ctrl-C (one box) or the
// station's cancel of every box. onStop keeps `fn` registered for as long as
// the returned handle lives; waitable becomes ready at the stop.
struct BoxStop {
    std::function<bool()> stopped;
    std::function<std::shared_ptr<void>(std::function<void()>)> onStop;
#ifdef _WIN32
    void* waitable = nullptr;
#else
    int waitable = -1;
#endif
};

BoxStop StopOf(kv::cli::StopSignals& stops) {
    return {[&stops] { return stops.stopped(); },
            [&stops](std::function<void()> fn) -> std::shared_ptr<void> {
                return std::make_shared<kv::cli::OnStop>(stops, std::move(fn));
            },
            stops.waitable()};
}

// What a station adds to one box's command: its row's progress and the
// record file every box appends to (opened before any port).
struct StationHooks {
    std::function<void(int)> percent;
    kv::cli::RecordFile* record = nullptr;
    std::mutex* recordMutex = nullptr;
};

// The terminal's effects, with the overall progress also told to the box's row.
class StationEffects : public TerminalEffects {
public:
    StationEffects(TerminalOutput& output, std::function<void(int)> percent)
        : TerminalEffects(output), percent_(std::move(percent)) {}
    void setOverallProgress(int position) override {
        TerminalEffects::setOverallProgress(position);
        if (percent_) percent_(position);
    }

private:
    std::function<void(int)> percent_;
};

// The start checks that need no port, then the production log and the record
// file opened: a run that fails them sends nothing (exit 2, the reason on
// stderr). settings.logFile becomes the log's full path when it was empty.
int PrepareRun(const CliOptions& o, DownloadSettings& settings, ProductionLog& log, kv::cli::RecordFile& record,
               TerminalOutput& output) {
    if (const PdResult chosen = CheckFirmwareChoice(settings.firmwareFile); !chosen.ok()) {
        output.errLine(chosen.message);
        return 2;
    }
    if (const PdResult checked = CheckStart(settings, true); !checked.ok()) {
        output.errLine(checked.message);
        return 2;
    }

    // The production log is opened (created when missing) before the port:
    // a run whose record could not be kept does not start.
    const PdResult logOpened =
        settings.logFile.empty() ? log.ChooseLogFile(settings.logFile) : log.UseLogFile(settings.logFile);
    if (!logOpened.ok()) {
        output.errLine(logOpened.message);
        return 2;
    }
    // The record file before anything is sent: a run whose record would be
    // lost does not start.
    if (!o.recordFile.empty()) {
        if (const std::optional<std::string> failure = record.open(o.recordFile)) {
            output.errLine(std::string(kProgram) + ": " + *failure);
            return 2;
        }
    }
    return 0;
}

class PortCommand {
public:
    // out/err: stdout and stderr, or a station box's own streams (no bar);
    // with hooks the run's start checks have been judged and its files opened.
    PortCommand(const CliOptions& o, const BoxStop& stop, kv::serial::Connection& port, DownloaderLink& downloader,
                ProductionLog& log, FILE* out = stdout, FILE* err = stderr, const StationHooks* hooks = nullptr)
        : o_(o),
          stop_(stop),
          port_(port),
          downloader_(downloader),
          log_(log),
          hooks_(hooks),
          out_(out),
          output_(out, err, hooks == nullptr && !o.json && kv::cli::IsTerminal(err), o.trace, o.json),
          effects_(hooks != nullptr ? std::make_unique<StationEffects>(output_, hooks->percent)
                                    : std::make_unique<TerminalEffects>(output_)),
          link_(port_, [this](kv::serial::FrameDirection d, const uint8_t* bytes, size_t count) {
              output_.frame(d == kv::serial::FrameDirection::Sent, bytes, count);
          }) {}

    // After run(): the object --json printed (no line end, empty when none),
    // the result's kind name, a short line about the box and, when the port
    // did not open, why.
    const std::string& jsonText() const { return json_; }
    const std::string& resultName() const { return result_; }
    const std::string& summary() const { return summary_; }
    const std::string& openFailure() const { return openFailure_; }

    int run() {
        int code = 2;
        switch (o_.command) {
        case Command::Identify: code = withPort([this] { return identify(); }); break;
        case Command::Status: code = withPort([this] { return status(); }); break;
        case Command::Run: code = downloadRun(); break;
        case Command::Ports: break;
        }
        output_.finish();
        return code;
    }

private:
    template <typename F>
    int withPort(F body) {
        if (!open()) return 1;
        // A stop closes the port: the query under way fails at once.
        const std::shared_ptr<void> closes = stop_.onStop([this] { port_.Close(); });
        const int code = body();
        if (stop_.stopped()) return 1;
        noteHangUp();
        return code;
    }

    // A stop ends a query as cancelled.
    bool interrupted() {
        if (!stop_.stopped()) return false;
        result_ = KindName(PdFailure::Cancelled);
        output_.errLine(std::string(kProgram) + ": interrupted");
        return true;
    }

    bool open() {
        const kv::serial::OpenResult opened = port_.Open(o_.port);
        if (opened.ok()) return true;
        // The window's sentence, then the device's reason.
        output_.errLine(opened.headline);
        output_.errLine(std::string(kProgram) + ": " + opened.reason);
        result_ = "port";
        openFailure_ = opened.headline + "\n" + kProgram + ": " + opened.reason;
        return false;
    }

    void noteHangUp() {
        if (port_.HungUp())
            output_.errLine(std::string(kProgram) + ": " + o_.port + " disconnected");
    }

    void printJson(const Json& j) {
        json_ = kv::cli::JsonText(j);
        std::fprintf(out_, "%s\n", json_.c_str());
        std::fflush(out_);
    }

    int identify() {
        const std::optional<uint8_t> type = QueryDeviceType(link_);
        const bool cancelled = interrupted();
        const bool ok = !cancelled && type && *type == DEVICE_DOWNLOADER;
        if (!ok && !cancelled) output_.errLine(text::kConnectDownloader);
        if (!cancelled) result_ = ok ? "ok" : KindName(PdFailure::NotIdentified);
        if (type && !cancelled) summary_ = "device type " + std::to_string(*type);
        if (o_.json) {
            Json j = OutcomeJson(ok, cancelled ? PdFailure::Cancelled : PdFailure::NotIdentified,
                                 cancelled ? "interrupted" : text::kConnectDownloader);
            j["port"] = o_.port;
            j["device_type"] = type && !cancelled ? Json(static_cast<int>(*type)) : Json();
            printJson(j);
        } else if (type) {
            output_.outLine("device type " + std::to_string(*type) + (ok ? " (downloader)" : ""));
        }
        return ok ? 0 : 1;
    }

    int status() {
        kv::serial::S_ProtocolFrameDef reply;
        const bool queried = QueryChannelStatus(link_, reply);
        const bool cancelled = interrupted();
        const bool ok = queried && !cancelled;
        if (!ok && !cancelled) output_.errLine(text::kQueryFailed);
        if (!cancelled) result_ = ok ? "ok" : KindName(PdFailure::StatusQuery);
        if (ok) summary_ = ChannelsSummary(reply);
        if (o_.json) {
            Json j = OutcomeJson(ok, cancelled ? PdFailure::Cancelled : PdFailure::StatusQuery,
                                 cancelled ? "interrupted" : text::kQueryFailed);
            j["port"] = o_.port;
            j["channels"] = ChannelsJson(reply);
            printJson(j);
        } else if (ok) {
            for (int channel = 1; channel <= CHANNEL_COUNT; ++channel) {
                const std::optional<uint8_t> state = ChannelStateIn(reply, channel);
                output_.outLine(ChannelLine(channel, state ? DisplayOfState(*state) : IdleDisplay()));
            }
        }
        return ok ? 0 : 1;
    }

    int downloadRun() {
        DownloadSettings settings = o_.settings();
        // The start checks that need no port come first: a usage error sends
        // nothing. A station judged them once for every box.
        if (hooks_ == nullptr) {
            if (const int code = PrepareRun(o_, settings, log_, record_, output_); code != 0) return code;
        }

        if (!open()) return 1;

        RunOptions options;
        if (o_.pollTimeoutS)
            options.pollLimit = std::chrono::milliseconds(static_cast<long long>(*o_.pollTimeoutS * 1000.0));
        DownloadRun run(link_, *effects_, downloader_, log_, options);
#ifdef _WIN32
        kv::cli::DoneEvent done;
        run.setFinishedCallback([&done](const RunReport&) { done.set(); });

        const PdResult started = run.Start(settings);
        if (!started.ok()) {
            output_.errLine(started.message);
            result_ = KindName(started.failure);
            return started.failure == PdFailure::StartCheck ? 2 : 1;
        }

        bool interrupted = false;
        {
            // A stop ends the run; closing the port ends an exchange that
            // waits for the box at once.
            const std::shared_ptr<void> cancels = stop_.onStop([&] {
                run.Cancel();
                port_.Close();
            });
            kv::cli::WaitEither(done.event(), stop_.waitable, -1);
        }
        // The stop's closing may have ended the run first: a stop is what ended it.
        if (stop_.stopped()) {
            interrupted = true;
            output_.errLine(std::string(kProgram) + ": interrupted; ending the run");
        }
        run.Stop();
#else
        const int doneFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        run.setFinishedCallback([doneFd](const RunReport&) {
            const uint64_t one = 1;
            const ssize_t n = write(doneFd, &one, sizeof one);
            (void)n;
        });

        const PdResult started = run.Start(settings);
        if (!started.ok()) {
            output_.errLine(started.message);
            result_ = KindName(started.failure);
            close(doneFd);
            return started.failure == PdFailure::StartCheck || started.failure == PdFailure::LogFile ? 2 : 1;
        }

        bool interrupted = false;
        {
            // A stop ends the run; closing the port ends an exchange that
            // waits for the box at once.
            const std::shared_ptr<void> cancels = stop_.onStop([&] {
                run.Cancel();
                port_.Close();
            });
            for (;;) {
                pollfd fds[2] = {{doneFd, POLLIN, 0}, {stop_.waitable, POLLIN, 0}};
                const int n = poll(fds, 2, -1);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 || (fds[0].revents & POLLIN) || (fds[1].revents & POLLIN)) break;
            }
        }
        // The stop's closing may have ended the run first: a stop is what ended it.
        if (stop_.stopped()) {
            interrupted = true;
            output_.errLine(std::string(kProgram) + ": interrupted; ending the run");
        }
        run.Stop();
        close(doneFd);
#endif
        const RunReport report = run.Report();
        noteHangUp();

        if (report.result.failure == PdFailure::PollTimeout) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", *o_.pollTimeoutS);
            output_.errLine(std::string(kProgram) + ": the channels had not finished after " + seconds + " s");
        }
        if (!o_.json && report.workMode == WORK_MODE_ONLINE && report.statusQueried) {
            for (int channel = 1; channel <= CHANNEL_COUNT; ++channel)
                output_.outLine(ChannelLine(channel, effects_->display(channel)));
        }
        const std::optional<std::string> failure = RunFailureMessage(report);
        // Failures the engine showed as a message (a lost record too) are on stderr already.
        if (failure && report.result.ok() && report.logWrite.ok())
            output_.errLine(std::string(kProgram) + ": " + *failure);
        std::optional<std::string> recordFailure;
        if (hooks_ != nullptr && hooks_->record != nullptr) {
            const std::string line = kv::cli::JsonText(RecordJson(o_, report, DigestFile(o_.firmwareFile), 0));
            const std::lock_guard<std::mutex> lock(*hooks_->recordMutex);
            recordFailure = hooks_->record->append(line);
        } else if (record_.isOpen()) {
            recordFailure = kv::cli::WriteRecord(record_, RecordJson(o_, report, DigestFile(o_.firmwareFile), 0));
        }
        if (recordFailure) output_.errLine(std::string(kProgram) + ": " + *recordFailure);
        if (o_.json) {
            Json j = RunJson(o_, report);
            if (recordFailure) kv::cli::AddRecordFailure(j, *recordFailure);
            printJson(j);
        }
        result_ = interrupted ? KindName(PdFailure::Cancelled)
                  : recordFailure && RunSucceeded(report) ? "record"
                                                          : ResultName(report);
        if (report.workMode == WORK_MODE_ONLINE && report.statusQueried)
            summary_ = ChannelsSummary(report.lastStatus);
        else if (report.workMode == WORK_MODE_OFFLINE && report.result.ok())
            summary_ = "offline, max burn " + std::to_string(settings.maxBurnCount());
        if (interrupted || recordFailure) return 1;
        return RunSucceeded(report) ? 0 : 1;
    }

    const CliOptions& o_;
    const BoxStop& stop_;
    kv::serial::Connection& port_;
    DownloaderLink& downloader_;
    ProductionLog& log_;
    const StationHooks* hooks_;
    FILE* out_;
    TerminalOutput output_;
    std::unique_ptr<TerminalEffects> effects_;
    kv::serial::ObservedLink link_;
    kv::cli::RecordFile record_;
    std::string json_;
    std::string result_;
    std::string summary_;
    std::string openFailure_;
};

// ---- station mode: several boxes, or boxes as they appear ----

const char* CommandName(Command command) {
    switch (command) {
    case Command::Identify: return "identify";
    case Command::Status: return "status";
    case Command::Run: return "run";
    case Command::Ports: break;
    }
    return "ports";
}

// A waitable that becomes ready at the station's cancel: the box's stop to
// wait on. The subscription goes before the wakeup it raises.
class CancelWake {
public:
    explicit CancelWake(kv::station::CancelToken& cancel) {
        if (wake_.valid()) sub_ = cancel.onCancel([this] { wake_.raise(); });
    }
    ~CancelWake() { sub_ = kv::station::CancelToken::Subscription(); }
    CancelWake(const CancelWake&) = delete;
    CancelWake& operator=(const CancelWake&) = delete;
    bool valid() const { return wake_.valid(); }
    kv::station::Waitable waitable() const { return wake_.waitable(); }

private:
    kv::station::Wakeup wake_;
    kv::station::CancelToken::Subscription sub_;
};

// Every box at once, or every box whose port matches the patterns as it
// comes: each runs the single box's command (its own connection, downloader
// and run) with its texts handed to the station runner. The production log
// and the record file are shared, each box's record appended whole.
int RunStation(const CliOptions& o) {
    // Before any worker starts: the signals are blocked in every thread.
    kv::cli::StopSignals stops;
    CliOptions base = o;
    ProductionLog log;
    kv::cli::RecordFile record;
    std::mutex recordMutex;
    if (o.command == Command::Run) {
        TerminalOutput notes(stdout, stderr, false, false, true);
        DownloadSettings settings = base.settings();
        const int code = PrepareRun(base, settings, log, record, notes);
        notes.finish();
        if (code != 0) return code;
        base.logFile = settings.logFile;  // the one file every box appends to
    }

    kv::station::Job job = [&](const std::string& port, kv::station::ProgressSink& sink,
                               kv::station::CancelToken& cancel) {
        kv::station::PortOutcome outcome;
        if (cancel.cancelled()) {
            outcome.result = KindName(PdFailure::Cancelled);
            return outcome;
        }
        CliOptions one = base;
        one.port = port;
        one.ports = {port};
        CancelWake cancelWake(cancel);
        const BoxStop stop{[&cancel] { return cancel.cancelled(); },
                           [&cancel](std::function<void()> fn) -> std::shared_ptr<void> {
                               return std::make_shared<kv::station::CancelToken::Subscription>(
                                   cancel.onCancel(std::move(fn)));
                           },
                           cancelWake.waitable()};
        StationHooks hooks;
        hooks.percent = [&sink](int percent) { sink.progress(percent); };
        hooks.record = record.isOpen() ? &record : nullptr;
        hooks.recordMutex = &recordMutex;
        kv::station::LineCapture err([&sink](const std::string& line) { sink.message(line); });
        std::FILE* out = std::fopen(kv::station::kNullDevice, "w");  // the channel lines have no place in the table
        if (!cancelWake.valid() || out == nullptr || err.file() == nullptr) {
            if (out != nullptr) std::fclose(out);
            outcome.result = "error";
            outcome.message = "cannot make the box's output streams";
            return outcome;
        }
        sink.step(CommandName(o.command));
        {
            kv::serial::Connection connection;
            DownloaderLink downloader;
            PortCommand command(one, stop, connection, downloader, log, out, err.file(), &hooks);
            const int code = command.run();
            outcome.ok = code == 0;
            outcome.result = code == 0 ? "ok" : command.resultName().empty() ? "failed" : command.resultName();
            outcome.json = command.jsonText();
            if (o.json && outcome.json.empty() && !command.openFailure().empty()) {
                Json j = kv::cli::JsonOutcome(false, outcome.result, command.openFailure());
                j["port"] = port;
                outcome.json = kv::cli::JsonText(j);
            }
            outcome.summary = command.summary();
        }
        std::fclose(out);
        return outcome;
    };

    return kv::station::RunStationCommand(job, {o.ports, o.watch, o.count, o.json}, stops.waitable(), record, kProgram);
}

}  // namespace

int RunKvPd(int argc, const char* const* argv) {
    const ParseResult parsed = ParseCommandLine(argc, argv);
    if (parsed.exitCode >= 0) return kv::cli::printStop(parsed);
    const CliOptions& o = parsed.options;
    if (o.command == Command::Ports) return RunPorts();
    if (IsStationRun(o)) {
        return RunStation(o);
    }
    // First: the signals are blocked before any thread starts.
    kv::cli::StopSignals stops;
    const BoxStop stop = StopOf(stops);
    // The one box this command drives: its connection, its run's record and the log.
    kv::serial::Connection port;
    DownloaderLink downloader;
    ProductionLog log;
    PortCommand command(o, stop, port, downloader, log);
    return command.run();
}

}  // namespace kv::pd::cli
