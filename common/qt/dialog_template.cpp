/*
 * Turns a dialog template, a table of control rows with kinds, flags and positions in dialog
 * units, into live Qt widgets. setUpTemplateDialog fixes the dialog's window flags, font, size and
 * group-box style, and returns the unit conversion that buildTemplateControls then uses for every
 * row. makeControl creates each widget, handing picture rows to the caller's maker. Rows with an
 * id are named by that number and returned in a hash keyed by id. Frames, groups and rows flagged
 * Beneath are lowered so the other controls stay on top.
 */
#include "common/qt/dialog_template.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>

#include "common/qt/calm_style.h"
#include "common/qt/port_combo.h"

namespace kv::qt {

namespace {

namespace flag = control_flag;

// A string_view need not end in a null character, so its length is passed explicitly.
QString u8(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// The validator is parented to the edit, which owns it and deletes it along with itself.
void acceptOnly(QLineEdit* edit, const char* pattern) {
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QString::fromLatin1(pattern)), edit));
}

// Creates one widget for the row's kind, parented to the dialog. The caller sets its geometry and
// object name.
QWidget* makeControl(const TemplateControl& row, QWidget* parent, const PictureMaker& picture) {
    const QString text = u8(row.text);
    switch (row.kind) {
        case ControlKind::Group:
            return new QGroupBox(text, parent);
        case ControlKind::Frame: {
            auto* f = new QFrame(parent);
            f->setFrameShape(QFrame::StyledPanel);
            f->setFrameShadow(QFrame::Sunken);
            return f;
        }
        case ControlKind::WhiteBox: {
            auto* f = new QFrame(parent);
            f->setFrameShape(QFrame::Box);
            f->setAutoFillBackground(true);
            QPalette white = f->palette();
            white.setColor(QPalette::Window, Qt::white);
            f->setPalette(white);
            return f;
        }
        case ControlKind::Label: {
            auto* l = new QLabel(text, parent);
            if (row.flags & flag::Centred) l->setAlignment(Qt::AlignCenter);
            return l;
        }
        case ControlKind::PortList: {
            auto* c = new PortComboBox(parent);
            if (row.flags & flag::Editable) {
                c->setEditable(true);  // only its list selection is used
                c->setInsertPolicy(QComboBox::NoInsert);
            }
            return c;
        }
        case ControlKind::DropDown: {
            auto* c = new QComboBox(parent);
            // The row height in dialog units sets how many entries the open list shows; h 96 shows
            // 12.
            c->setMaxVisibleItems(row.h / 8);
            return c;
        }
        case ControlKind::Check:
            return new QCheckBox(text, parent);
        case ControlKind::Button: {
            auto* b = new QPushButton(text, parent);
            b->setAutoDefault(false);  // a template's dialog has no default button
            if (row.flags & flag::Flat) {
                b->setFlat(true);
                b->setFocusPolicy(Qt::NoFocus);  // a click must not take the focus from where the user works
                b->hide();
            }
            return b;
        }
        case ControlKind::Edit: {
            auto* e = new QLineEdit(parent);
            if (row.flags & flag::ReadOnly) e->setReadOnly(true);
            // Digits accepts only decimal digits, including an empty field. Hex32 accepts an
            // optional 0x or 0X prefix and at most eight hex digits, which is the range of a
            // 32-bit value.
            if (row.flags & flag::Digits) acceptOnly(e, "[0-9]*");
            if (row.flags & flag::Hex32) acceptOnly(e, "(0[xX])?[0-9A-Fa-f]{0,8}");
            return e;
        }
        case ControlKind::Progress: {
            auto* bar = new QProgressBar(parent);
            bar->setTextVisible(false);
            bar->setRange(0, 100);
            bar->setValue(0);
            return bar;
        }
        case ControlKind::Tab:
            return new QTabWidget(parent);
        // Picture rows leave the switch and go to the caller's maker below. Without a maker they
        // become an empty label.
        case ControlKind::Picture:
            break;
    }
    if (picture) return picture(row, parent);
    return new QLabel(parent);
}

bool liesBeneath(ControlKind kind) {
    return kind == ControlKind::Group || kind == ControlKind::Frame || kind == ControlKind::WhiteBox;
}

}  // namespace

// As with the about box, the object name is the template number. The fixed size and the fixed-size
// hint keep the window from being resized.
DialogUnits setUpTemplateDialog(QDialog& dialog, int templateId, int widthDu, int heightDu) {
    dialog.setObjectName(QString::number(templateId));
    dialog.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint);
    dialog.setFont(dialogFont());
    const DialogUnits du = DialogUnits::of(dialog.font());
    dialog.setFixedSize(du.size(widthDu, heightDu));
    dialog.setStyleSheet(templateGroupBoxStyleSheet());
    return du;
}

QHash<int, QWidget*> buildTemplateControls(QWidget& parent, std::span<const TemplateControl> rows,
                                           const DialogUnits& du, const PictureMaker& picture) {
    QHash<int, QWidget*> controls;
    QList<QWidget*> beneath;
    QList<QWidget*> backgrounds;
    for (const TemplateControl& row : rows) {
        QWidget* w = makeControl(row, &parent, picture);
        QRect r = du.rect(row.x, row.y, row.w, row.h);
        const bool list = row.kind == ControlKind::DropDown || row.kind == ControlKind::PortList;
        // A list row's template height covers its opened list (see setMaxVisibleItems above).
        // Unless ClosedHeight is set, the widget gets the fixed closed height kDropDownHeightPx
        // instead.
        if (list && !(row.flags & control_flag::ClosedHeight)) r.setHeight(kDropDownHeightPx);
        w->setGeometry(r);
        // Id 0 means no numeric name: such a row may still take a text name but is not returned.
        // With duplicate ids, the later widget replaces the earlier one in the hash.
        if (row.id != 0) {
            w->setObjectName(QString::number(row.id));
            controls.insert(row.id, w);
        } else if (!row.name.empty()) {
            w->setObjectName(u8(row.name));
        }
        if (row.flags & control_flag::Beneath) beneath << w;
        if (liesBeneath(row.kind)) backgrounds << w;
    }
    // Lowering waits until every widget exists. lower() moves a widget to the bottom of its
    // siblings, so the backgrounds, lowered last, end up beneath everything, with the Beneath rows
    // just above them.
    for (QWidget* w : beneath) w->lower();
    for (QWidget* w : backgrounds) w->lower();
    return controls;
}

}  // namespace kv::qt
