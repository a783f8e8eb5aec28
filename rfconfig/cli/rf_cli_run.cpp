#include "rf_cli_run.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "item_link.h"
#include "json.h"
#include "port_entry.h"
#include "rf_cli_args.h"
#include "rf_engine.h"
#include "rf_page_text.h"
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
            errorLine(OpenFailedText(o_.port));
            return 1;
        }
        const int code = steps();
        port_.Close();
        if (o_.trace) std::fputs(trace_.finish().c_str(), stderr);
        return code;
    }

private:
    int steps() {
        kv::serial::ObservedLink observed(port_, [this](kv::serial::FrameDirection direction, const uint8_t* bytes,
                                                        size_t count) { traceFrame(direction, bytes, count); });
        kv::serial::ItemLink& link = o_.trace ? static_cast<kv::serial::ItemLink&>(observed) : port_;
        RfLink rf(link);

        const uint8_t type = ProbeDeviceType(rf);
        const RfResult connected = ConnectOutcome(type);
        if (!connected.ok()) {
            errorLine(connected.message);
            return 1;
        }
        const RfBoard board = *BoardOfDeviceType(type);
        if (o_.command == Command::Probe) {
            if (o_.json) {
                kv::cli::Json json = kv::cli::Json::Object();
                json.set("device", std::string(BoardName(board)));
                std::printf("%s\n", json.dump().c_str());
            } else {
                std::printf("%s\n", std::string(BoardName(board)).c_str());
            }
            return 0;
        }
        if (o_.profileBoard && *o_.profileBoard != board) {
            errorLine(std::string(PROGRAM) + ": the profile " + o_.profilePath + " is for a " +
                      std::string(BoardName(*o_.profileBoard)) + ", the board is a " + std::string(BoardName(board)));
            return 2;
        }

        QuietEffects effects;
        RfPage page(board, rf, effects);
        RfResult result = page.QuerySettings();
        const bool answered = result.failure != RfFailure::NoReply;
        if (result.ok() && o_.command != Command::Query) {
            if (o_.command == Command::Write) {
                PageSettings state = page.settings();
                for (const Assignment& change : o_.changes) {
                    std::string error;
                    if (!ApplyAssignment(change, state, error)) {
                        errorLine(std::string(PROGRAM) + ": " + error);
                        return 2;
                    }
                }
                page.setSettings(state);
                result = page.ApplySettings();
            } else {
                result = page.ApplyTypicalSettings();
            }
            for (const WriteMismatch& m : result.mismatches)
                errorLine(std::string(PROGRAM) + ": the board did not take " + std::string(m.key) +
                          " as written: sent " + hexText(m.sent) + ", answered " + hexText(m.answered));
        }
        if (answered) printPage(page.settings());
        if (!result.ok()) {
            errorLine(result.message);
            return 1;
        }
        if (o_.verify && !result.mismatches.empty()) return 1;
        return 0;
    }

    void printPage(const PageSettings& state) {
        const std::string text = o_.json ? PageJson(state).dump() + "\n" : PageText(state);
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
