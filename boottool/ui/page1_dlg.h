// Page 1 of the tab control ("Status Area"): the status window and the hidden
// one-line label the script runner writes to.
#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <string>

class CPage1_Dlg : public QWidget {
    Q_OBJECT
public:
    explicit CPage1_Dlg(QWidget* parent = nullptr);

    QPlainTextEdit* statusWindow() const { return status_; }
    QLabel* pageStatus() const { return label_; }

    // Shows the whole status text (CR LF line ends) and scrolls to its end.
    void showStatus(const std::string& statusText);

signals:
    void statusFocusChanged(bool hasFocus);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* label_;
    QPlainTextEdit* status_;
    QString shown_;
};

// "\r\n" and lone "\r" become "\n": a text widget would show a CR as a second line break.
QString displayText(const std::string& text);
