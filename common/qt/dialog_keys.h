// The keys a dialog takes as its own end: Enter (either key) and Escape, and
// the one way the suite's windows answer them. Enter never ends a window: on
// a focused, enabled push button it presses the button (as Space does), in an
// edit or anywhere else it does nothing. Escape is the window's to decide
// (close while nothing runs, ask before abandoning a run, or nothing).
#pragma once

#include <QKeyEvent>

#include <functional>

class QWidget;

namespace kv::qt {

inline bool isDialogEndKey(const QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return true;
        case Qt::Key_Escape:
            return event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
        default:
            return false;
    }
}

// Handles Enter and Escape for `window` (call from its keyPressEvent): true
// when the key was one of them and is accepted; other keys are left alone.
bool handleWindowKey(QWidget* window, QKeyEvent* event, const std::function<void()>& onEscape);

// Read-only fields look read-only (the window colour behind their text) and
// Tab passes them by; a click still gives them the focus, for selecting and
// copying. Installed for the whole application; follows every change of a
// field's read-only state.
void installReadOnlyFieldPolicy();

}  // namespace kv::qt
