#include "rfconfig/ui/about_dialog.h"

#include <QLabel>
#include <QPushButton>

#include "common/qt/dialog_units.h"
#include "common/qt/drawn_icon.h"
#include "rfconfig/ui/rf_icon.h"
#include "rfconfig/ui/rf_ui_texts.h"

namespace {
// Template 100: 170 x 70 dialog units.
QRect du(int x, int y, int w, int h) { return kv::qt::DialogUnits::of(kv::qt::dialogFont()).rect(x, y, w, h); }

struct Line {
    const char* name;
    const char* text;
    int y;
};
constexpr Line kLines[] = {
    {"product", kv::rf::uitext::kAboutProduct, 12},
    {"maker", kv::rf::uitext::kAboutMaker, 24},
    {"year", kv::rf::uitext::kAboutYear, 34},
};
}  // namespace

CAboutDialog::CAboutDialog(QWidget* parent) : QDialog(parent) {
    using namespace kv::rf;
    setObjectName("100");
    setWindowTitle(QString::fromUtf8(uitext::kAboutCaption));
    setFont(kv::qt::dialogFont());
    setFixedSize(du(0, 0, 170, 70).size());
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* icon = new QLabel(this);
    icon->setPixmap(kv::qt::drawnIconPixmap(32, ui::paintAppIcon));
    icon->setGeometry(du(12, 12, 21, 20));

    for (const Line& line : kLines) {
        auto* l = new QLabel(QString::fromUtf8(line.text), this);
        l->setObjectName(line.name);
        l->setGeometry(du(42, line.y, 120, 9));
    }

    auto* ok = new QPushButton(QString::fromUtf8(uitext::kAboutOk), this);
    ok->setObjectName("1");
    ok->setGeometry(du(113, 50, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
