// What a command line writes while it runs, shared by the three tools: text
// and lines on stdout, message texts and notes as lines on stderr, a progress
// bar on stderr (only when asked for: the callers ask when stderr is a
// terminal), and with tracing every frame on stderr. Safe to call from the
// engines' workers.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/cli/trace_log.h"

namespace kv::cli {

// Whether a stream is a terminal (a console on Windows).
bool IsTerminal(FILE* stream);

class TerminalOutput {
public:
    // progressBar: draw the bar (on a terminal only). quietOut: nothing on
    // stdout (--json prints its object at the end instead).
    TerminalOutput(FILE* out, FILE* err, bool progressBar, bool trace, bool quietOut = false);

    // Text on stdout as it comes; it may end inside a line (a status text
    // that grows).
    void outText(const std::string& text);
    // A whole line on stdout.
    void outLine(const std::string& line);
    // A line on stderr. When both streams end up in one terminal or file, a
    // line on stdout that is still open is ended first, on stderr; stdout
    // alone keeps its text exactly.
    void errLine(const std::string& line);
    // The bar shows while the position is strictly inside the range.
    void progressRange(int low, int high);
    void progress(int position);
    void frame(bool tx, const uint8_t* data, size_t count);
    // Ends the output: `outTail` on stdout (a line end the text still owes),
    // the trace's repeat count, the bar cleared.
    void finish(const std::string& outTail = {});

private:
    void clearBarLocked();
    void drawBarLocked();
    void breakOutLineLocked();
    void writeOutLocked(const std::string& text);

    std::mutex mutex_;
    FILE* out_;
    FILE* err_;
    bool progressBar_;
    bool trace_;
    bool quietOut_;
    bool sameStream_;  // stdout and stderr end up in the same file or terminal
    bool outLineOpen_ = false;
    bool outLineBroken_ = false;
    std::chrono::steady_clock::time_point start_;
    TraceLog traceLog_;
    int low_ = 0, high_ = 0, position_ = 0;
    int drawnPercent_ = -1;
    bool barShown_ = false;
};

// A device's or a window's text for a terminal: every CR LF becomes LF.
std::string Crlf2Lf(const std::string& text);

// A message box or reply text as one terminal line: CR LF inside become LF,
// line ends at the end are dropped.
std::string TerminalLine(const std::string& text);

// The `ports` command of the three tools: one port a line on stdout and 0;
// no port at all: `none` on stderr and 1.
int PrintPorts(const std::vector<std::string>& entries, const std::string& none);

}  // namespace kv::cli
