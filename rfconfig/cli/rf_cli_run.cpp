#include "rf_cli_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "item_link.h"
#include "port_entry.h"
#include "rf_cli_args.h"
#include "rf_engine.h"
#include "rf_page_text.h"
#include "serial_device.h"
#include "serial_port.h"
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

int runPorts() {
    for (const std::string& entry : kv::port::ListPortEntries()) std::printf("%s\n", entry.c_str());
    return 0;
}

class PortRun {
public:
    explicit PortRun(const RfCliOptions& o) : o_(o), start_(std::chrono::steady_clock::now()) {}

    int run() {
        if (!port_.Open(o_.port)) {
            // The window's message does not say why; the device's sentence does.
            const std::string why =
                kv::port::describeFailure(port_.LastStatus(), kv::port::resolvePortPath(o_.port), 0);
            return fail(OpenFailedText(o_.port), std::string(PROGRAM) + ": " + why);
        }
        const int code = steps();
        port_.Close();
        if (o_.trace) std::fputs(trace_.finish().c_str(), stderr);
        return code;
    }

private:
    // A failure without a page: the message box's text (and a further line)
    // on stderr; --json prints ok false and the message.
    int fail(const std::string& message, const std::string& detail = {}, int code = 1) {
        errorLine(message);
        if (!detail.empty()) errorLine(detail);
        if (o_.json) printJson(OutcomeJson(false, detail.empty() ? message : message + "\n" + detail));
        return code;
    }

    void printJson(const nlohmann::ordered_json& json) {
        const std::string text = json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

    int steps() {
        kv::serial::ObservedLink observed(port_, [this](kv::serial::FrameDirection direction, const uint8_t* bytes,
                                                        size_t count) { traceFrame(direction, bytes, count); });
        kv::serial::ItemLink& link = o_.trace ? static_cast<kv::serial::ItemLink&>(observed) : port_;
        RfLink rf(link);

        const uint8_t type = ProbeDeviceType(rf);
        const RfResult connected = ConnectOutcome(type);
        if (!connected.ok()) return fail(connected.message);
        const RfBoard board = *BoardOfDeviceType(type);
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
        if (o_.profileBoard && *o_.profileBoard != board)
            return fail(std::string(PROGRAM) + ": the profile " + o_.profilePath + " is for a " +
                            std::string(BoardName(*o_.profileBoard)) + ", the board is a " +
                            std::string(BoardName(board)),
                        {}, 2);

        QuietEffects effects;
        RfPage page(board, rf, effects);
        const RfResult query = page.QuerySettings();
        if (query.failure == RfFailure::NoReply) return fail(query.message);
        // What the board confirmed: its query reply, then what it answered to
        // a write; a setting it refused is shown as unknown.
        std::vector<RawValue> confirmed = query.accepted;
        RfResult result = query;
        if (o_.command == Command::Write) {
            std::vector<RawValue> values;
            std::vector<uint16_t> missing;
            std::string error;
            if (!WriteValues(board, query.accepted, o_.changes, values, missing, error)) {
                if (!error.empty()) return fail(std::string(PROGRAM) + ": " + error, {}, 2);
                // A setting neither named nor reported cannot be written back as it was.
                const PageSettings shown = ConfirmedPage(board, query.accepted);
                const std::string message = query.ok() ? RefusedMessage(shown, PageOperation::Query, missing) : query.message;
                return fail(message, std::string(PROGRAM) + ": nothing written; name every setting the board did not report");
            }
            result = page.RunRequest(PageOperation::Write, WriteRequestOf(values));
        } else if (o_.command == Command::Typical) {
            result = page.ApplyTypicalSettings();  // whatever the query's items said
        }
        if (result.failure == RfFailure::NoReply) return fail(result.message);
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
            if (o_.verify && message.empty()) message = line;
        }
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
    kv::serial::SerialPort port_;
    kv::cli::TraceLog trace_;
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
    PortRun run(parsed.options);
    return run.run();
}

}  // namespace kv::rf::cli
