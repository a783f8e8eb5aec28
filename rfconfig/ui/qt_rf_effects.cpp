#include "rfconfig/ui/qt_rf_effects.h"

#include <QString>

#include "rfconfig/ui/kv3040_dialog.h"
#include "rfconfig/ui/settings_page.h"

namespace kv::rf::ui {

void QtRfEffects::messageBox(const std::string& text, const std::string& caption, kv::Severity severity) {
    // The worker waits until its box was answered, also when it had to wait
    // for an earlier box of the window.
    carrier_.runUntilFinished([this, text, caption, severity](std::function<void()> answered) {
        dlg_.showMessage(QString::fromStdString(text), QString::fromStdString(caption), severity, std::move(answered));
    });
}

void QtRfEffects::pageStateChanged(RfBoard board, const PageSettings& state, const std::vector<int>& changed) {
    carrier_.post([this, board, state, changed] { dlg_.pageOf(board)->showState(state, changed); });
}

void QtRfEffects::enableButton(int control, bool enabled) {
    carrier_.post([this, control, enabled] {
        for (RfBoard board : {RfBoard::Transmitter, RfBoard::Receiver}) {
            if (QWidget* w = dlg_.pageOf(board)->control(control)) w->setEnabled(enabled);
        }
    });
}

}  // namespace kv::rf::ui
