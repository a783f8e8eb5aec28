/*
 * Makes Enter and Escape behave alike across windows and keeps read-only text fields looking and
 * tabbing as read-only. A window calls handleWindowKey from its key handler: Escape goes to the
 * caller's callback, and Enter only clicks a focused push button. The read-only policy is an
 * application-wide event filter, installed at most once. It reapplies the focus policy and
 * background whenever a field's read-only state changes or the field is polished.
 */
#include "common/qt/dialog_keys.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVariant>
#include <QWidget>

namespace kv::qt {

bool handleWindowKey(QWidget* window, QKeyEvent* event, const std::function<void()>& onEscape) {
    if (!isDialogEndKey(event)) return false;
    // Enter and Escape are both accepted even when nothing follows, so the key does not travel on
    // to a parent widget.
    event->accept();
    if (event->key() == Qt::Key_Escape) {
        if (onEscape) onEscape();
        return true;
    }
    // Only an enabled, visible push button that has focus inside this window reacts. With focus on
    // an edit or elsewhere, Enter has no effect.
    auto* button = qobject_cast<QPushButton*>(window->focusWidget());
    if (button != nullptr && button->isEnabled() && button->isVisible() && window->isAncestorOf(button))
        button->click();
    return true;
}

namespace {

// A dynamic property storing the focus policy a field should have while editable, so that making
// it editable again restores that policy.
constexpr const char* kEditableFocusPolicy = "kvEditableFocusPolicy";

// Returns false for any widget that is none of the three edit kinds; otherwise it fills readOnly.
bool readOnlyState(QWidget* w, bool& readOnly) {
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        readOnly = e->isReadOnly();
    } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
        readOnly = p->isReadOnly();
    } else if (auto* t = qobject_cast<QTextEdit*>(w)) {
        readOnly = t->isReadOnly();
    } else {
        return false;
    }
    return true;
}

void applyReadOnlyLook(QWidget* w) {
    bool readOnly = false;
    if (!readOnlyState(w, readOnly)) return;
    // A field inside another control (a combo box's or a spin box's own
    // edit) is that control's business.
    if (w->parentWidget() != nullptr && (w->parentWidget()->focusProxy() == w)) return;
    // The policy is recorded only the first time a field is seen. A field first seen read-only is
    // given StrongFocus for when it becomes editable.
    QVariant editable = w->property(kEditableFocusPolicy);
    if (!editable.isValid()) {
        editable = int(readOnly ? Qt::StrongFocus : w->focusPolicy());
        w->setProperty(kEditableFocusPolicy, editable);
    }
    // ClickFocus keeps Tab from stopping on a read-only field, while a click still focuses it for
    // selecting and copying.
    w->setFocusPolicy(readOnly ? Qt::ClickFocus : Qt::FocusPolicy(editable.toInt()));
    QPalette p = w->palette();
    const QPalette standard = QApplication::palette(w);
    // Colours come from the application palette for this widget rather than the field's current
    // one, so repeated calls do not drift. The Disabled group is left as the application set it.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
        p.setColor(g, QPalette::Base, readOnly ? standard.color(g, QPalette::Window) : standard.color(g, QPalette::Base));
    w->setPalette(p);
    // A scroll-area edit paints its text in the viewport, so the viewport needs the same palette.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) area->viewport()->setPalette(p);
}

class ReadOnlyFieldFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Polish: a style sheet of the window may have given the field its
        // palette anew when it was put in place.
        if ((event->type() == QEvent::ReadOnlyChange || event->type() == QEvent::Polish) && watched->isWidgetType())
            applyReadOnlyLook(static_cast<QWidget*>(watched));
        // Never consumes the event; the filter only reacts to it.
        return false;
    }
};

}  // namespace

void installReadOnlyFieldPolicy() {
    static const QString kName = QStringLiteral("kvReadOnlyFieldFilter");
    QCoreApplication* app = QCoreApplication::instance();
    // The filter is a named direct child of the application, so later calls find it and it is
    // installed at most once.
    if (app == nullptr || app->findChild<QObject*>(kName, Qt::FindDirectChildrenOnly) != nullptr) return;
    auto* filter = new ReadOnlyFieldFilter(app);
    filter->setObjectName(kName);
    app->installEventFilter(filter);
}

}  // namespace kv::qt
