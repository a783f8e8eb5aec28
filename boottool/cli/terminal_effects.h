// The boot engine's effects on a terminal: the status text on stdout as it
// grows, every message box as one line on stderr, a progress bar on stderr when
// stderr is a terminal, and with tracing every frame on stderr. Safe to call
// from the engine's workers.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "effects.h"
#include "status_printer.h"
#include "trace_log.h"

namespace kv::boot::cli {

class TerminalOutput {
public:
    TerminalOutput(FILE* out, FILE* err, bool progressBar, bool trace);

    void status(const std::string& statusText);
    // A line on stderr (a message box text, a note of the command line).
    void errorLine(const std::string& text);
    // Text on stdout that is not status text (replies, image information).
    void outText(const std::string& text);
    void progressRange(int low, int high);
    void progress(int position);
    void frame(bool tx, const uint8_t* data, size_t count);
    // Ends the output: a pending line end of the status, the trace repeat
    // count, the progress bar cleared.
    void finish();

private:
    void clearBarLocked();
    void drawBarLocked();
    void breakStatusLineLocked();

    std::mutex mutex_;
    FILE* out_;
    FILE* err_;
    bool progressBar_;
    bool trace_;
    bool sameStream_;  // stdout and stderr end up in the same file or terminal
    bool statusLineBroken_ = false;
    std::chrono::steady_clock::time_point start_;
    StatusPrinter printer_;
    kv::cli::TraceLog traceLog_;
    int low_ = 0, high_ = 0, position_ = 0;
    int drawnPercent_ = -1;
    bool barShown_ = false;
};

class TerminalEffects : public BootEffects {
public:
    // showStatus false: the status text is not printed (--json).
    explicit TerminalEffects(TerminalOutput& output, bool showStatus = true)
        : output_(output), showStatus_(showStatus) {}

    void showStatus(const std::string& statusText) override;
    // A terminal has no controls to enable.
    void enableControl(int /*id*/, bool /*enabled*/) override {}
    void messageBox(const std::string& text, BoxOwner owner, Severity severity) override;
    void setProgressRange(int low, int high) override;
    void setProgress(int position) override;
    void setPageStatus(const std::string& text) override;
    void frame(bool tx, const uint8_t* data, size_t count) override;

private:
    TerminalOutput& output_;
    bool showStatus_;
};

// A message box or reply text as one terminal line: CR LF inside become LF,
// line ends at the end are dropped.
std::string TerminalLine(const std::string& text);

}  // namespace kv::boot::cli
