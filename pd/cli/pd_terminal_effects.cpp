/*
 * Turns the download engine's effects into terminal output through the shared TerminalOutput.
 * Channel displays become stdout lines, message texts go to stderr and are also kept in order, and
 * the overall position drives the bar, whose range is set to 0..100 at construction. One mutex
 * guards the kept displays, bars and messages, and each terminal write happens only after that
 * mutex is released.
 */
#include "pd/cli/pd_terminal_effects.h"

#include "pd/engine/pd_texts.h"

namespace kv::pd::cli {

// Expects channel 1..CHANNEL_COUNT, because the label table is indexed without a check. The bar
// number is appended only for a yellow lamp whose bar is 0 or more.
std::string ChannelLine(int channel, const ChannelDisplay& display) {
    std::string line = std::string(CHANNEL_LABELS[static_cast<size_t>(channel - 1)]) + " " + display.text;
    if (display.lamp == Lamp::Yellow && display.bar >= 0) line += " " + std::to_string(display.bar);
    return line;
}

TerminalEffects::TerminalEffects(TerminalOutput& output) : output_(output) {
    output_.progressRange(0, 100);
    shown_.fill(IdleDisplay());
}

void TerminalEffects::messageBox(const std::string& text, kv::Severity /*severity*/) {
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(text);
    }
    output_.errLine(text);
}

void TerminalEffects::showChannel(int channel, const ChannelDisplay& display) {
    if (channel < 1 || channel > CHANNEL_COUNT) return;
    ChannelDisplay now;
    {
        std::lock_guard lock(mutex_);
        const size_t i = static_cast<size_t>(channel - 1);
        // A bar of -1 keeps its value, as the window's bar does.
        now = display;
        if (now.bar < 0) now.bar = bars_[i];
        bars_[i] = now.bar;
        // A repeated display prints nothing. After {Yellow, text, 50}, a following {Yellow, text,
        // -1} takes bar 50 from bars_, equals shown_ and returns.
        if (now == shown_[i]) return;
        shown_[i] = now;
    }
    output_.outLine(ChannelLine(channel, now));
}

void TerminalEffects::setOverallProgress(int position) { output_.progress(position); }

void TerminalEffects::setCheckValueText(const std::string& text) {
    if (!text.empty()) output_.outLine(std::string(text::kCheckValueLabel) + text);
}

ChannelDisplay TerminalEffects::display(int channel) const {
    std::lock_guard lock(mutex_);
    return shown_[static_cast<size_t>(channel - 1)];
}

std::vector<std::string> TerminalEffects::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

}  // namespace kv::pd::cli
