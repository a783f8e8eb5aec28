#include "cli_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "boot_engine.h"
#include "boot_texts.h"
#include "chip_catalogue.h"
#include "debug_console.h"
#include "file_selection.h"
#include "image_info.h"
#include "serial_device.h"
#include "terminal_effects.h"
#include "watched_link.h"

namespace kv::boot::cli {

namespace {

constexpr const char* kProgram = "kv-boottool";
// The boot loader's answer to the handshake 7E 7E.
constexpr uint8_t kHandshakeReply[2] = {0xAA, 0xBB};
// One wait for a worker that ends by itself (every exchange has its own limit).
constexpr int kLongWaitMs = 600000;

// Message boxes that warn without stopping anything; every other box reports a
// failure. Given as the text before the first conversion of their format.
const char* const kWarningFormats[] = {text::kFlashSizeFormat};

bool IsWarning(const std::string& message) {
    for (const char* format : kWarningFormats) {
        const std::string head(format, std::string(format).find('%'));
        if (message.compare(0, head.size(), head) == 0) return true;
    }
    return false;
}

std::string WorkingFolder() {
    std::error_code ec;
    const auto path = std::filesystem::current_path(ec);
    return ec ? std::string(".") : path.string();
}

std::string Crlf2Lf(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", s);
    return text;
}

// ---- ports, models, image ----

int RunPorts() {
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
    const FileButton button = o.imageData ? FileButton::Data : FileButton::Code;
    const LoadResult loaded = LoadImageFile(button, o.imageFile, image);
    if (!loaded) {
        std::fprintf(stderr, "%s\n", TerminalLine(loaded.message).c_str());
        return 1;
    }
    const std::string log = button == FileButton::Code ? CodeLogText(image) : DataLogText(image);
    const std::string shown = Crlf2Lf(o.imageDump ? log : ImageInformation(log));
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fflush(stdout);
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
    explicit TerminalPage(TerminalOutput& output) : output_(output) {}
    void setReplyText(const std::string& text) override { output_.outText(printer_.update(text)); }
    void setRxLengthText(const std::string& /*text*/) override {}
    void finish() { output_.outText(printer_.finish()); }

private:
    TerminalOutput& output_;
    StatusPrinter printer_;
};

// ---- waiting for the connect worker, interruptible ----

int g_interruptFd = -1;

extern "C" void OnInterrupt(int) {
    const uint64_t one = 1;
    const ssize_t n = write(g_interruptFd, &one, sizeof one);
    (void)n;
}

class InterruptGuard {
public:
    InterruptGuard() {
        fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        g_interruptFd = fd_;
        struct sigaction sa {};
        sa.sa_handler = OnInterrupt;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &oldInt_);
        sigaction(SIGTERM, &sa, &oldTerm_);
    }
    ~InterruptGuard() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
        g_interruptFd = -1;
        if (fd_ >= 0) close(fd_);
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

enum class WaitOutcome { Ended, TimedOut, Interrupted };

// ---- one port command ----

class PortRun {
public:
    explicit PortRun(const CliOptions& o)
        : o_(o),
          output_(stdout, stderr, isatty(STDERR_FILENO) == 1, o.trace),
          effects_(output_),
          page_(output_) {
        auto serial = std::make_unique<BootSerialLink>();
        serial_ = serial.get();
        auto watched = std::make_unique<WatchedLink>(
            std::move(serial),
            [this](const uint8_t* data, size_t count) {
                if (count == 2 && data[0] == kHandshakeReply[0] && data[1] == kHandshakeReply[1]) chipAnswered_ = true;
            },
            [this] { output_.errorLine(std::string(kProgram) + ": " + o_.port + " disconnected"); });
        link_ = watched.get();
        engine_ = std::make_unique<BootEngine>(effects_, std::move(watched));
    }

    ~PortRun() {
        engine_.reset();  // joins the workers before the effects go
    }

    int run() {
        const bool ok = steps();
        finish();
        return ok && failureBoxes() == 0 && !link_->hungUp() ? 0 : 1;
    }

private:
    bool steps() {
        BootEngine& e = *engine_;
        e.InitMainWindow();
        e.ApplyModelSelection(ModelIndex(o_.model));

        WindowFields f = effects_.controls();
        f.dtrOption = o_.dtr;
        f.codeSelected = !o_.codeFile.empty();
        f.codePath = o_.codeFile;
        f.dataSelected = !o_.dataFile.empty();
        f.eepromSelected = !o_.eepromFile.empty();
        f.dataPath = !o_.dataFile.empty() ? o_.dataFile : o_.eepromFile;
        effects_.setControls(f);
        e.session().ReadControls();  // Auto Download takes the fields as they stand

        // The code image is chosen before Open: the closing record is computed
        // from its entrance when the chip connects.
        if (!o_.codeFile.empty() && !selectFile(FileButton::Code, o_.codeFile)) return false;

        if (!connect()) return false;

        // The data image after Open: its EEPROM window depends on the family the
        // chip reported.
        if (!f.dataPath.empty() && !selectFile(FileButton::Data, f.dataPath)) return false;

        return command();
    }

    // What the Code File and Data/EEP File buttons do with a chosen file. The
    // image logs are written only when asked for (--log).
    bool selectFile(FileButton button, const std::string& path) {
        BootEngine& e = *engine_;
        return button == FileButton::Code ? e.SelectCodeFile(path, o_.log) : e.SelectDataFile(path, o_.log);
    }

    bool connect() {
        BootEngine& e = *engine_;
        const std::string device = kv::port::resolvePortPath(o_.port);
        InterruptGuard interrupts;
        if (!e.StartConnection(EntryForDevice(device), ModelIndex(o_.model), o_.baud)) {
            // The window's message does not say why the port did not open; the
            // device's own sentence does (missing, in use, no permission).
            const std::string why = serial_->lastErrorText();
            if (!why.empty()) output_.errorLine(std::string(kProgram) + ": " + why);
            return false;
        }

        switch (waitForConnectWorker(interrupts.fd())) {
        case WaitOutcome::Ended:
            break;
        case WaitOutcome::TimedOut:
            output_.errorLine(std::string(kProgram) + ": no answer from the boot loader on " + o_.port + " within " +
                              Seconds(o_.connectTimeoutS) + " s (is the chip powered and in boot mode?)");
            e.Disconnect();
            return false;
        case WaitOutcome::Interrupted:
            output_.errorLine(std::string(kProgram) + ": interrupted");
            e.Disconnect();
            return false;
        }
        return e.connectState() == ConnectState::Connected;
    }

    // Waits for the connect worker. The time limit holds until the chip has
    // answered the handshake; what follows (identification, rate switch) is
    // bounded by the exchanges' own limits.
    WaitOutcome waitForConnectWorker(int interruptFd) {
        const int doneFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::thread waiter([this, doneFd] {
            while (!engine_->WaitConnection(kLongWaitMs)) {
            }
            const uint64_t one = 1;
            const ssize_t n = write(doneFd, &one, sizeof one);
            (void)n;
        });

        using Clock = std::chrono::steady_clock;
        const bool bounded = o_.connectTimeoutS > 0;
        const auto deadline =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o_.connectTimeoutS));
        WaitOutcome outcome = WaitOutcome::Ended;
        for (;;) {
            int timeoutMs = -1;
            if (bounded && !chipAnswered_) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) {
                    outcome = WaitOutcome::TimedOut;
                    break;
                }
                timeoutMs = static_cast<int>(std::min<long long>(left, 1000));  // re-check chipAnswered_
            }
            pollfd fds[2] = {{interruptFd, POLLIN, 0}, {doneFd, POLLIN, 0}};
            const int n = poll(fds, 2, timeoutMs);
            if (n < 0 && errno != EINTR) break;
            if (n > 0 && (fds[1].revents & POLLIN)) {
                outcome = WaitOutcome::Ended;
                break;
            }
            if (n > 0 && (fds[0].revents & POLLIN)) {
                outcome = WaitOutcome::Interrupted;
                break;
            }
        }
        if (outcome != WaitOutcome::Ended) engine_->Disconnect();  // ends the worker
        waiter.join();
        close(doneFd);
        return outcome;
    }

    bool command() {
        BootEngine& e = *engine_;
        BootSession& s = e.session();
        switch (o_.command) {
        case Command::Connect:
            return true;
        case Command::Erase:
            s.stepOk = 1;
            e.EraseSelected();
            return e.stepOk();
        case Command::Download:
            s.stepOk = 1;
            if (!e.DownloadSelected()) return false;
            while (!e.WaitDownload(kLongWaitMs)) {
            }
            return e.downloadResult();
        case Command::Verify:
            s.verifyPassed = 0;
            e.VerifyImage();
            return e.verifyPassed();
        case Command::Run:
            s.appStarted = 0;
            e.RunApplication();
            return e.appStarted();
        case Command::Auto:
            return e.AutoDownload() && e.verifyPassed();
        case Command::Send: {
            std::string frame;
            for (const auto& word : o_.sendWords) frame += (frame.empty() ? "" : " ") + word;
            DebugConsole console(e, page_);
            return console.SendCmd(frame);
        }
        case Command::Script: {
            DebugConsole console(e, page_);
            return console.RunScript(o_.scriptFile);
        }
        default:
            return false;
        }
    }

    void finish() {
        BootEngine& e = *engine_;
        // Close, as the user would before leaving; an application started by
        // Auto Download has already closed the port.
        if (e.connectState() != ConnectState::Idle || e.link().IsOpen()) e.Disconnect();
        page_.finish();
        output_.finish();
    }

    int failureBoxes() const {
        int n = 0;
        for (const auto& m : effects_.messages())
            if (!IsWarning(m)) ++n;
        return n;
    }

    const CliOptions& o_;
    TerminalOutput output_;
    TerminalEffects effects_;
    TerminalPage page_;
    BootSerialLink* serial_ = nullptr;
    WatchedLink* link_ = nullptr;
    std::atomic<bool> chipAnswered_{false};
    std::unique_ptr<BootEngine> engine_;
};

}  // namespace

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
    if (parsed.exitCode >= 0) {
        std::fputs(parsed.out.c_str(), stdout);
        std::fputs(parsed.err.c_str(), stderr);
        return parsed.exitCode;
    }
    const CliOptions& o = parsed.options;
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
