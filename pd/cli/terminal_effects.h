// The run's effects on a terminal: the check value and every change of a
// channel's display as lines on stdout, message texts on stderr, the overall
// bar on stderr when stderr is a terminal, and with tracing every frame on
// stderr. The dialog's locks mean nothing here. Safe to call from the run's
// worker and its progress mirror.
#pragma once

#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "pd_effects.h"
#include "trace_log.h"

namespace kv::pd::cli {

// "通道03 失败", "通道01 下载中 50": a channel's label, its text and, while it
// downloads, its bar.
std::string ChannelLine(int channel, const ChannelDisplay& display);

class TerminalOutput {
public:
    // quietOut: nothing on stdout (--json prints its object at the end).
    TerminalOutput(FILE* out, FILE* err, bool progressBar, bool trace, bool quietOut);

    void outLine(const std::string& line);
    void errLine(const std::string& line);
    void progress(int percent);
    void frame(bool tx, const uint8_t* data, size_t count);
    // The pending trace repeat count, the bar cleared.
    void finish();

private:
    void clearBarLocked();
    void drawBarLocked();

    std::mutex mutex_;
    FILE* out_;
    FILE* err_;
    bool progressBar_;
    bool trace_;
    bool quietOut_;
    std::chrono::steady_clock::time_point start_;
    kv::cli::TraceLog traceLog_;
    int percent_ = -1;
    bool barShown_ = false;
};

class TerminalEffects : public PdEffects {
public:
    explicit TerminalEffects(TerminalOutput& output);

    void messageBox(const std::string& text, kv::Severity severity) override;
    void showChannel(int channel, const ChannelDisplay& display) override;
    void setOverallProgress(int position) override;
    void lockDialog(bool /*locked*/) override {}
    void setCheckValueText(const std::string& text) override;

    // What the display shows now, channel 1..8.
    ChannelDisplay display(int channel) const;
    std::vector<std::string> messages() const;

private:
    TerminalOutput& output_;
    mutable std::mutex mutex_;
    std::array<ChannelDisplay, CHANNEL_COUNT> shown_;
    std::array<int, CHANNEL_COUNT> bars_{};
    std::vector<std::string> messages_;
};

}  // namespace kv::pd::cli
