/*
 * Carries each engine effect onto the window thread through the carrier. Most methods post a
 * lambda that captures their arguments by value, because the caller's strings may be gone when the
 * window thread runs it, and only that lambda touches the dialog. messageBox instead blocks its
 * caller until the answered callback is invoked.
 */
#include "boottool/ui/qt_boot_effects.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>

#include "boottool/ui/boot_tool_dlg.h"
#include "boottool/ui/page1_dlg.h"
#include "boottool/ui/page2_dlg.h"

namespace kv::boot::ui {

namespace {
// Passing the explicit size converts the whole string, embedded zero bytes included.
QString q(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
}  // namespace

void QtBootEffects::showStatus(const std::string& statusText) {
    carrier_.post([this, statusText] { dlg_.page1()->showStatus(statusText); });
}

void QtBootEffects::enableControl(int id, bool enabled) {
    carrier_.post([this, id, enabled] {
        // control returns null for an id with no widget, so such ids are ignored here and in
        // setFocus.
        if (QWidget* w = dlg_.control(id)) w->setEnabled(enabled);
    });
}

void QtBootEffects::messageBox(const std::string& text, BoxOwner owner, Severity severity) {
    // The worker waits until its box was answered, also when it had to wait
    // for an earlier box of the window.
    carrier_.runUntilFinished([this, message = q(text), owner, severity](std::function<void()> answered) {
        // The worker stays blocked in runUntilFinished until showMessage calls answered.
        dlg_.showMessage(message, owner, severity, std::move(answered));
    });
}

void QtBootEffects::setProgressRange(int low, int high) {
    carrier_.post([this, low, high] {
        // An empty range would turn the bar into a busy indicator.
        dlg_.progress_->setRange(low, high > low ? high : low + 1);
    });
}

void QtBootEffects::setProgress(int position) {
    carrier_.post([this, position] { dlg_.progress_->setValue(position); });
}

void QtBootEffects::writeFields(const WindowFields& fields) {
    carrier_.post([this, fields] {
        auto check = [this](int id, bool on) { dlg_.controlAs<QCheckBox>(id)->setChecked(on); };
        auto setText = [this](int id, const std::string& t) {
            auto* e = dlg_.controlAs<QLineEdit>(id);
            // Writing only on change leaves an unchanged edit's cursor and undo history alone.
            if (e->text() != q(t)) e->setText(q(t));
        };
        check(ctl::DtrBox, fields.dtrOption);
        setText(ctl::CodePath, fields.codePath);
        // The code CRC label has no ctl constant and is addressed by its raw id, as is 1088 below.
        dlg_.controlAs<QLabel>(1082)->setText(q(fields.codeCrcText));
        check(ctl::CodeCheck, fields.codeSelected);
        check(ctl::DataCheck, fields.dataSelected);
        setText(ctl::DataPath, fields.dataPath);
        dlg_.controlAs<QLabel>(1088)->setText(q(fields.dataCrcText));
        check(ctl::EepromCheck, fields.eepromSelected);
    });
}

void QtBootEffects::setPageStatus(const std::string& text) {
    carrier_.post([this, text] { dlg_.page1()->pageStatus()->setText(q(text)); });
}

void QtBootEffects::setFocus(int id) {
    carrier_.post([this, id] {
        if (QWidget* w = dlg_.control(id)) w->setFocus();
    });
}

void QtBootEffects::setReplyText(const std::string& text) {
    carrier_.post([this, text] {
        QPlainTextEdit* reply = dlg_.page2()->replyText();
        reply->setPlainText(displayText(text));
        // Moving the cursor to the end keeps the newest reply text in view after the whole text is
        // replaced.
        reply->moveCursor(QTextCursor::End);
    });
}

void QtBootEffects::setRxLengthText(const std::string& text) {
    carrier_.post([this, text] { dlg_.page2()->rxLength()->setText(q(text)); });
}

void QtBootEffects::setTxLengthText(const std::string& text) {
    carrier_.post([this, text] { dlg_.page2()->txLength()->setText(q(text)); });
}

}  // namespace kv::boot::ui
