/*
 * Puts a run's output on a terminal. TerminalOutput serialises stdout lines, stderr lines, trace
 * frames and a single-line progress bar on stderr under one mutex. It erases the bar before any
 * line and redraws it afterwards, so lines never land inside the bar. TerminalEffects maps the
 * engine's effects onto TerminalOutput and keeps each channel's last display so that unchanged
 * displays are not printed again. finish() ends the output: it clears the bar and writes the trace
 * log's pending text.
 */
#include "terminal_effects.h"

#include "pd_texts.h"
#include "progress_bar.h"

namespace kv::pd::cli {

std::string ChannelLine(int channel, const ChannelDisplay& display) {
    std::string line = std::string(CHANNEL_LABELS[static_cast<size_t>(channel - 1)]) + " " + display.text;
    if (display.lamp == Lamp::Yellow && display.bar >= 0) line += " " + std::to_string(display.bar);
    return line;
}

TerminalOutput::TerminalOutput(FILE* out, FILE* err, bool progressBar, bool trace, bool quietOut)
    : out_(out),
      err_(err),
      progressBar_(progressBar),
      trace_(trace),
      quietOut_(quietOut),
      start_(std::chrono::steady_clock::now()) {}

// "\r\033[K" returns to the start of the line and erases it; barShown_ keeps the erase from being
// written when no bar is on screen.
void TerminalOutput::clearBarLocked() {
    if (!barShown_) return;
    std::fputs("\r\033[K", err_);
    std::fflush(err_);
    barShown_ = false;
}

void TerminalOutput::drawBarLocked() {
    // Nothing is drawn when the bar is off or no percentage has been given yet; percent_ starts at
    // -1 and finish() sets it back to -1.
    if (!progressBar_ || percent_ < 0) return;
    const std::string bar = "\r\033[K" + kv::cli::progressBarText(percent_);
    std::fputs(bar.c_str(), err_);
    std::fflush(err_);
    barShown_ = true;
}

void TerminalOutput::outLine(const std::string& line) {
    // The check happens before the lock is taken, so with --json a line neither prints nor
    // disturbs the bar.
    if (quietOut_) return;
    std::lock_guard lock(mutex_);
    clearBarLocked();
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
    drawBarLocked();
}

void TerminalOutput::errLine(const std::string& line) {
    std::lock_guard lock(mutex_);
    clearBarLocked();
    // stdout is flushed first, so any stdout lines written earlier appear before this stderr text
    // when both streams share one terminal.
    std::fflush(out_);
    std::fputs(line.c_str(), err_);
    std::fputc('\n', err_);
    std::fflush(err_);
    drawBarLocked();
}

void TerminalOutput::progress(int percent) {
    std::lock_guard lock(mutex_);
    // Repeated positions are ignored, so the bar is redrawn only when the percentage changes.
    if (percent == percent_) return;
    percent_ = percent;
    drawBarLocked();
}

void TerminalOutput::frame(bool tx, const uint8_t* data, size_t count) {
    if (!trace_) return;
    std::lock_guard lock(mutex_);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const std::string text = traceLog_.frame(seconds, tx, data, count);
    // An empty text from the trace log means there is nothing to print for this frame, so the bar
    // is left alone.
    if (text.empty()) return;
    clearBarLocked();
    std::fflush(out_);
    std::fputs(text.c_str(), err_);
    std::fflush(err_);
    drawBarLocked();
}

void TerminalOutput::finish() {
    std::lock_guard lock(mutex_);
    clearBarLocked();
    // After percent_ is set to -1, later lines no longer redraw the bar, unless progress() gives a
    // new percentage.
    percent_ = -1;
    if (trace_) {
        const std::string repeats = traceLog_.finish();
        std::fputs(repeats.c_str(), err_);
        std::fflush(err_);
    }
}

TerminalEffects::TerminalEffects(TerminalOutput& output) : output_(output) {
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
        // bars_ starts at zero, so a first display with bar -1 shows bar 0. Each bar of 0 or more
        // is stored for later -1 displays.
        if (now.bar < 0) now.bar = bars_[i];
        bars_[i] = now.bar;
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
