/*
 * Builds a fixed-size about dialog from a template, with every position and size given in dialog
 * units converted through the dialogs' font. The drawn icon and each text line become labels, and
 * an OK button accepts the dialog.
 */
#include "common/qt/about_box.h"

#include <QLabel>
#include <QPushButton>

#include "common/qt/dialog_units.h"

namespace kv::qt {

AboutBox::AboutBox(const AboutTemplate& box, QWidget* parent) : QDialog(parent) {
    const DialogUnits du = DialogUnits::of(dialogFont());
    // The dialog's object name is the template number; "1" names the OK button below.
    setObjectName("100");
    setWindowTitle(QString::fromUtf8(box.caption));
    setFont(dialogFont());
    setFixedSize(du.size(box.widthDu, box.heightDu));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* icon = new QLabel(this);
    icon->setPixmap(drawnIconPixmap(32, box.icon));
    icon->setGeometry(du.rect(box.iconX, box.iconY, 21, 20));

    for (const AboutLine& line : box.lines) {
        auto* l = new QLabel(QString::fromUtf8(line.text), this);
        l->setObjectName(line.name);
        l->setGeometry(du.rect(line.x, line.y, line.w, line.h));
    }

    auto* ok = new QPushButton(QString::fromUtf8(box.okText), this);
    ok->setObjectName("1");
    ok->setGeometry(du.rect(box.okX, box.okY, 50, 14));
    // As the default button, it is what Enter presses in a QDialog, and accept() then closes the
    // box.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace kv::qt
