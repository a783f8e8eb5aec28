#include "qt_pd_effects.h"

#include "downloader_dlg.h"

namespace kv::pd::ui {

namespace {
QString q(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
}  // namespace

void QtPdEffects::messageBox(const std::string& text, kv::Severity severity) {
    carrier_.run([this, &text, severity] { dlg_.showMessage(q(text), severity); });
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
