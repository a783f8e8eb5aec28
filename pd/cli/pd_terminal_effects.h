// The run's effects on a terminal (kv::cli::TerminalOutput): the check value
// and every change of a channel's display as lines on stdout, message texts on
// stderr, the overall bar (0..100) on stderr when stderr is a terminal. The
// dialog's locks mean nothing here. Safe to call from the run's worker and its
// progress mirror.
#pragma once

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "common/cli/terminal_output.h"
#include "pd/engine/pd_effects.h"

namespace kv::pd::cli {

// "通道03 失败", "通道01 下载中 50": a channel's label, its text and, while it
// downloads, its bar.
std::string ChannelLine(int channel, const ChannelDisplay& display);

using kv::cli::TerminalOutput;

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
