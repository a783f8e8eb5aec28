// The keys a dialog takes as its own end: Enter (either key) and Escape. The
// windows keep them from ending things in the middle of a run.
#pragma once

#include <QKeyEvent>

namespace kv::qt {

inline bool isDialogEndKey(const QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            return true;
        default:
            return false;
    }
}

}  // namespace kv::qt
