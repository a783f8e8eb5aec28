/*
 * Runs the kv-pd command line: RunKvPd parses the arguments, answers usage results and the port
 * listing itself, and otherwise builds a connection, downloader link and production log for one
 * PortCommand to drive. PortCommand sends every frame through an observed link that hands each one
 * to the terminal output, and turns a stop signal into closing the port or cancelling the run.
 * Identify and status open the port, query once and print a line or a JSON object. A download run
 * checks the firmware, settings, log and record file, opens the port, starts the run and waits for
 * it to finish or for a stop.
 */
#include "cli_run.h"

#ifdef _WIN32
#include <unistd.h>

#include "console_win32.h"
#else
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>

#include "cli_args.h"
#include "pd_commands.h"
#include "pd_run.h"
#include "pd_texts.h"
#include "record_file.h"
#include "port_entry.h"
#include "run_summary.h"
#include "connection.h"
#include "stop_signals.h"
#include "terminal_effects.h"

namespace kv::pd::cli {

namespace {

constexpr const char* kProgram = "kv-pd";
using kv::cli::Json;

// An empty port list is a failure with exit code 1; otherwise each entry goes on its own stdout
// line.
int RunPorts() {
    const std::vector<std::string> entries = kv::port::ListPortEntries();
    if (entries.empty()) {
        std::fprintf(stderr, "%s: no serial ports found\n", kProgram);
        return 1;
    }
    for (const std::string& e : entries) std::printf("%s\n", e.c_str());
    return 0;
}

class PortCommand {
public:
    // Colour or progress on stderr is enabled only outside JSON mode and when stderr is a
    // terminal; the link's callback passes each frame, marked as sent or received, to
    // output_.frame.
    PortCommand(const CliOptions& o, kv::serial::Connection& port, DownloaderLink& downloader, ProductionLog& log)
        : o_(o),
          port_(port),
          downloader_(downloader),
          log_(log),
          output_(stdout, stderr, !o.json && kv::cli::IsTerminal(stderr), o.trace, o.json),
          effects_(output_),
          link_(port_, [this](kv::serial::FrameDirection d, const uint8_t* bytes, size_t count) {
              output_.frame(d == kv::serial::FrameDirection::Sent, bytes, count);
          }) {}

    // code starts at 2 for Ports, which RunKvPd answers before a PortCommand exists;
    // output_.finish() is called on every path through the switch.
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
        const kv::cli::OnStop closes(stop_, [this] { port_.Close(); });
        const int code = body();
        if (stop_.stopped()) return 1;
        noteHangUp();
        return code;
    }

    // A stop ends a query as cancelled.
    bool interrupted() {
        // Called right after a query returns; when true, callers report Cancelled instead of their
        // own failure and print no failure sentence.
        if (!stop_.stopped()) return false;
        output_.errLine(std::string(kProgram) + ": interrupted");
        return true;
    }

    bool open() {
        const kv::serial::OpenResult opened = port_.Open(o_.port);
        if (opened.ok()) return true;
        // The window's sentence, then the device's reason.
        output_.errLine(opened.headline);
        output_.errLine(std::string(kProgram) + ": " + opened.reason);
        return false;
    }

    void noteHangUp() {
        if (port_.HungUp())
            output_.errLine(std::string(kProgram) + ": " + o_.port + " disconnected");
    }

    void printJson(const Json& j) {
        std::printf("%s\n", kv::cli::JsonText(j).c_str());
        std::fflush(stdout);
    }

    // Success needs an answer of type DEVICE_DOWNLOADER; another type still prints "device type N"
    // without the suffix, and in JSON device_type is null when no answer came or the query was
    // cancelled.
    int identify() {
        const std::optional<uint8_t> type = QueryDeviceType(link_);
        const bool cancelled = interrupted();
        const bool ok = !cancelled && type && *type == DEVICE_DOWNLOADER;
        if (!ok && !cancelled) output_.errLine(text::kConnectDownloader);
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
        // The JSON carries ChannelsJson of the reply even when the query failed; the text table
        // below prints only on success.
        if (o_.json) {
            Json j = OutcomeJson(ok, cancelled ? PdFailure::Cancelled : PdFailure::StatusQuery,
                                 cancelled ? "interrupted" : text::kQueryFailed);
            j["port"] = o_.port;
            j["channels"] = ChannelsJson(reply);
            printJson(j);
        } else if (ok) {
            // Channels are numbered 1 to CHANNEL_COUNT; a channel the reply does not name shows
            // IdleDisplay.
            for (int channel = 1; channel <= CHANNEL_COUNT; ++channel) {
                const std::optional<uint8_t> state = ChannelStateIn(reply, channel);
                output_.outLine(ChannelLine(channel, state ? DisplayOfState(*state) : IdleDisplay()));
            }
        }
        return ok ? 0 : 1;
    }

    // The order is fixed: checks that need no port, then the log, then the record file, then the
    // port, so any setup failure returns 2 before anything is sent.
    int downloadRun() {
        DownloadSettings settings = o_.settings();
        // The start checks that need no port come first: a usage error sends nothing.
        if (const PdResult chosen = CheckFirmwareChoice(settings.firmwareFile); !chosen.ok()) {
            output_.errLine(chosen.message);
            return 2;
        }
        if (const PdResult checked = CheckStart(settings, true); !checked.ok()) {
            output_.errLine(checked.message);
            return 2;
        }

        // The production log is opened (created when missing) before the port:
        // a run whose record could not be kept does not start.
        const PdResult logOpened = settings.logFile.empty()
                                       ? log_.ChooseLogFile(settings.logFile)
                                       : log_.UseLogFile(settings.logFile);
        // ChooseLogFile is used when no log path was given, UseLogFile for a given one; either
        // failure ends with 2.
        if (!logOpened.ok()) {
            output_.errLine(logOpened.message);
            return 2;
        }
        // The record file before anything is sent: a run whose record would be
        // lost does not start.
        if (!o_.recordFile.empty()) {
            if (const std::optional<std::string> failure = record_.open(o_.recordFile)) {
                output_.errLine(std::string(kProgram) + ": " + *failure);
                return 2;
            }
        }

        if (!open()) return 1;

        RunOptions options;
        // Seconds become milliseconds, e.g. 2.5 gives 2500 ms; without the option pollLimit keeps
        // RunOptions' default.
        if (o_.pollTimeoutS)
            options.pollLimit = std::chrono::milliseconds(static_cast<long long>(*o_.pollTimeoutS * 1000.0));
        DownloadRun run(link_, effects_, downloader_, log_, options);
#ifdef _WIN32
        kv::cli::DoneEvent done;
        // The callback only sets the event; the report is read later through Report() after
        // Stop().
        run.setFinishedCallback([&done](const RunReport&) { done.set(); });

        const PdResult started = run.Start(settings);
        if (!started.ok()) {
            output_.errLine(started.message);
            // A start refused by its own checks counts as a usage error (2); any other start
            // failure is 1.
            return started.failure == PdFailure::StartCheck ? 2 : 1;
        }

        bool interrupted = false;
        {
            // A stop ends the run; closing the port ends an exchange that
            // waits for the box at once.
            const kv::cli::OnStop cancels(stop_, [&] {
                run.Cancel();
                port_.Close();
            });
            // Waits with no timeout (-1) until the run finishes or a stop arrives.
            kv::cli::WaitEither(done.event(), stop_.waitable(), -1);
        }
        // The stop's closing may have ended the run first: a stop is what ended it.
        if (stop_.stopped()) {
            interrupted = true;
            output_.errLine(std::string(kProgram) + ": interrupted; ending the run");
        }
        run.Stop();
#else
        // The callback adds 1 to this eventfd counter, which makes doneFd readable for poll;
        // EFD_NONBLOCK keeps that write from blocking, and its result is ignored.
        const int doneFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        run.setFinishedCallback([doneFd](const RunReport&) {
            const uint64_t one = 1;
            const ssize_t n = write(doneFd, &one, sizeof one);
            (void)n;
        });

        const PdResult started = run.Start(settings);
        if (!started.ok()) {
            output_.errLine(started.message);
            close(doneFd);
            // Here a start failure of PdFailure::LogFile also maps to 2.
            return started.failure == PdFailure::StartCheck || started.failure == PdFailure::LogFile ? 2 : 1;
        }

        bool interrupted = false;
        {
            // A stop ends the run; closing the port ends an exchange that
            // waits for the box at once.
            const kv::cli::OnStop cancels(stop_, [&] {
                run.Cancel();
                port_.Close();
            });
            for (;;) {
                pollfd fds[2] = {{doneFd, POLLIN, 0}, {stop_.waitable(), POLLIN, 0}};
                const int n = poll(fds, 2, -1);
                // A signal that interrupts poll restarts the wait; the stop itself is seen through
                // its own waitable descriptor.
                if (n < 0 && errno == EINTR) continue;
                // Any other poll error also ends the wait and falls through to Stop().
                if (n < 0 || (fds[0].revents & POLLIN) || (fds[1].revents & POLLIN)) break;
            }
        }
        // The stop's closing may have ended the run first: a stop is what ended it.
        if (stop_.stopped()) {
            interrupted = true;
            output_.errLine(std::string(kProgram) + ": interrupted; ending the run");
        }
        // Stop() runs whether the run finished or was cancelled, and before the report is read;
        // doneFd is closed only after it.
        run.Stop();
        close(doneFd);
#endif
        const RunReport report = run.Report();
        noteHangUp();

        // The limit is printed with %g, e.g. 2.5 as "2.5 s", from the same option that set
        // pollLimit.
        if (report.result.failure == PdFailure::PollTimeout) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", *o_.pollTimeoutS);
            output_.errLine(std::string(kProgram) + ": the channels had not finished after " + seconds + " s");
        }
        // Text mode only, and only for an online run that queried status: prints each channel's
        // final display as the effects last held it.
        if (!o_.json && report.workMode == WORK_MODE_ONLINE && report.statusQueried) {
            for (int channel = 1; channel <= CHANNEL_COUNT; ++channel)
                output_.outLine(ChannelLine(channel, effects_.display(channel)));
        }
        const std::optional<std::string> failure = RunFailureMessage(report);
        // Failures the engine showed as a message (a lost record too) are on stderr already.
        if (failure && report.result.ok() && report.logWrite.ok())
            output_.errLine(std::string(kProgram) + ": " + *failure);
        std::optional<std::string> recordFailure;
        if (record_.isOpen()) {
            // The record is written even for an interrupted run; a write failure goes to stderr
            // and into the JSON and makes the exit code 1.
            recordFailure = kv::cli::WriteRecord(record_, RecordJson(o_, report, DigestFile(o_.firmwareFile), 0));
            if (recordFailure) output_.errLine(std::string(kProgram) + ": " + *recordFailure);
        }
        if (o_.json) {
            Json j = RunJson(o_, report);
            if (recordFailure) kv::cli::AddRecordFailure(j, *recordFailure);
            printJson(j);
        }
        // An interruption or a lost record outweighs a successful run.
        if (interrupted || recordFailure) return 1;
        return RunSucceeded(report) ? 0 : 1;
    }

    const CliOptions& o_;
    // First: the signals are blocked before any thread starts.
    kv::cli::StopSignals stop_;
    kv::serial::Connection& port_;
    DownloaderLink& downloader_;
    ProductionLog& log_;
    TerminalOutput output_;
    TerminalEffects effects_;
    kv::serial::ObservedLink link_;
    kv::cli::RecordFile record_;
};

}  // namespace

int RunKvPd(int argc, const char* const* argv) {
    const ParseResult parsed = ParseCommandLine(argc, argv);
    // A non-negative exitCode means parsing settled the outcome and left text to print on stdout
    // and stderr.
    if (parsed.exitCode >= 0) {
        std::fputs(parsed.out.c_str(), stdout);
        std::fputs(parsed.err.c_str(), stderr);
        return parsed.exitCode;
    }
    if (parsed.options.command == Command::Ports) return RunPorts();
    // The one box this command drives: its connection, its run's record and the log.
    kv::serial::Connection port;
    DownloaderLink downloader;
    ProductionLog log;
    // port, downloader and log live in this frame and outlive command, which holds them by
    // reference.
    PortCommand command(parsed.options, port, downloader, log);
    return command.run();
}

}  // namespace kv::pd::cli
