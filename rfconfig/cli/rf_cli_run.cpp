#include "rfconfig/cli/rf_cli_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <unistd.h>

#include "common/base/hex_text.h"
#include "common/serial/item_link.h"
#include "common/cli/json_text.h"
#include "common/port/port_entry.h"
#include "common/cli/cli_parse.h"
#include "common/cli/record_file.h"
#include "rfconfig/cli/rf_cli_args.h"
#include "rfconfig/engine/rf_engine.h"
#include "rfconfig/cli/rf_page_text.h"
#include "common/serial/connection.h"
#include "common/port/serial_device.h"
#include "common/station/station_command.h"
#include "common/station/stream_capture.h"
#include "common/cli/stop_signals.h"
#include "common/cli/terminal_output.h"

namespace kv::rf::cli {

namespace {

constexpr const char* PROGRAM = "kv-rfconfig";

// What stops one port's run: the process's Ctrl-C (one port) or the
// station's cancel of every port. onStop keeps `fn` registered for as long as
// the returned handle lives.
struct RunStop {
    std::function<bool()> stopped;
    std::function<std::shared_ptr<void>(std::function<void()>)> onStop;
};

// The page operations run on this thread and their outcomes are printed from
// their results; the command line shows nothing while they run. After a stop
// the boxes that its closing of the port brings are not shown.
class QuietEffects : public RfEffects {
public:
    QuietEffects(kv::cli::TerminalOutput& output, const RunStop& stop) : output_(output), stop_(stop) {}
    void messageBox(const std::string& text, const std::string& /*caption*/, kv::Severity /*severity*/) override {
        if (!stop_.stopped()) output_.errLine(text);
    }
    void pageStateChanged(RfBoard, const PageSettings&, const std::vector<int>&) override {}
    void enableButton(int, bool) override {}

private:
    kv::cli::TerminalOutput& output_;
    const RunStop& stop_;
};

std::string hexText(const std::vector<uint8_t>& bytes) {
    return bytes.empty() ? "nothing" : kv::HexBytes(bytes.data(), bytes.size(), ' ');
}

const char* CommandName(Command command) {
    switch (command) {
        case Command::Ports: return "ports";
        case Command::Probe: return "probe";
        case Command::Query: return "query";
        case Command::Typical: return "typical";
        case Command::Write: return "write";
    }
    return "";
}

// Items' data by their settings' keys, as hex: the record's before, written
// and after. Not reached: null.
kv::cli::Json RawObject(const std::optional<std::vector<RawValue>>& values) {
    if (!values) return kv::cli::Json();
    kv::cli::Json object = kv::cli::Json::object();
    for (const RawValue& value : *values) object[RawKey(value.item)] = RawHexText(value.data.data(), value.data.size());
    return object;
}

std::vector<RawValue> RequestValues(const kv::serial::S_ProtocolFrameDef& request) {
    std::vector<RawValue> values;
    for (const kv::serial::S_ProtocolDataDef& item : request.items) {
        const size_t count = item.length > 5 ? static_cast<size_t>(item.length - 5) : 0;
        values.push_back({static_cast<uint16_t>(item.identifier & 0xFFFF),
                          std::vector<uint8_t>(item.data.begin(), item.data.begin() + std::min(count, item.data.size()))});
    }
    return values;
}

int runPorts() { return kv::cli::PrintPorts(kv::port::ListPortEntries(), std::string(PROGRAM) + ": no serial ports found"); }

// A record file that several ports' runs append to, one whole line each.
struct SharedRecord {
    kv::cli::RecordFile file;
    std::mutex mutex;
};

// One port's command. out and err are stdout and stderr for a single port, a
// station port's captured texts otherwise; `shared` is the station's record
// file (the run then opens none of its own).
class PortRun {
public:
    PortRun(const RfCliOptions& o, const std::string& portName, kv::serial::Connection& port, const RunStop& stop,
            FILE* out, FILE* err, SharedRecord* shared = nullptr)
        : o_(o),
          portName_(portName),
          stop_(stop),
          start_(std::chrono::steady_clock::now()),
          output_(out, err, false, o.trace),
          out_(out),
          port_(port),
          shared_(shared) {}

    const std::string& resultName() const { return resultName_; }
    const std::string& device() const { return device_; }

    int run() {
        // The record file before the port: a command whose record would be
        // lost does not start.
        if (!o_.recordFile.empty() && !shared_) {
            if (const std::optional<std::string> failure = record_.open(o_.recordFile)) {
                output_.errLine(std::string(PROGRAM) + ": " + *failure);
                return 2;
            }
        }
        int code = 0;
        if (const kv::serial::OpenResult opened = port_.Open(portName_); !opened.ok()) {
            // The window's message, then the device's sentence saying why.
            resultName_ = "port";
            code = fail(opened.headline, std::string(PROGRAM) + ": " + opened.reason);
        } else {
            {
                // A stop closes the port: the exchange under way ends at once.
                const std::shared_ptr<void> closes = stop_.onStop([this] { port_.Close(); });
                code = steps();
            }
            port_.Close();
        }
        output_.finish();
        std::optional<std::string> recordFailure;
        if (shared_) {
            const std::lock_guard<std::mutex> lock(shared_->mutex);
            recordFailure = shared_->file.append(kv::cli::JsonText(record(code)));
        } else if (record_.isOpen()) {
            recordFailure = kv::cli::WriteRecord(record_, record(code));
        }
        if (recordFailure) output_.errLine(std::string(PROGRAM) + ": " + *recordFailure);
        if (pendingJson_) {
            if (recordFailure) kv::cli::AddRecordFailure(*pendingJson_, *recordFailure);
            const std::string text = kv::cli::JsonText(*pendingJson_) + "\n";
            std::fwrite(text.data(), 1, text.size(), out_);
            std::fflush(out_);
        }
        return recordFailure && code == 0 ? 1 : code;
    }

private:
    // A failure without a page: the message box's text (and a further line)
    // on stderr; --json prints ok false and the message.
    int fail(const std::string& message, const std::string& detail = {}, int code = 1) {
        if (message_.empty()) message_ = message;
        output_.errLine(message);
        if (!detail.empty()) output_.errLine(detail);
        if (o_.json)
            printJson(OutcomeJson(resultName_.empty() ? "failed" : resultName_,
                                  detail.empty() ? message : message + "\n" + detail));
        return code;
    }

    // A stop ended the command: cancelled, whatever the closed port made the
    // operation under way end with.
    int cancelled() {
        resultName_ = KindName(RfFailure::Cancelled);
        message_ = "interrupted";
        output_.errLine(std::string(PROGRAM) + ": interrupted");
        if (o_.json) printJson(OutcomeJson(resultName_, message_));
        return 1;
    }

    // Printed when the command ends, after its record: a record that could
    // not be written makes it a failure.
    void printJson(const nlohmann::ordered_json& json) { pendingJson_ = json; }

    // The production record: the common head, then the board, the command and
    // the items' bytes before (the query), written and after (the board's
    // answer to the write or the typical values).
    kv::cli::Json record(int code) const {
        kv::cli::RecordHead head;
        head.tool = "rf";
        head.port = portName_;
        head.ok = code == 0;
        head.result = code == 0 ? "ok" : (resultName_.empty() ? "failed" : resultName_);
        head.message = code == 0 ? std::string() : message_;
        head.durationS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        kv::cli::Json j = kv::cli::RecordStart(head);
        j["device"] = kv::cli::JsonTextOrNull(device_);
        j["command"] = CommandName(o_.command);
        j["before"] = RawObject(before_);
        j["written"] = RawObject(written_);
        j["after"] = RawObject(after_);
        return j;
    }

    int steps() {
        kv::serial::ObservedLink observed(port_, [this](kv::serial::FrameDirection direction, const uint8_t* bytes,
                                                        size_t count) { traceFrame(direction, bytes, count); });
        kv::serial::ItemLink& link = o_.trace ? static_cast<kv::serial::ItemLink&>(observed) : port_;
        RfLink rf(link);

        const uint8_t type = ProbeDeviceType(rf);
        if (stop_.stopped()) return cancelled();
        const RfResult connected = ConnectOutcome(type);
        if (!connected.ok()) {
            resultName_ = KindName(connected.failure);
            return fail(connected.message);
        }
        const RfBoard board = *BoardOfDeviceType(type);
        device_ = std::string(BoardName(board));
        if (o_.command == Command::Probe) {
            if (o_.json) {
                nlohmann::ordered_json json = OutcomeJson("ok", {});
                json["device"] = std::string(BoardName(board));
                printJson(json);
            } else {
                output_.outLine(std::string(BoardName(board)));
            }
            return 0;
        }
        if (o_.profileBoard && *o_.profileBoard != board) {
            resultName_ = "usage";
            return fail(std::string(PROGRAM) + ": the profile " + o_.profilePath + " is for a " +
                            std::string(BoardName(*o_.profileBoard)) + ", the board is a " +
                            std::string(BoardName(board)),
                        {}, 2);
        }

        QuietEffects effects(output_, stop_);
        RfPage page(board, rf, effects);
        const RfResult query = page.QuerySettings();
        if (stop_.stopped()) return cancelled();
        if (query.failure == RfFailure::NoReply) {
            resultName_ = KindName(query.failure);
            return fail(query.message);
        }
        before_ = query.accepted;
        // What the board confirmed: its query reply, then what it answered to
        // a write; a setting it refused is shown as unknown.
        std::vector<RawValue> confirmed = query.accepted;
        RfResult result = query;
        if (o_.command == Command::Write) {
            std::vector<RawValue> values;
            std::vector<uint16_t> missing;
            std::string error;
            if (!WriteValues(board, query.accepted, o_.changes, values, missing, error)) {
                if (!error.empty()) {
                    resultName_ = "usage";
                    return fail(std::string(PROGRAM) + ": " + error, {}, 2);
                }
                resultName_ = "refused";
                // A setting neither named nor reported cannot be written back as it was.
                const PageSettings shown = ConfirmedPage(board, query.accepted);
                const std::string message = query.ok() ? RefusedMessage(shown, PageOperation::Query, missing) : query.message;
                return fail(message, std::string(PROGRAM) + ": nothing written; name every setting the board did not report");
            }
            written_ = values;
            result = page.RunRequest(PageOperation::Write, WriteRequestOf(values));
        } else if (o_.command == Command::Typical) {
            written_ = RequestValues(TypicalRequest(board));
            result = page.ApplyTypicalSettings();  // whatever the query's items said
        }
        if (stop_.stopped()) return cancelled();
        resultName_ = KindName(result.failure);
        if (result.failure == RfFailure::NoReply) return fail(result.message);
        if (o_.command != Command::Query) after_ = result.accepted;
        if (o_.command != Command::Query) {
            for (uint16_t item : result.refused)
                confirmed.erase(std::remove_if(confirmed.begin(), confirmed.end(),
                                               [&](const RawValue& v) { return v.item == item; }),
                                confirmed.end());
            for (const RawValue& value : result.accepted) {
                confirmed.erase(std::remove_if(confirmed.begin(), confirmed.end(),
                                               [&](const RawValue& v) { return v.item == value.item; }),
                                confirmed.end());
                confirmed.push_back(value);
            }
        }
        std::string message = result.ok() ? std::string() : result.message;
        for (const WriteMismatch& m : result.mismatches) {
            const std::string line = std::string(PROGRAM) + ": the board did not take " + std::string(m.key) +
                                     " as written: sent " + hexText(m.sent) + ", answered " + hexText(m.answered);
            output_.errLine(line);
            if (o_.verify && message.empty()) {
                message = line;
                resultName_ = "mismatch";
            }
        }
        if (!message.empty()) message_ = message;
        if (!result.ok()) output_.errLine(result.message);
        printPage(ConfirmedPage(board, confirmed), confirmed, message);
        return message.empty() ? 0 : 1;
    }

    void printPage(const PageSettings& state, const std::vector<RawValue>& raw, const std::string& message) {
        if (o_.json) {
            printJson(PageJson(state, raw, message.empty() ? "ok" : resultName_, message));
            return;
        }
        output_.outText(PageText(state));
    }

    void traceFrame(kv::serial::FrameDirection direction, const uint8_t* bytes, size_t count) {
        output_.frame(direction == kv::serial::FrameDirection::Sent, bytes, count);
    }

    const RfCliOptions& o_;
    const std::string portName_;
    const RunStop& stop_;
    std::chrono::steady_clock::time_point start_;
    kv::cli::TerminalOutput output_;
    FILE* out_;
    kv::serial::Connection& port_;
    SharedRecord* shared_;
    kv::cli::RecordFile record_;
    std::optional<nlohmann::ordered_json> pendingJson_;
    // What the record tells beyond the command's outcome.
    std::string resultName_;
    std::string message_;
    std::string device_;
    std::optional<std::vector<RawValue>> before_, written_, after_;
};

// Collects what one station port's run writes.
class CapturedStream {
public:
    CapturedStream() : capture_([this](std::string_view text) { data_.append(text); }) {}
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;
    FILE* file() const { return capture_.file(); }
    // Everything written; the stream is closed, the writer must be done.
    std::string text() {
        capture_.close();
        return data_;
    }

private:
    std::string data_;
    kv::station::StreamCapture capture_;
};

std::string WithoutLastLineEnd(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Several ports at once, or every port that matches the patterns as it comes:
// each runs the single port's command, its texts captured and handed to the
// station runner.
int runStation(const RfCliOptions& o) {
    kv::cli::StopSignals stops;  // before any thread starts
    SharedRecord shared;
    if (!o.recordFile.empty()) {
        if (const std::optional<std::string> failure = shared.file.open(o.recordFile)) {
            std::fputs((std::string(PROGRAM) + ": " + *failure + "\n").c_str(), stderr);
            return 2;
        }
    }
    kv::station::Job job = [&](const std::string& portName, kv::station::ProgressSink& sink,
                               kv::station::CancelToken& cancel) {
        const RunStop stop{[&cancel] { return cancel.cancelled(); },
                           [&cancel](std::function<void()> fn) -> std::shared_ptr<void> {
                               return std::make_shared<kv::station::CancelToken::Subscription>(
                                   cancel.onCancel(std::move(fn)));
                           }};
        CapturedStream out, err;
        kv::station::PortOutcome outcome;
        if (!out.file() || !err.file()) {
            outcome.result = "error";
            outcome.message = std::string(PROGRAM) + ": out of memory";
            return outcome;
        }
        sink.step(CommandName(o.command));
        int code = 1;
        std::string device;
        std::string resultName;
        {
            kv::serial::Connection port;
            PortRun run(o, portName, port, stop, out.file(), err.file(), shared.file.isOpen() ? &shared : nullptr);
            code = run.run();
            device = run.device();
            resultName = run.resultName();
        }
        outcome.ok = code == 0;
        outcome.result = outcome.ok ? "ok" : (resultName.empty() ? "failed" : resultName);
        outcome.message = WithoutLastLineEnd(err.text());
        if (o.json) {
            const std::string text = WithoutLastLineEnd(out.text());
            kv::cli::Json object = kv::cli::Json::parse(text, nullptr, false);
            if (object.is_object()) {
                kv::cli::Json withPort = kv::cli::Json::object();
                withPort["port"] = portName;
                for (auto& [key, value] : object.items()) withPort[key] = value;
                outcome.json = kv::cli::JsonText(withPort);
            }
        }
        outcome.summary = device;
        if (outcome.ok) sink.progress(100);
        return outcome;
    };
    return kv::station::RunStationCommand(job, {o.ports, o.watch, o.count, o.json}, stops.waitable(), shared.file,
                                          PROGRAM);
}

}  // namespace

int RunRfConfig(int argc, const char* const* argv) {
    const ParseResult parsed = ParseCommandLine(argc, argv);
    if (parsed.exitCode >= 0) return kv::cli::printStop(parsed);
    if (parsed.options.command == Command::Ports) return runPorts();
    const RfCliOptions& o = parsed.options;
    if (o.watch || o.ports.size() > 1) return runStation(o);
    // The one board this command drives. The signals are blocked before any
    // thread starts.
    kv::cli::StopSignals stops;
    const RunStop stop{[&stops] { return stops.stopped(); },
                       [&stops](std::function<void()> fn) -> std::shared_ptr<void> {
                           return std::make_shared<kv::cli::OnStop>(stops, std::move(fn));
                       }};
    kv::serial::Connection port;
    PortRun run(o, o.port, port, stop, stdout, stderr);
    return run.run();
}

}  // namespace kv::rf::cli
