/*
 * Defers a window grab with a single-shot timer that the window owns.
 */
#include "common/qt/screenshot.h"

#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace kv::qt {

void scheduleScreenshot(QWidget* window, const QString& path, int delayMs, std::function<void(bool saved)> done) {
    QPointer<QWidget> target(window);
    QTimer::singleShot(delayMs, window, [target, path, done = std::move(done)] {
        // The QPointer is null if the window was destroyed before the timer fired.
        if (!target) return;
        const bool saved = target->grab().save(path, "PNG");
        if (done) done(saved);
    });
}

}  // namespace kv::qt
