/*
 * Builds one settings page's widgets from the engine's page table and places them by a layout
 * given in dialog units. It also hands the user's actions back to the engine page. Every label
 * with an identifier, every control and every button is stored in controls_ under its numeric
 * identifier, which is also its object name, so showControl, applyRules and findChild all reach it
 * by number. A picked index goes to page_.setIndex and the rules run again. Typed text goes to
 * page_.setText only. Replies come in through showState, which refreshes the changed controls and
 * then applies the rules to all of them.
 */
#include "rfconfig/ui/settings_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>

#include "common/qt/dialog_keys.h"
#include "common/qt/dialog_units.h"
#include "rfconfig/engine/rf_engine.h"

using kv::rf::ControlKind;
using kv::rf::PageOperation;
using kv::rf::PageSettings;
using kv::rf::SettingRow;

namespace {
// Passes the size explicitly, so the string_view does not need a terminating null.
QString u8(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// An edit takes only what reads as its value or can still become one by
// typing more: the engine's check of the row's texts.
class EditValidator : public QValidator {
public:
    EditValidator(kv::rf::ValueRule rule, QObject* parent) : QValidator(parent), rule_(rule) {}
    // Complete becomes Acceptable. Partial becomes Intermediate, which QLineEdit keeps while
    // typing. Invalid makes QLineEdit refuse the keystroke, so typing "0x1FF" into a hex edit
    // leaves "0x1F". The Period rule uses the period check and every other rule uses the hex-byte
    // check.
    State validate(QString& input, int& /*pos*/) const override {
        const std::string text = input.toStdString();
        const kv::rf::TextCheck check =
            rule_ == kv::rf::ValueRule::Period ? kv::rf::CheckPeriodText(text) : kv::rf::CheckHexByteText(text);
        switch (check) {
            case kv::rf::TextCheck::Complete:
                return Acceptable;
            case kv::rf::TextCheck::Partial:
                return Intermediate;
            case kv::rf::TextCheck::Invalid:
                break;
        }
        return Invalid;
    }

private:
    kv::rf::ValueRule rule_;
};
}  // namespace

RfSettingsPage::RfSettingsPage(kv::rf::RfPage& page, const PageLayout& layout, int templateId, QWidget* parent)
    : QWidget(parent), page_(page) {
    setObjectName(QString::number(templateId));
    // The font must be set before buildControls, because the dialog units are measured from
    // font().
    setFont(kv::qt::dialogFont());
    // The page covers the main window's white frame with the dialog colour.
    setAutoFillBackground(true);
    buildControls(layout);
    // Applies the visibility and enabling rules to the engine's current state before any reply has
    // arrived.
    applyRules(page_.settings());
}

kv::rf::RfBoard RfSettingsPage::board() const { return page_.board(); }

void RfSettingsPage::buildControls(const PageLayout& layout) {
    const kv::qt::DialogUnits du = kv::qt::DialogUnits::of(font());
    auto place = [&du](const QRect& r) { return du.rect(r.x(), r.y(), r.width(), r.height()); };
    const kv::rf::PageTable& table = page_.table();

    group_ = new QGroupBox(u8(table.groupTitle), this);
    group_->setGeometry(place(layout.group));
    // These frames are only drawn. They are not stored and get no identifier, so applyRules never
    // touches them.
    for (const QRect& f : layout.frames) {
        auto* frame = new QGroupBox(this);
        frame->setGeometry(place(f));
    }

    for (const PagePlacement& at : layout.rows) {
        const SettingRow* row = kv::rf::RowOfControl(table, at.control);
        // A placement whose control has no row in the table is skipped without creating any
        // widget.
        if (!row) continue;
        if (!at.label.isEmpty()) {
            auto* l = new QLabel(u8(row->text), this);
            l->setGeometry(place(at.label));
            // A label whose labelControl is 0 is created but not registered, so applyRules never
            // changes its text.
            if (row->labelControl != 0) {
                l->setObjectName(QString::number(row->labelControl));
                controls_.insert(row->labelControl, l);
            }
        }
        // A row with count n gets the identifiers control through control+n-1. Widget k is shifted
        // right by k*step; with step 30, the edits sit at x, x+30, x+60 and so on.
        for (int k = 0; k < row->count; ++k) {
            const int id = row->control + k;
            QWidget* w = nullptr;
            switch (row->kind) {
                case ControlKind::List: {
                    auto* c = new QComboBox(this);
                    for (std::string_view e : row->entries) c->addItem(u8(e));
                    // Nothing is shown as selected until a reply sets the index.
                    c->setCurrentIndex(-1);
                    // activated, clicked (check boxes) and textEdited (edits) fire only on user
                    // action. Because of this, showControl's programmatic updates are never sent
                    // back to the engine.
                    connect(c, &QComboBox::activated, this, [this, id](int index) { userChangedIndex(id, index); });
                    w = c;
                    break;
                }
                case ControlKind::Check: {
                    auto* c = new QCheckBox(u8(row->text), this);
                    connect(c, &QCheckBox::clicked, this, [this, id](bool on) { userChangedIndex(id, on ? 1 : 0); });
                    w = c;
                    break;
                }
                case ControlKind::Edit: {
                    auto* e = new QLineEdit(this);
                    e->setReadOnly(!row->writable);
                    // Read-only edits get no validator; they only display what the engine holds.
                    if (row->writable) e->setValidator(new EditValidator(row->rule, e));
                    connect(e, &QLineEdit::textEdited, this, [this, id](const QString& t) { userChangedText(id, t); });
                    w = e;
                    break;
                }
            }
            w->setObjectName(QString::number(id));
            w->setGeometry(place(at.first.translated(k * at.step, 0)));
            controls_.insert(id, w);
        }
    }

    // layout.buttons[i] belongs to PAGE_OPERATIONS[i], so both must stay in the same order.
    for (size_t i = 0; i < kv::rf::PAGE_OPERATIONS.size(); ++i) {
        const kv::rf::PageButton& b = kv::rf::ButtonOf(table, kv::rf::PAGE_OPERATIONS[i]);
        auto* button = new QPushButton(u8(b.text), this);
        // No page button becomes a default button when it takes focus. Enter is left to
        // handleWindowKey.
        button->setAutoDefault(false);
        button->setObjectName(QString::number(b.control));
        button->setGeometry(place(layout.buttons[i]));
        const PageOperation op = b.operation;
        connect(button, &QPushButton::clicked, this, [this, op] { OnButton(op); });
        controls_.insert(b.control, button);
    }
}

void RfSettingsPage::showControl(const PageSettings& state, int id) {
    QWidget* w = control(id);
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        c->setCurrentIndex(state.index(id));
    } else if (auto* b = qobject_cast<QCheckBox*>(w)) {
        // Only index 1 checks the box; every other index leaves it unchecked.
        b->setChecked(state.index(id) == 1);
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setText(QString::fromStdString(state.text(id)));
    }
}

void RfSettingsPage::showState(const PageSettings& state, const std::vector<int>& changed) {
    // Only the changed controls are rewritten, but the rules run over every control, since one
    // value can hide or disable others.
    for (int id : changed) showControl(state, id);
    applyRules(state);
}

void RfSettingsPage::applyRules(const PageSettings& state) {
    for (auto it = controls_.cbegin(); it != controls_.cend(); ++it) {
        const int id = it.key();
        QWidget* w = it.value();
        w->setVisible(kv::rf::IsControlVisible(state, id));
        if (qobject_cast<QPushButton*>(w)) continue;  // the buttons follow their operations
        w->setEnabled(kv::rf::IsControlEnabled(state, id));
        // A label's text can depend on the state, as the on-time label's does on the work mode.
        if (auto* l = qobject_cast<QLabel*>(w)) l->setText(QString::fromStdString(kv::rf::LabelText(state, id)));
    }
}

void RfSettingsPage::userChangedIndex(int id, int index) {
    page_.setIndex(id, index);
    // A pick can change the visibility or enabling of other controls, so the rules run again here.
    // Typed text (userChangedText) does not rerun them.
    applyRules(page_.settings());
}

void RfSettingsPage::userChangedText(int id, const QString& text) {
    page_.setText(id, text.toStdString());
}

void RfSettingsPage::OnButton(PageOperation operation) {
    // The engine disables the button from its worker too; doing it here at
    // once keeps a quick second click from reaching a button that is about to go off.
    if (page_.Start(operation)) control(kv::rf::ButtonOf(page_.table(), operation).control)->setEnabled(false);
}

void RfSettingsPage::keyPressEvent(QKeyEvent* event) {
    // A page is shown while a board is connected: Escape does nothing here,
    // Enter presses the focused button and never ends the window.
    if (kv::qt::handleWindowKey(this, event, {})) return;
    QWidget::keyPressEvent(event);
}
