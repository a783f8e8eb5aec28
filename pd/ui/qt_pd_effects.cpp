#include "pd/ui/qt_pd_effects.h"

#include "pd/ui/downloader_dlg.h"

namespace kv::pd::ui {

namespace {
QString q(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
}  // namespace

void QtPdEffects::messageBox(const std::string& text, kv::Severity severity) {
    // The worker waits until its box was answered, also when it had to wait
    // for an earlier box of the window.
    carrier_.runUntilFinished([this, message = q(text), severity](std::function<void()> answered) {
        dlg_.showMessage(message, severity, std::move(answered));
    });
}

void QtPdEffects::showChannel(int channel, const kv::pd::ChannelDisplay& display) {
    carrier_.post([this, channel, display] { dlg_.showChannel(channel, display); });
}

void QtPdEffects::setOverallProgress(int position) {
    carrier_.post([this, position] { dlg_.setOverallProgress(position); });
}

void QtPdEffects::lockDialog(bool locked) {
    carrier_.post([this, locked] { dlg_.lockDialog(locked); });
}

void QtPdEffects::setCheckValueText(const std::string& text) {
    carrier_.post([this, text] { dlg_.setCheckValueText(q(text)); });
}

}  // namespace kv::pd::ui
