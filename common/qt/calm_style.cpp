/*
 * Gives the whole application one look. It sets a proxy over the Fusion style that can override
 * the tool-tip delay and a fixed light palette with its own colours for disabled text, then
 * installs the read-only field filter from dialog_keys. Separately, templateGroupBoxStyleSheet
 * supplies the group-box look that each template dialog applies to itself.
 */
#include "common/qt/calm_style.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>

#include "common/qt/dialog_keys.h"

namespace kv::qt {

namespace {
class CalmStyle : public QProxyStyle {
public:
    CalmStyle(QStyle* base, int toolTipDelayMs) : QProxyStyle(base), toolTipDelayMs_(toolTipDelayMs) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // A negative delay, the header's default, keeps the Fusion style's own delay.
        if (hint == SH_ToolTip_WakeUpDelay && toolTipDelayMs_ >= 0) return toolTipDelayMs_;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    int toolTipDelayMs_;
};
}  // namespace

void applyCalmStyle(QApplication& app, int toolTipDelayMs) {
    // QApplication takes ownership of the style object passed to setStyle.
    app.setStyle(new CalmStyle(QStyleFactory::create("Fusion"), toolTipDelayMs));
    QPalette p;
    const QColor window(0xEE, 0xF1, 0xF4);
    const QColor base(0xFF, 0xFF, 0xFF);
    const QColor text(0x22, 0x2B, 0x33);
    const QColor button(0xE3, 0xE8, 0xED);
    const QColor accent(0x3C, 0x78, 0xA8);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0xF5, 0xF7, 0xF9));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, Qt::white);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Link, accent);
    const QColor disabledText(0x9A, 0xA3, 0xAB);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    // Disabled fields take the window colour behind their text, so they look like the read-only
    // fields of the filter installed below.
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    app.setPalette(p);
    // Safe to reach more than once: a later call finds the filter already installed and returns.
    installReadOnlyFieldPolicy();
}

// The top margin leaves room above the frame, so the title, placed 7px from the left, sits on the
// frame's top line.
QString templateGroupBoxStyleSheet() {
    return QStringLiteral(
        "QGroupBox { border: 1px solid #b4bcc4; border-radius: 3px; margin-top: 0.55em; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 7px; padding: 0 2px; }");
}

}  // namespace kv::qt
