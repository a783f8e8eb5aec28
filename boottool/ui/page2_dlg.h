// Page 2 of the tab control ("Debug Area"): frames typed as hex or a CMD text
// sent line by line, and the replies shown as hex. The page only gathers what
// the user typed; the sending is the debug console's (boottool/engine).
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <functional>

// The file-browse edit (1091): a path edit with a browse button.
class FileBrowseEdit : public QWidget {
    Q_OBJECT
public:
    explicit FileBrowseEdit(QWidget* parent = nullptr);
    QLineEdit* edit() const { return edit_; }
    QToolButton* button() const { return button_; }
    QString path() const { return edit_->text(); }
    // Asked for a file when the browse button is pressed (returns "" on cancel).
    std::function<QString()> chooser;

private:
    QLineEdit* edit_;
    QToolButton* button_;
};

class CPage2_Dlg : public QWidget {
    Q_OBJECT
public:
    explicit CPage2_Dlg(QWidget* parent = nullptr);

    QPlainTextEdit* replyText() const { return reply_; }     // 1015
    QPushButton* clearData() const { return clear_; }        // 1050
    QPlainTextEdit* frameText() const { return frame_; }     // 1014
    QLabel* txLength() const { return txLength_; }           // 1043
    QLabel* rxLength() const { return rxLength_; }           // 1079
    QPushButton* sendCmd() const { return send_; }           // 1018
    QCheckBox* textMode() const { return textMode_; }        // 1049
    FileBrowseEdit* scriptPath() const { return script_; }   // 1091

    // OnTextMode: the script path follows the Text Mode box.
    void OnTextMode();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPlainTextEdit* reply_;
    QPushButton* clear_;
    QPlainTextEdit* frame_;
    QLabel* txLength_;
    QLabel* rxLength_;
    QPushButton* send_;
    QCheckBox* textMode_;
    FileBrowseEdit* script_;
};
