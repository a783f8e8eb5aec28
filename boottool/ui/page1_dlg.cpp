/*
 * Builds the status page: a read-only text window that fills the page, and a hidden one-line label
 * along its bottom edge. showStatus() takes the whole status text each time but appends only the
 * new tail when the old text is a prefix of the new one.
 */
#include "boottool/ui/page1_dlg.h"

#include <QEvent>
#include <QFont>
#include <QScrollBar>
#include <QTextCursor>

#include "boottool/ui/boot_ui_texts.h"

QString displayText(const std::string& text) {
    QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
    // CR LF must be replaced before lone CRs, or "a\r\nb" would turn into "a\n\nb".
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

CPage1_Dlg::CPage1_Dlg(QWidget* parent) : QWidget(parent) {
    setObjectName("141");
    label_ = new QLabel(QString::fromUtf8(kv::boot::uitext::kNotRun), this);
    label_->setObjectName("1013");
    label_->hide();

    status_ = new QPlainTextEdit(this);
    status_->setObjectName("1099");
    status_->setReadOnly(true);
    status_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    status_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont arial("Arial");
    arial.setStyleHint(QFont::SansSerif);
    arial.setPointSize(10);
    status_->setFont(arial);
    // Lets eventFilter() report the status window's focus gains and losses through
    // statusFocusChanged.
    status_->installEventFilter(this);
}

void CPage1_Dlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    status_->setGeometry(rect().adjusted(1, 1, -1, -1));
    // The label covers a 16-pixel strip 4 pixels in from each side near the bottom, over the
    // status window.
    label_->setGeometry(4, height() - 20, width() - 8, 16);
}

bool CPage1_Dlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == status_) {
        if (event->type() == QEvent::FocusIn) emit statusFocusChanged(true);
        if (event->type() == QEvent::FocusOut) emit statusFocusChanged(false);
    }
    return QWidget::eventFilter(watched, event);
}

void CPage1_Dlg::showStatus(const std::string& statusText) {
    const QString text = displayText(statusText);
    // shown_ holds the text last shown, already converted, so the comparisons match what the
    // widget holds.
    if (text == shown_) {
        // nothing new; still scroll to the end below
    } else if (!shown_.isEmpty() && text.startsWith(shown_)) {
        // The usual case: lines were appended. Add only the new part.
        QTextCursor cursor(status_->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text.mid(shown_.size()));
    } else {
        // Any other change (the first text, a shorter text or a changed beginning) replaces the
        // whole contents.
        status_->setPlainText(text);
    }
    shown_ = text;
    status_->moveCursor(QTextCursor::End);
    status_->verticalScrollBar()->setValue(status_->verticalScrollBar()->maximum());
}
