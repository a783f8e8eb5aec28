#include "boottool/cli/boot_cli_run.h"

#ifdef _WIN32
#include <unistd.h>

#include "common/cli/console_win32.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "boottool/engine/boot_engine.h"
#include "boottool/engine/boot_texts.h"
#include "boottool/engine/chip_catalogue.h"
#include "boottool/engine/debug_console.h"
#include "boottool/engine/file_selection.h"
#include "boottool/cli/image_info.h"
#include "common/cli/json_text.h"
#include "common/cli/cli_parse.h"
#include "common/cli/record_file.h"
#include "common/cli/sha256.h"
#include "common/port/serial_device.h"
#include "common/cli/stop_signals.h"
#include "common/station/station_command.h"
#include "common/station/stream_capture.h"
#include "boottool/cli/boot_terminal_effects.h"

namespace kv::boot::cli {

namespace {

constexpr const char* kProgram = "kv-boottool";

std::string WorkingFolder() {
    std::error_code ec;
    const auto path = std::filesystem::current_path(ec);
    return ec ? std::string(".") : path.string();
}

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", s);
    return text;
}

// ---- ports, models, image ----

int RunPorts() { return kv::cli::PrintPorts(ListPortEntries(), text::kListPortsFailed); }

int RunImage(const CliOptions& o) {
    FirmwareImage image;
    const FileButton button = o.imageData ? FileButton::Data : FileButton::Code;
    const LoadResult loaded = LoadImageFile(button, o.imageFile, image);
    if (!loaded) {
        std::fprintf(stderr, "%s\n", TerminalLine(loaded.message).c_str());
        return 1;
    }
    const std::string log = button == FileButton::Code ? CodeLogText(image) : DataLogText(image);
    const std::string shown = kv::cli::Crlf2Lf(o.imageDump ? log : ImageInformation(log));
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
    // print false: the replies are only kept (--json).
    TerminalPage(TerminalOutput& output, bool print) : output_(output), print_(print) {}
    void setReplyText(const std::string& text) override {
        reply_ = text;
        if (print_) output_.outText(printer_.update(text));
    }
    void setRxLengthText(const std::string& /*text*/) override {}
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

// ---- one port command ----

using SteadyClock = std::chrono::steady_clock;

// What a station run adds to one port's run: the row's step and progress, and
// the record file every port appends to.
struct StationHooks {
    std::function<void(const std::string&)> step;
    std::function<void(int)> percent;
    kv::cli::RecordFile* record = nullptr;  // opened before any port
    std::mutex* recordMutex = nullptr;
};

// The terminal's effects, with the progress also told to the station's row.
class StationEffects : public TerminalEffects {
public:
    StationEffects(TerminalOutput& output, bool showStatus, std::function<void(int)> percent)
        : TerminalEffects(output, showStatus), percent_(std::move(percent)) {}
    void setProgressRange(int low, int high) override {
        TerminalEffects::setProgressRange(low, high);
        low_ = low;
        high_ = high;
    }
    void setProgress(int position) override {
        TerminalEffects::setProgress(position);
        const int low = low_, high = high_;
        if (high > low) percent_(static_cast<int>((static_cast<long long>(position - low) * 100) / (high - low)));
    }

private:
    std::function<void(int)> percent_;
    std::atomic<int> low_{0}, high_{0};
};

// One operation the command line ran, with what it returned.
struct StepRecord {
    std::string name;
    OpResult result;
    double seconds = 0;
};

class PortRun {
public:
    // stop: the process's one stop handler, made before any worker starts.
    // out/err: stdout and stderr, or a station port's own streams (no bar).
    PortRun(const CliOptions& o, kv::cli::StopSignals& stop, FILE* out = stdout, FILE* err = stderr,
            const StationHooks* hooks = nullptr)
        : o_(o),
          stop_(stop),
          hooks_(hooks),
          output_(out, err, hooks == nullptr && kv::cli::IsTerminal(err), o.trace),
          effects_(hooks != nullptr
                       ? std::make_unique<StationEffects>(output_, !o.json, hooks->percent)
                       : std::make_unique<TerminalEffects>(output_, !o.json)),
          page_(output_, !o.json) {
        auto serial = std::make_unique<BootSerialLink>();
        serial_ = serial.get();
        engine_ = std::make_unique<BootEngine>(*effects_, std::move(serial));
        // A stop closes the port at once: the running step fails and the
        // command ends as cancelled.
        cancelOnStop_.emplace(stop_, [this] { cancel(); });
    }

    // Cancels this port's run (a stop, or the station's cancel); any thread.
    void cancel() {
        cancelled_ = true;
        engine_->CancelAndClose();
    }

    // After run(): the object --json prints (no line end), the result's kind
    // name and a short line about the chip.
    const std::string& jsonText() const { return json_; }
    std::string resultName() const {
        const StepRecord* failed = failedStep();
        return failed != nullptr ? KindName(failed->result.failure) : ok_ ? "ok" : "failed";
    }
    std::string summary() {
        const std::string id = engine_->session().bootId();
        std::string text = id.empty() ? "" : "chip " + id;
        const std::string crc = engine_->session().Fields().codeCrcText;
        if (!crc.empty()) text += (text.empty() ? "" : "  ") + std::string("code CRC ") + crc;
        return text;
    }

    ~PortRun() {
        cancelOnStop_.reset();
        engine_.reset();  // joins the workers before the effects go
    }

    int run() {
        // The record file before the port: a run whose record would be lost
        // does not start.
        if (!o_.recordFile.empty() && hooks_ == nullptr) {
            if (const std::optional<std::string> failure = record_.open(o_.recordFile)) {
                output_.errLine(std::string(kProgram) + ": " + *failure);
                output_.finish();
                return 2;
            }
        }
        const SteadyClock::time_point start = SteadyClock::now();
        bool ok = steps();
        ok_ = ok;
        finish();
        std::optional<std::string> recordFailure;
        if (record_.isOpen()) {
            const std::chrono::duration<double> took = SteadyClock::now() - start;
            recordFailure = kv::cli::WriteRecord(record_, record(ok, took.count()));
            if (recordFailure) output_.errLine(std::string(kProgram) + ": " + *recordFailure);
        } else if (hooks_ != nullptr && hooks_->record != nullptr && hooks_->record->isOpen()) {
            // One whole line per port in the shared file.
            const std::chrono::duration<double> took = SteadyClock::now() - start;
            const std::string line = kv::cli::JsonText(record(ok, took.count()));
            std::lock_guard lock(*hooks_->recordMutex);
            recordFailure = hooks_->record->append(line);
            if (recordFailure) output_.errLine(std::string(kProgram) + ": " + *recordFailure);
        }
        if (o_.json) {
            kv::cli::Json j = report(ok);
            if (recordFailure) kv::cli::AddRecordFailure(j, *recordFailure);
            json_ = kv::cli::JsonText(j);
            if (hooks_ == nullptr) {
                const std::string text = json_ + "\n";
                std::fwrite(text.data(), 1, text.size(), stdout);
                std::fflush(stdout);
            }
        }
        return ok && !recordFailure ? 0 : 1;
    }

private:
    // Runs one operation and keeps its result; a hang-up is named once.
    bool step(const char* name, const std::function<OpResult()>& operation,
              SteadyClock::time_point start = SteadyClock::now()) {
        if (hooks_ != nullptr && hooks_->step) hooks_->step(name);
        OpResult r = operation();
        const std::chrono::duration<double> took = SteadyClock::now() - start;
        // A stop closed the port under the step: it was cancelled, whatever
        // the closing made it end with.
        if (stopped()) r = interrupted();
        steps_.push_back({name, r, took.count()});
        if (r.failure == Failure::HungUp && !hangUpNamed_) {
            hangUpNamed_ = true;
            output_.errLine(std::string(kProgram) + ": " + o_.port + " disconnected");
        }
        return r.ok();
    }

    bool stopped() const { return stop_.stopped() || cancelled_.load(); }

    // The end of a step a stop cancelled, said once on stderr.
    OpResult interrupted() {
        if (!interruptNamed_) {
            interruptNamed_ = true;
            output_.errLine(std::string(kProgram) + ": interrupted");
        }
        return OpResult::failed(Failure::Cancelled, "interrupted");
    }

    bool steps() {
        BootEngine& e = *engine_;
        e.BeginSession();
        WindowFields& choices = choices_;
        choices.dtrOption = o_.dtr;
        choices.codeSelected = !o_.codeFile.empty();
        choices.codePath = o_.codeFile;
        choices.dataSelected = !o_.dataFile.empty();
        choices.eepromSelected = !o_.eepromFile.empty();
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
        const SteadyClock::time_point start = SteadyClock::now();
        if (hooks_ != nullptr && hooks_->step) hooks_->step("connect");  // the wait for the chip is part of it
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
        request.handshakeLimitMs = o_.connectTimeoutS > 0 ? std::max(1, static_cast<int>(limitMs)) : 0;
        request.stop = [this] { return stopped(); };
        const OpResult opened = e.StartConnection(request);
        if (!opened) {
            // The window's message does not say why the port did not open; the
            // device's own sentence does (missing, in use, no permission).
            const std::string why = serial_->lastErrorText();
            if (opened.failure == Failure::Port && !why.empty()) output_.errLine(std::string(kProgram) + ": " + why);
            return step("connect", [&] { return opened; }, start);
        }
        const OpResult connected = e.AwaitConnection();
        if (!stopped() && connected.failure == Failure::Cancelled && !e.chipAnswered() &&
            request.handshakeLimitMs > 0) {
            const std::string what = "no answer from the boot loader on " + o_.port + " within " +
                                     Seconds(o_.connectTimeoutS) + " s (is the chip powered and in boot mode?)";
            output_.errLine(std::string(kProgram) + ": " + what);
            e.Disconnect();
            return step("connect", [&] { return OpResult::failed(Failure::Cancelled, what); }, start);
        }
        if (stopped()) {
            e.Disconnect();
            return step("connect", [&] { return interrupted(); }, start);
        }
        return step("connect", [&] { return connected; }, start);
    }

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
                for (const auto& word : o_.sendWords) frame += (frame.empty() ? "" : " ") + word;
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

    kv::cli::Json stepsJson() const {
        using kv::cli::Json;
        Json steps = Json::array();
        for (const StepRecord& r : steps_) {
            Json step = Json::object();
            step["step"] = r.name;
            step["ok"] = r.result.ok();
            step["result"] = KindName(r.result.failure);
            step["message"] = r.result.message;
            step["seconds"] = kv::cli::JsonNumber(r.seconds);
            steps.push_back(std::move(step));
        }
        return steps;
    }

    // The first step that failed, or none.
    const StepRecord* failedStep() const {
        for (const StepRecord& r : steps_)
            if (!r.result.ok()) return &r;
        return nullptr;
    }

    // The production record: the common head, then model, command, chip, the
    // code and data images and the steps.
    kv::cli::Json record(bool ok, double seconds) {
        using kv::cli::Json;
        BootSession& s = engine_->session();
        const StepRecord* failed = failedStep();
        kv::cli::RecordHead head;
        head.tool = "boot";
        head.port = o_.port;
        head.ok = ok;
        head.result = failed != nullptr ? KindName(failed->result.failure) : ok ? "ok" : "failed";
        head.message = failed != nullptr ? failed->result.message : "";
        head.durationS = seconds;
        Json j = kv::cli::RecordStart(head);
        j["model"] = o_.model;
        j["command"] = CommandName(o_.command);
        j["chip"] = s.bootId().empty() ? Json() : chipJson();
        const WindowFields f = s.Fields();
        const auto image = [](const std::string& path, const std::string& crc) {
            if (path.empty()) return Json();
            const std::optional<kv::cli::FileDigest> digest = kv::cli::DigestFile(path);
            Json file = Json::object();
            file["path"] = path;
            file["size"] = digest ? Json(static_cast<long long>(digest->size)) : Json();
            file["sha256"] = digest ? Json(digest->sha256) : Json();
            file["crc"] = kv::cli::JsonTextOrNull(crc);
            return file;
        };
        j["code"] = image(o_.codeFile, f.codeCrcText);
        j["data"] = image(!o_.dataFile.empty() ? o_.dataFile : o_.eepromFile, f.dataCrcText);
        j["steps"] = stepsJson();
        return j;
    }

    kv::cli::Json chipJson() {
        BootSession& s = engine_->session();
        kv::cli::Json chip = kv::cli::Json::object();
        chip["id"] = s.bootId();
        chip["family"] = s.bootFamily();
        chip["flash_size_code"] = static_cast<int>(s.flashSizeCode());
        return chip;
    }

    // The --json object: ok, result and message as the record has them, then
    // what ran and what it returned.
    kv::cli::Json report(bool ok) {
        BootSession& s = engine_->session();
        const StepRecord* failed = failedStep();
        const WindowFields f = s.Fields();
        kv::cli::Json out =
            kv::cli::JsonOutcome(ok, failed != nullptr ? KindName(failed->result.failure) : ok ? "ok" : "failed",
                                 failed != nullptr ? failed->result.message : "");
        out["port"] = o_.port;
        out["model"] = o_.model;
        out["baud"] = o_.baud;
        out["chip"] = chipJson();
        out["steps"] = stepsJson();
        out["code_crc"] = f.codeCrcText;
        out["data_crc"] = f.dataCrcText;
        if (o_.command == Command::Send || o_.command == Command::Script)
            out["reply"] = kv::cli::Crlf2Lf(page_.reply());
        return out;
    }

    void finish() {
        BootEngine& e = *engine_;
        // Close, as the user would before leaving; an application started by
        // Auto Download has already closed the port.
        if (e.connectState() != ConnectState::Idle || e.link().IsOpen()) e.Disconnect();
        page_.finish();
        output_.finish(effects_->statusTail());
    }

    const CliOptions o_;
    kv::cli::StopSignals& stop_;
    const StationHooks* hooks_;
    std::atomic<bool> cancelled_{false};
    bool ok_ = false;
    std::string json_;
    TerminalOutput output_;
    std::unique_ptr<TerminalEffects> effects_;
    TerminalPage page_;
    BootSerialLink* serial_ = nullptr;
    std::unique_ptr<BootEngine> engine_;
    WindowFields choices_;  // what the options chose
    std::optional<kv::cli::OnStop> cancelOnStop_;
    std::vector<StepRecord> steps_;
    bool hangUpNamed_ = false;
    bool interruptNamed_ = false;
    kv::cli::RecordFile record_;
};

// ---- station mode: several ports, or ports as they appear ----

// What the ports would each find wrong before their port opens, judged once.
std::optional<std::string> StationStartCheck(const CliOptions& o) {
    if (!o.codeFile.empty()) {
        FirmwareImage image;
        const LoadResult loaded = LoadImageFile(FileButton::Code, o.codeFile, image);
        if (!loaded) return TerminalLine(loaded.message);
    }
    for (const std::string* path : {&o.dataFile, &o.eepromFile, &o.scriptFile}) {
        if (path->empty()) continue;
        std::FILE* f = std::fopen(path->c_str(), "rb");
        if (f == nullptr) return *path + ": " + std::strerror(errno);
        std::fclose(f);
    }
    return std::nullopt;
}

int RunStation(const CliOptions& o) {
    if (const std::optional<std::string> failure = StationStartCheck(o)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, failure->c_str());
        return 2;
    }
    // Before any worker starts: the signals are blocked in every thread.
    kv::cli::StopSignals stops;
    kv::cli::RecordFile record;
    std::mutex recordMutex;
    if (!o.recordFile.empty()) {
        if (const std::optional<std::string> failure = record.open(o.recordFile)) {
            std::fprintf(stderr, "%s: %s\n", kProgram, failure->c_str());
            return 2;
        }
    }

    kv::station::Job job = [&](const std::string& port, kv::station::ProgressSink& sink,
                               kv::station::CancelToken& cancel) {
        kv::station::PortOutcome outcome;
        if (cancel.cancelled()) {
            outcome.result = KindName(Failure::Cancelled);
            return outcome;
        }
        CliOptions one = o;
        one.port = port;
        one.ports = {port};
        StationHooks hooks;
        hooks.step = [&sink](const std::string& name) { sink.step(name); };
        hooks.percent = [&sink](int percent) { sink.progress(percent); };
        hooks.record = &record;
        hooks.recordMutex = &recordMutex;
        kv::station::LineCapture err([&sink](const std::string& line) { sink.message(line); });
        std::FILE* out = std::fopen(kv::station::kNullDevice, "w");  // the status text has no place in the table
        if (out == nullptr || err.file() == nullptr) {
            if (out != nullptr) std::fclose(out);
            outcome.result = "error";
            outcome.message = "cannot make the port's output streams";
            return outcome;
        }
        int code = 1;
        {
            PortRun run(one, stops, out, err.file(), &hooks);
            auto onCancel = cancel.onCancel([&run] { run.cancel(); });
            code = run.run();
            outcome.ok = code == 0;
            outcome.result = code == 0 ? "ok" : run.resultName();
            if (code != 0 && outcome.result == "ok") outcome.result = "failed";
            outcome.json = run.jsonText();
            outcome.summary = run.summary();
        }
        std::fclose(out);
        return outcome;
    };

    return kv::station::RunStationCommand(job, {o.ports, o.watch, o.count, o.json}, stops.waitable(), record, kProgram);
}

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
    if (parsed.exitCode >= 0) return kv::cli::printStop(parsed);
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
        if (IsStationRun(o)) return RunStation(o);
        // First: the signals are blocked before any worker starts.
        kv::cli::StopSignals stop;
        PortRun run(o, stop);
        return run.run();
    }
    }
}

}  // namespace kv::boot::cli
