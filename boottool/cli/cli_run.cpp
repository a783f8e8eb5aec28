/*
 * Runs the boot tool's command line. RunBootTool parses the arguments, answers the ports, models
 * and image commands itself, and hands every other command to PortRun. PortRun owns the terminal
 * output, the effects, the debug page and the BootEngine. Its run() opens the record file, then
 * steps() selects the code image, connects, selects the data image and runs the one command,
 * recording each operation as a StepRecord. finish() then closes the port and ends the output, and
 * the step records feed both the production record and the --json report.
 */
#include "cli_run.h"

#ifdef _WIN32
#include <unistd.h>

#include "console_win32.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "boot_engine.h"
#include "boot_texts.h"
#include "chip_catalogue.h"
#include "debug_console.h"
#include "file_selection.h"
#include "image_info.h"
#include "json.h"
#include "record_file.h"
#include "sha256.h"
#include "serial_device.h"
#include "terminal_effects.h"

namespace kv::boot::cli {

namespace {

constexpr const char* kProgram = "kv-boottool";

// Falls back to "." when the current directory cannot be read, so the log writers still get a
// folder.
std::string WorkingFolder() {
    std::error_code ec;
    const auto path = std::filesystem::current_path(ec);
    return ec ? std::string(".") : path.string();
}

// Drops each carriage return directly followed by a line feed; a lone '\r', even a final one, is
// kept, so "a\r\nb\r" becomes "a\nb\r".
std::string Crlf2Lf(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

// %g gives the shortest form, so 5.0 prints as "5" and 2.5 as "2.5".
std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", s);
    return text;
}

// ---- ports, models, image ----

int RunPorts() {
    // An empty list counts as a failure: exit status 1 with the listing-failed text on stderr.
    const std::vector<std::string> entries = ListPortEntries();
    if (entries.empty()) {
        std::fprintf(stderr, "%s\n", text::kListPortsFailed);
        return 1;
    }
    for (const auto& e : entries) std::printf("%s\n", e.c_str());
    return 0;
}

int RunImage(const CliOptions& o) {
    FirmwareImage image;
    // imageData picks the data loader and data log texts; otherwise the file is read as a code
    // image.
    const FileButton button = o.imageData ? FileButton::Data : FileButton::Code;
    const LoadResult loaded = LoadImageFile(button, o.imageFile, image);
    if (!loaded) {
        std::fprintf(stderr, "%s\n", TerminalLine(loaded.message).c_str());
        return 1;
    }
    const std::string log = button == FileButton::Code ? CodeLogText(image) : DataLogText(image);
    // imageDump prints the whole log, otherwise the text ImageInformation derives from it; either
    // way line ends become '\n'.
    const std::string shown = Crlf2Lf(o.imageDump ? log : ImageInformation(log));
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fflush(stdout);
    // With --log the log file is also written to the working folder and its path goes to stderr,
    // leaving stdout with the image text alone.
    if (o.log) {
        std::string path;
        const LoadResult written = button == FileButton::Code ? WriteCodeLog(image, WorkingFolder(), &path)
                                                              : WriteDataLog(image, WorkingFolder(), &path);
        if (!written) {
            std::fprintf(stderr, "%s\n", TerminalLine(written.message).c_str());
            return 1;
        }
        std::fprintf(stderr, "%s\n", path.c_str());
    }
    return 0;
}

// ---- the debug page's controls on a terminal ----

class TerminalPage : public DebugPageEffects {
public:
    // print false: the replies are only kept (--json).
    TerminalPage(TerminalOutput& output, bool print) : output_(output), print_(print) {}
    // The full reply is kept for the --json report even when nothing is printed; when printing,
    // the printer's output for it is written through outText.
    void setReplyText(const std::string& text) override {
        reply_ = text;
        if (print_) output_.outText(printer_.update(text));
    }
    void setRxLengthText(const std::string& /*text*/) override {}
    // Writes the printer's closing text; PortRun::finish calls it after the steps.
    void finish() {
        if (print_) output_.outText(printer_.finish());
    }
    const std::string& reply() const { return reply_; }

private:
    TerminalOutput& output_;
    bool print_;
    StatusPrinter printer_;
    std::string reply_;
};

// ---- waiting for the connect worker, interruptible ----

#ifdef _WIN32
// Ctrl-C, Ctrl-Break and closing the console, as an event.
class InterruptGuard : public kv::cli::ConsoleStop {
public:
    // The console-stop event, as the handle Interrupted polls.
    void* fd() const { return event(); }
};
#else
// Read by the signal handler; holds the guard's eventfd while an InterruptGuard exists and -1
// otherwise.
int g_interruptFd = -1;

// Only write() on the eventfd, which is async-signal-safe; adding one to its counter makes it
// readable. The result is ignored.
extern "C" void OnInterrupt(int) {
    const uint64_t one = 1;
    const ssize_t n = write(g_interruptFd, &one, sizeof one);
    (void)n;
}

class InterruptGuard {
public:
    InterruptGuard() {
        // Non-blocking, so the handler's write never stalls; close-on-exec, so the fd is not
        // inherited by programs this process starts.
        fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        g_interruptFd = fd_;
        struct sigaction sa {};
        sa.sa_handler = OnInterrupt;
        sigemptyset(&sa.sa_mask);
        // The previous SIGINT and SIGTERM actions are saved for the destructor, so the handler is
        // in force only while the guard lives, that is, during connect().
        sigaction(SIGINT, &sa, &oldInt_);
        sigaction(SIGTERM, &sa, &oldTerm_);
    }
    // The old handlers come back before the fd is cleared and closed, so the handler never writes
    // to a descriptor already closed.
    ~InterruptGuard() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
        g_interruptFd = -1;
        if (fd_ >= 0) close(fd_);
    }
    // Not copyable: a copy would close the same fd and restore the handlers a second time.
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};
#endif

// Whether Ctrl-C or a termination request arrived (the guard's event is
// readable); it stays readable once set.
#ifdef _WIN32
bool Interrupted(void* event) { return kv::cli::WaitEither(event, event, 0) == kv::cli::Woken::First; }
#else
// Zero timeout: the check never waits.
bool Interrupted(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    return poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) != 0;
}
#endif

// ---- one port command ----

using SteadyClock = std::chrono::steady_clock;

// One operation the command line ran, with what it returned.
struct StepRecord {
    std::string name;
    OpResult result;
    // Taken on the steady clock from the start passed to step, so the connect step counts the
    // whole wait.
    double seconds = 0;
};

class PortRun {
public:
    // The progress bar is enabled only when stderr is a terminal; with --json neither status text
    // nor page replies are printed, leaving stdout for the JSON.
    explicit PortRun(const CliOptions& o)
        : o_(o),
          output_(stdout, stderr, isatty(STDERR_FILENO) == 1, o.trace),
          effects_(output_, !o.json),
          page_(output_, !o.json) {
        auto serial = std::make_unique<BootSerialLink>();
        // The raw pointer is taken before the link moves into the engine, which owns it; connect
        // reads the device's error text through it.
        serial_ = serial.get();
        engine_ = std::make_unique<BootEngine>(effects_, std::move(serial));
    }

    ~PortRun() {
        engine_.reset();  // joins the workers before the effects go
    }

    int run() {
        // The record file before the port: a run whose record would be lost
        // does not start.
        if (!o_.recordFile.empty()) {
            // A failed open exits with status 2, the same as a usage error.
            if (const std::optional<std::string> failure = record_.open(o_.recordFile)) {
                output_.errorLine(std::string(kProgram) + ": " + *failure);
                output_.finish();
                return 2;
            }
        }
        const SteadyClock::time_point start = SteadyClock::now();
        // finish() runs whatever the steps returned, so the port is closed before the record and
        // report are written.
        bool ok = steps();
        finish();
        std::optional<std::string> recordFailure;
        if (record_.isOpen()) {
            const std::chrono::duration<double> took = SteadyClock::now() - start;
            // The duration covers the steps and finish, not the opening of the record file.
            recordFailure = kv::cli::WriteRecord(record_, record(ok, took.count()));
            if (recordFailure) output_.errorLine(std::string(kProgram) + ": " + *recordFailure);
        }
        if (o_.json) {
            // A record that could not be written makes the report's ok false even when every step
            // succeeded, and its failure is added as message.
            kv::cli::Json j = report(ok && !recordFailure);
            if (recordFailure) j.set("message", *recordFailure);
            const std::string text = j.dump() + "\n";
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
        }
        // 0 only when the steps and the record both succeeded.
        return ok && !recordFailure ? 0 : 1;
    }

private:
    // Runs one operation and keeps its result; a hang-up is named once.
    bool step(const char* name, const std::function<OpResult()>& operation,
              SteadyClock::time_point start = SteadyClock::now()) {
        // start defaults to the moment step is called; connect passes its own earlier start so its
        // preparation is timed too.
        const OpResult r = operation();
        const std::chrono::duration<double> took = SteadyClock::now() - start;
        steps_.push_back({name, r, took.count()});
        // Only the first hang-up prints the disconnected line; later steps failing the same way
        // are still recorded.
        if (r.failure == Failure::HungUp && !hangUpNamed_) {
            hangUpNamed_ = true;
            output_.errorLine(std::string(kProgram) + ": " + o_.port + " disconnected");
        }
        return r.ok();
    }

    bool steps() {
        BootEngine& e = *engine_;
        e.BeginSession();
        // choices aliases choices_, which command() later hands to each operation, so what is set
        // here applies there.
        WindowFields& choices = choices_;
        choices.dtrOption = o_.dtr;
        choices.codeSelected = !o_.codeFile.empty();
        choices.codePath = o_.codeFile;
        choices.dataSelected = !o_.dataFile.empty();
        choices.eepromSelected = !o_.eepromFile.empty();
        // Data and EEPROM files share dataPath; when both are given the data file is used.
        choices.dataPath = !o_.dataFile.empty() ? o_.dataFile : o_.eepromFile;
        e.SetChoices(choices);

        // The code image is chosen before Open: the closing record is computed
        // from its entrance when the chip connects. The image logs are written
        // only when asked for (--log).
        if (!o_.codeFile.empty() && !step("code file", [&] { return e.SelectCodeFile(choices, o_.codeFile, o_.log); }))
            return false;

        if (!connect()) return false;

        // The data image after Open: its EEPROM window depends on the family the
        // chip reported.
        if (!choices.dataPath.empty() &&
            !step("data file", [&] { return e.SelectDataFile(choices, choices.dataPath, o_.log); }))
            return false;

        return command();
    }

    bool connect() {
        BootEngine& e = *engine_;
        InterruptGuard interrupts;
        const SteadyClock::time_point start = SteadyClock::now();
        ConnectRequest request;
        request.device = kv::port::resolvePortPath(o_.port);
        request.modelIndex = ModelIndex(o_.model);
        request.baudText = o_.baud;
        request.dtr = o_.dtr;
        // The time limit holds until the chip has answered the handshake; what
        // follows (identification, rate switch) is bounded by the exchanges'
        // own limits.
        // (Beyond 24 days the limit is as good as none.)
        const double limitMs = std::min(o_.connectTimeoutS * 1000.0, double(std::numeric_limits<int>::max()));
        // 0 means no limit. A timeout of 0.0004 s gives 0.4 ms, which truncates to 0, so max
        // raises it to 1 to keep it a limit; a timeout of 0 or below gives 0.
        request.handshakeLimitMs = o_.connectTimeoutS > 0 ? std::max(1, static_cast<int>(limitMs)) : 0;
        bool interrupted = false;
        // The callback remembers whether it saw the interrupt, so a cancel from Ctrl-C is told
        // apart from a handshake timeout below.
        request.stop = [&interrupted, fd = interrupts.fd()] { return interrupted = Interrupted(fd); };
        const OpResult opened = e.StartConnection(request);
        if (!opened) {
            // The window's message does not say why the port did not open; the
            // device's own sentence does (missing, in use, no permission).
            const std::string why = serial_->lastErrorText();
            if (opened.failure == Failure::Port && !why.empty()) output_.errorLine(std::string(kProgram) + ": " + why);
            // The recorded result is the one StartConnection returned; step only times and keeps
            // it.
            return step("connect", [&] { return opened; }, start);
        }
        const OpResult connected = e.AwaitConnection();
        // A timed-out handshake comes back as Cancelled. It is reported as a timeout only when no
        // interrupt was seen, the chip never answered and a limit was set.
        if (!interrupted && connected.failure == Failure::Cancelled && !e.chipAnswered() &&
            request.handshakeLimitMs > 0) {
            const std::string what = "no answer from the boot loader on " + o_.port + " within " +
                                     Seconds(o_.connectTimeoutS) + " s (is the chip powered and in boot mode?)";
            output_.errorLine(std::string(kProgram) + ": " + what);
            e.Disconnect();
            return step("connect", [&] { return OpResult::failed(Failure::Cancelled, what); }, start);
        }
        // The event is polled again, so a signal after the callback's last look is still reported
        // as an interruption and the connection is dropped.
        if (interrupted || Interrupted(interrupts.fd())) {
            output_.errorLine(std::string(kProgram) + ": interrupted");
            e.Disconnect();
            return step("connect", [&] { return OpResult::failed(Failure::Cancelled, "interrupted"); }, start);
        }
        return step("connect", [&] { return connected; }, start);
    }

    // Connect needs nothing past the connection; an unknown command fails without adding a step
    // record.
    bool command() {
        BootEngine& e = *engine_;
        switch (o_.command) {
        case Command::Connect:
            return true;
        case Command::Erase:
            return step("erase", [&] { return e.EraseSelected(choices_); });
        case Command::Download:
            return step("download", [&] { return e.DownloadSelected(choices_); });
        case Command::Verify:
            return step("verify", [&] { return e.VerifyImage(choices_); });
        case Command::Run:
            return step("run", [&] { return e.RunApplication(choices_); });
        case Command::Auto:
            return step("auto", [&] { return e.AutoDownload(choices_); });
        case Command::Send:
            return step("send", [&] {
                std::string frame;
                // Words are joined with single spaces: {"01", "02"} becomes "01 02".
                for (const auto& word : o_.sendWords) frame += (frame.empty() ? "" : " ") + word;
                // The console writes through page_, so its replies reach the terminal and the
                // --json reply.
                DebugConsole console(e, page_);
                return console.SendCmd(frame);
            });
        case Command::Script:
            return step("script", [&] {
                DebugConsole console(e, page_);
                return console.RunScript(o_.scriptFile);
            });
        default:
            return false;
        }
    }

    // One object per step in run order; result holds KindName of the step's failure field.
    kv::cli::Json stepsJson() const {
        using kv::cli::Json;
        Json steps = Json::Array();
        for (const StepRecord& r : steps_) {
            Json step = Json::Object();
            step.set("step", r.name);
            step.set("ok", r.result.ok());
            step.set("result", KindName(r.result.failure));
            step.set("message", r.result.message);
            step.set("seconds", r.seconds);
            steps.push(std::move(step));
        }
        return steps;
    }

    // The production record: the common head, then model, command, chip, the
    // code and data images and the steps.
    kv::cli::Json record(bool ok, double seconds) {
        using kv::cli::Json;
        BootSession& s = engine_->session();
        // The first failed step supplies the record's result and message. With none failed, the
        // result follows ok, which is false when, for example, an unknown command ran no step.
        const StepRecord* failed = nullptr;
        for (const StepRecord& r : steps_)
            if (failed == nullptr && !r.result.ok()) failed = &r;
        kv::cli::RecordHead head;
        head.tool = "boot";
        head.port = o_.port;
        head.ok = ok;
        head.result = failed != nullptr ? KindName(failed->result.failure) : ok ? "ok" : "failed";
        head.message = failed != nullptr ? failed->result.message : "";
        head.durationS = seconds;
        Json j = kv::cli::RecordStart(head);
        j.set("model", o_.model);
        j.set("command", CommandName(o_.command));
        // An empty boot id means the chip never identified itself, so chip is JSON null.
        if (s.bootId().empty()) {
            j.set("chip", Json());
        } else {
            Json chip = Json::Object();
            chip.set("id", s.bootId());
            chip.set("family", s.bootFamily());
            chip.set("flash_size_code", static_cast<int>(s.flashSizeCode()));
            j.set("chip", std::move(chip));
        }
        const WindowFields f = s.Fields();
        // No path gives null. A file DigestFile yields nothing for keeps its path but gets null
        // size and sha256, and an empty CRC text is null too.
        const auto image = [](const std::string& path, const std::string& crc) {
            if (path.empty()) return Json();
            const std::optional<kv::cli::FileDigest> digest = kv::cli::DigestFile(path);
            Json file = Json::Object();
            file.set("path", path);
            file.set("size", digest ? Json(static_cast<long long>(digest->size)) : Json());
            file.set("sha256", digest ? Json(digest->sha256) : Json());
            file.set("crc", crc.empty() ? Json() : Json(crc));
            return file;
        };
        j.set("code", image(o_.codeFile, f.codeCrcText));
        // The same choice as dataPath: the data file if given, else the EEPROM file.
        j.set("data", image(!o_.dataFile.empty() ? o_.dataFile : o_.eepromFile, f.dataCrcText));
        j.set("steps", stepsJson());
        return j;
    }

    // The --json object: what ran and what it returned.
    kv::cli::Json report(bool ok) {
        // Unlike the record, chip is an object even when no chip answered, and the keys are camel
        // case.
        BootSession& s = engine_->session();
        using kv::cli::Json;
        Json chip = Json::Object();
        chip.set("id", s.bootId());
        chip.set("family", s.bootFamily());
        chip.set("flashSizeCode", static_cast<int>(s.flashSizeCode()));
        Json steps = stepsJson();
        const WindowFields f = s.Fields();
        Json out = Json::Object();
        out.set("port", o_.port);
        out.set("model", o_.model);
        out.set("baud", o_.baud);
        out.set("chip", std::move(chip));
        out.set("steps", std::move(steps));
        out.set("codeCrc", f.codeCrcText);
        out.set("dataCrc", f.dataCrcText);
        // reply appears only for Send and Script, with line ends made '\n'.
        if (o_.command == Command::Send || o_.command == Command::Script) out.set("reply", Crlf2Lf(page_.reply()));
        out.set("ok", ok);
        return out;
    }

    void finish() {
        BootEngine& e = *engine_;
        // Close, as the user would before leaving; an application started by
        // Auto Download has already closed the port.
        if (e.connectState() != ConnectState::Idle || e.link().IsOpen()) e.Disconnect();
        // The page and output are finished after the disconnect, so text the disconnect produces
        // precedes their closing text.
        page_.finish();
        output_.finish();
    }

    const CliOptions& o_;
    TerminalOutput output_;
    TerminalEffects effects_;
    TerminalPage page_;
    BootSerialLink* serial_ = nullptr;
    std::unique_ptr<BootEngine> engine_;
    WindowFields choices_;  // what the options chose
    std::vector<StepRecord> steps_;
    bool hangUpNamed_ = false;
    kv::cli::RecordFile record_;
};

}  // namespace

// Copies each profile's name, rates, default rate index and EEPROM flag into the form
// ParseCommandLine checks arguments against.
std::vector<ModelRates> CatalogueModels() {
    std::vector<ModelRates> models;
    for (const ChipProfile& p : kChipProfiles) {
        ModelRates m;
        m.name = p.model;
        for (const char* b : p.bauds) m.bauds.emplace_back(b);
        m.defaultIndex = p.defaultBaudIndex;
        m.eeprom = p.eepromBox;
        models.push_back(std::move(m));
    }
    return models;
}

// Each line holds the model padded to 10 and the rates padded to 49 with the default marked '*',
// then the connect rate and the EEPROM flag. Rates 9600 and 19200 with default index 1 read "9600
// *19200".
std::string ModelsListing() {
    std::string listing;
    for (const ChipProfile& p : kChipProfiles) {
        std::string rates;
        for (size_t i = 0; i < p.bauds.size(); ++i) {
            if (!rates.empty()) rates += ' ';
            if (static_cast<int>(i) == p.defaultBaudIndex) rates += '*';
            rates += p.bauds[i];
        }
        char line[160];
        std::snprintf(line, sizeof line, "%-10s %-49s connect %-6u EEPROM %s\n", p.model, rates.c_str(),
                      static_cast<unsigned>(p.connectRate), p.eepromBox ? "yes" : "no");
        listing += line;
    }
    return listing;
}

int RunBootTool(int argc, const char* const* argv) {
    const ParseResult parsed = ParseCommandLine(argc, argv, CatalogueModels());
    // A non-negative exitCode means parsing settled the run itself; its prepared texts are printed
    // as they are.
    if (parsed.exitCode >= 0) {
        std::fputs(parsed.out.c_str(), stdout);
        std::fputs(parsed.err.c_str(), stderr);
        return parsed.exitCode;
    }
    const CliOptions& o = parsed.options;
    // Ports, Models and Image need no port; every other command goes through PortRun.
    switch (o.command) {
    case Command::Ports:
        return RunPorts();
    case Command::Models:
        std::fputs(ModelsListing().c_str(), stdout);
        return 0;
    case Command::Image:
        return RunImage(o);
    default: {
        PortRun run(o);
        return run.run();
    }
    }
}

}  // namespace kv::boot::cli
