#include "boottool/ui/about_dlg.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>

#include "boottool/ui/boot_app_icon.h"
#include "boottool/ui/boot_ui_texts.h"
#include "common/qt/dialog_units.h"
#include "common/qt/drawn_icon.h"

namespace {
// Template 100: 170 x 62 dialog units.
QRect du(int x, int y, int w, int h) {
    return kv::qt::DialogUnits::of(kv::qt::dialogFont()).rect(x, y, w, h);
}
}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    using namespace kv::boot;
    setWindowTitle(QString::fromUtf8(uitext::kAboutCaption));
    setObjectName("100");
    setFont(kv::qt::dialogFont());
    setFixedSize(du(0, 0, 170, 62).size());
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* icon = new QLabel(this);
    icon->setPixmap(kv::qt::drawnIconPixmap(32, ui::paintAppIcon));
    icon->setGeometry(du(14, 14, 21, 20));

    auto* title = new QLabel(QString::fromUtf8(uitext::kAboutTitle), this);
    title->setObjectName("title");
    title->setGeometry(du(42, 14, 114, 8));
    auto* web = new QLabel(QString::fromUtf8(uitext::kWebAddress), this);
    web->setObjectName("web");
    web->setGeometry(du(42, 26, 114, 8));

    auto* ok = new QPushButton(QString::fromUtf8(uitext::kAboutOk), this);
    ok->setObjectName("1");
    ok->setGeometry(du(113, 41, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
