/*
 * Builds the debug page: reply and frame windows, a Clear Data button, Tx and Rx length labels,
 * and a bottom row of Send CMD, Text Mode and a script path with a browse button. The fixed
 * controls get dialog-unit geometry once. The bottom row only gets sizes here; resizeEvent()
 * places it against the page's bottom edge. Ticking Text Mode turns the script path on.
 */
#include "boottool/ui/page2_dlg.h"

#include <QHBoxLayout>

#include "boottool/ui/boot_ui_texts.h"
#include "common/qt/dialog_units.h"

namespace {
// Converts a rectangle in dialog units to pixels using the dialog font's measures.
QRect du(int x, int y, int w, int h) {
    return kv::qt::DialogUnits::of(kv::qt::dialogFont()).rect(x, y, w, h);
}
QString u8(const char* s) { return QString::fromUtf8(s); }
}  // namespace

FileBrowseEdit::FileBrowseEdit(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    edit_ = new QLineEdit(this);
    edit_->setObjectName("1091edit");
    button_ = new QToolButton(this);
    button_->setObjectName("1091browse");
    button_->setText(u8(kv::boot::uitext::kBrowse));
    row->addWidget(edit_, 1);
    row->addWidget(button_);
    connect(button_, &QToolButton::clicked, this, [this] {
        // Without a chooser the button does nothing. A cancelled choice comes back empty and
        // leaves the path unchanged.
        if (!chooser) return;
        const QString p = chooser();
        if (!p.isEmpty()) edit_->setText(p);
    });
}

CPage2_Dlg::CPage2_Dlg(QWidget* parent) : QWidget(parent) {
    using namespace kv::boot;
    setObjectName("143");

    reply_ = new QPlainTextEdit(this);
    reply_->setObjectName("1015");
    reply_->setReadOnly(true);
    reply_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    reply_->setGeometry(du(4, 4, 182, 92));

    clear_ = new QPushButton(u8(uitext::kClearData), this);
    clear_->setObjectName("1050");
    clear_->setGeometry(du(191, 4, 54, 16));

    frame_ = new QPlainTextEdit(this);
    frame_->setObjectName("1014");
    frame_->setGeometry(du(4, 100, 182, 48));

    auto* txCaption = new QLabel(u8(uitext::kTxLength), this);
    txCaption->setObjectName("1036");
    txCaption->setGeometry(du(191, 104, 38, 8));
    txLength_ = new QLabel(u8(uitext::kZero), this);
    txLength_->setObjectName("1043");
    txLength_->setGeometry(du(229, 104, 22, 8));
    auto* rxCaption = new QLabel(u8(uitext::kRxLength), this);
    rxCaption->setObjectName("rxCaption");
    rxCaption->setGeometry(du(191, 118, 38, 8));
    rxLength_ = new QLabel(u8(uitext::kZero), this);
    rxLength_->setObjectName("1079");
    rxLength_->setGeometry(du(229, 118, 22, 8));

    send_ = new QPushButton(u8(uitext::kSendCmd), this);
    send_->setObjectName("1018");
    // Only the size is set here. The position follows in resizeEvent(), as for Text Mode and the
    // script path.
    send_->resize(du(0, 0, 54, 15).size());
    textMode_ = new QCheckBox(u8(uitext::kTextMode), this);
    textMode_->setObjectName("1049");
    textMode_->resize(du(0, 0, 46, 12).size());
    script_ = new FileBrowseEdit(this);
    script_->setObjectName("1091");
    script_->resize(du(0, 0, 100, 13).size());
    // Starts disabled to match the unticked Text Mode; OnTextMode() keeps the two in step.
    script_->setEnabled(false);

    // Not auto-default, so Enter pressed in the window does not trigger these buttons.
    for (QPushButton* b : {clear_, send_}) b->setAutoDefault(false);
    connect(textMode_, &QCheckBox::clicked, this, [this] { OnTextMode(); });
}

void CPage2_Dlg::OnTextMode() { script_->setEnabled(textMode_->isChecked()); }

void CPage2_Dlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The bottom row, left to right: Send CMD, Text Mode, the script path; each
    // with its bottom edge 3 pixels above the page's bottom edge.
    const int b = height();
    send_->move(10, b - send_->height() - 3);
    const int textX = send_->geometry().right() + 16;
    // Centres the box on the Send CMD button. For example, a 200-pixel page, a 25-pixel button and
    // a 20-pixel box give the button y 172 and the box y 175, so both centres are near 184.
    textMode_->move(textX, b - textMode_->height() - 3 - (send_->height() - textMode_->height()) / 2);
    const int scriptX = textMode_->geometry().right() + 10;
    // The path runs to 8 pixels short of the right edge but never narrower than 60 pixels, so on a
    // narrow page it may extend past the edge.
    script_->setGeometry(scriptX, b - script_->height() - 3 - (send_->height() - script_->height()) / 2,
                         qMax(60, width() - scriptX - 8), script_->height());
}
