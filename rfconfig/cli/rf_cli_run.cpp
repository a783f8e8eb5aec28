#include "rf_cli_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "item_link.h"
#include "json.h"
#include "port_entry.h"
#include "record_file.h"
#include "rf_cli_args.h"
#include "rf_engine.h"
#include "rf_page_text.h"
#include "connection.h"
#include "trace_log.h"

namespace kv::rf::cli {

namespace {

constexpr const char* PROGRAM = "kv-rfconfig";

void errorLine(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

// The page operations run on this thread and their outcomes are printed from
// their results; the command line shows nothing while they run.
class QuietEffects : public RfEffects {
public:
    void messageBox(const std::string& text, const std::string& /*caption*/, kv::Severity /*severity*/) override {
        errorLine(text);
    }
    void pageStateChanged(RfBoard, const PageSettings&, const std::vector<int>&) override {}
    void enableButton(int, bool) override {}
};

std::string hexText(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (uint8_t b : bytes) out += (out.empty() ? "" : " ") + ByteToHex(b);
    return out.empty() ? "nothing" : out;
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
    kv::cli::Json object = kv::cli::Json::Object();
    for (const RawValue& value : *values) object.set(RawKey(value.item), RawHexText(value.data.data(), value.data.size()));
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

int runPorts() {
    for (const std::string& entry : kv::port::ListPortEntries()) std::printf("%s\n", entry.c_str());
    return 0;
}

class PortRun {
public:
    PortRun(const RfCliOptions& o, kv::serial::Connection& port)
        : o_(o), start_(std::chrono::steady_clock::now()), port_(port) {}

    int run() {
        // The record file before the port: a command whose record would be
        // lost does not start.
        if (!o_.recordFile.empty()) {
            if (const std::optional<std::string> failure = record_.open(o_.recordFile)) {
                errorLine(std::string(PROGRAM) + ": " + *failure);
                return 2;
            }
        }
        int code = 0;
        if (const kv::serial::OpenResult opened = port_.Open(o_.port); !opened.ok()) {
            // The window's message, then the device's sentence saying why.
            resultName_ = "port";
            code = fail(opened.headline, std::string(PROGRAM) + ": " + opened.reason);
        } else {
            code = steps();
            port_.Close();
            if (o_.trace) std::fputs(trace_.finish().c_str(), stderr);
        }
        std::optional<std::string> recordFailure;
        if (record_.isOpen()) {
            recordFailure = kv::cli::WriteRecord(record_, record(code));
            if (recordFailure) errorLine(std::string(PROGRAM) + ": " + *recordFailure);
        }
        if (pendingJson_) {
            if (recordFailure) {
                nlohmann::ordered_json& json = *pendingJson_;
                const nlohmann::ordered_json shown = json.value("message", nlohmann::ordered_json());
                json["ok"] = false;
                json["message"] = shown.is_string() ? shown.get<std::string>() + "; " + *recordFailure : *recordFailure;
            }
            const std::string text =
                pendingJson_->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
        }
        return recordFailure && code == 0 ? 1 : code;
    }

private:
    // A failure without a page: the message box's text (and a further line)
    // on stderr; --json prints ok false and the message.
    int fail(const std::string& message, const std::string& detail = {}, int code = 1) {
        if (message_.empty()) message_ = message;
        errorLine(message);
        if (!detail.empty()) errorLine(detail);
        if (o_.json) printJson(OutcomeJson(false, detail.empty() ? message : message + "\n" + detail));
        return code;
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
        head.port = o_.port;
        head.ok = code == 0;
        head.result = code == 0 ? "ok" : (resultName_.empty() ? "failed" : resultName_);
        head.message = code == 0 ? std::string() : message_;
        head.durationS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        kv::cli::Json j = kv::cli::RecordStart(head);
        j.set("device", device_.empty() ? kv::cli::Json() : kv::cli::Json(device_));
        j.set("command", CommandName(o_.command));
        j.set("before", RawObject(before_));
        j.set("written", RawObject(written_));
        j.set("after", RawObject(after_));
        return j;
    }

    int steps() {
        kv::serial::ObservedLink observed(port_, [this](kv::serial::FrameDirection direction, const uint8_t* bytes,
                                                        size_t count) { traceFrame(direction, bytes, count); });
        kv::serial::ItemLink& link = o_.trace ? static_cast<kv::serial::ItemLink&>(observed) : port_;
        RfLink rf(link);

        const uint8_t type = ProbeDeviceType(rf);
        const RfResult connected = ConnectOutcome(type);
        if (!connected.ok()) {
            resultName_ = KindName(connected.failure);
            return fail(connected.message);
        }
        const RfBoard board = *BoardOfDeviceType(type);
        device_ = std::string(BoardName(board));
        if (o_.command == Command::Probe) {
            if (o_.json) {
                nlohmann::ordered_json json = OutcomeJson(true, {});
                json["device"] = std::string(BoardName(board));
                printJson(json);
            } else {
                std::printf("%s\n", std::string(BoardName(board)).c_str());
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

        QuietEffects effects;
        RfPage page(board, rf, effects);
        const RfResult query = page.QuerySettings();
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
            errorLine(line);
            if (o_.verify && message.empty()) {
                message = line;
                resultName_ = "mismatch";
            }
        }
        if (!message.empty()) message_ = message;
        if (!result.ok()) errorLine(result.message);
        printPage(ConfirmedPage(board, confirmed), confirmed, message);
        return message.empty() ? 0 : 1;
    }

    void printPage(const PageSettings& state, const std::vector<RawValue>& raw, const std::string& message) {
        if (o_.json) {
            printJson(PageJson(state, raw, message.empty(), message));
            return;
        }
        const std::string text = PageText(state);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

    void traceFrame(kv::serial::FrameDirection direction, const uint8_t* bytes, size_t count) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        const std::string text = trace_.frame(seconds, direction == kv::serial::FrameDirection::Sent, bytes, count);
        std::fputs(text.c_str(), stderr);
    }

    const RfCliOptions& o_;
    std::chrono::steady_clock::time_point start_;
    kv::serial::Connection& port_;
    kv::cli::TraceLog trace_;
    kv::cli::RecordFile record_;
    std::optional<nlohmann::ordered_json> pendingJson_;
    // What the record tells beyond the command's outcome.
    std::string resultName_;
    std::string message_;
    std::string device_;
    std::optional<std::vector<RawValue>> before_, written_, after_;
};

}  // namespace

int RunRfConfig(int argc, const char* const* argv) {
    const ParseResult parsed = ParseCommandLine(argc, argv);
    if (parsed.exitCode >= 0) {
        std::fputs(parsed.out.c_str(), stdout);
        std::fputs(parsed.err.c_str(), stderr);
        return parsed.exitCode;
    }
    if (parsed.options.command == Command::Ports) return runPorts();
    // The one board this command drives.
    kv::serial::Connection port;
    PortRun run(parsed.options, port);
    return run.run();
}

}  // namespace kv::rf::cli
