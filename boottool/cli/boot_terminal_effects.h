// The boot engine's effects on a terminal (kv::cli::TerminalOutput): the
// status text on stdout as it grows, every message box as one line on stderr,
// the progress bar on stderr when stderr is a terminal, and with tracing every
// frame on stderr. Safe to call from the engine's workers.
#pragma once

#include <mutex>
#include <string>

#include "boottool/cli/status_printer.h"
#include "boottool/engine/effects.h"
#include "common/cli/terminal_output.h"

namespace kv::boot::cli {

using kv::cli::TerminalLine;
using kv::cli::TerminalOutput;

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

    // The line end the status text still owes at the end of the run.
    std::string statusTail();

private:
    TerminalOutput& output_;
    bool showStatus_;
    std::mutex mutex_;  // printer_
    StatusPrinter printer_;
};

}  // namespace kv::boot::cli
