/*
 * Carries the boot engine's effects to the terminal output. Status text passes through the status
 * printer under the mutex. Message boxes and non-empty page statuses become lines on stderr, and
 * progress and frames pass straight through.
 */
#include "boottool/cli/boot_terminal_effects.h"

namespace kv::boot::cli {

void TerminalEffects::showStatus(const std::string& statusText) {
    if (!showStatus_) return;
    // Under the lock: the texts reach the terminal in the order they came.
    std::lock_guard lock(mutex_);
    output_.outText(printer_.update(statusText));
}

std::string TerminalEffects::statusTail() {
    std::lock_guard lock(mutex_);
    // Takes the same lock as showStatus, so the closing text cannot land in the middle of an
    // update.
    return printer_.finish();
}

void TerminalEffects::messageBox(const std::string& text, BoxOwner /*owner*/, Severity /*severity*/) {
    output_.errLine(TerminalLine(text));
}

void TerminalEffects::setProgressRange(int low, int high) { output_.progressRange(low, high); }
void TerminalEffects::setProgress(int position) { output_.progress(position); }

void TerminalEffects::setPageStatus(const std::string& text) {
    // An empty page status prints nothing, so clearing the status leaves no blank line.
    if (!text.empty()) output_.errLine(TerminalLine(text));
}

void TerminalEffects::frame(bool tx, const uint8_t* data, size_t count) { output_.frame(tx, data, count); }

}  // namespace kv::boot::cli
