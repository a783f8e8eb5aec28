// --screenshot for the windows: once the window has been shown and has had
// time to settle, it is rendered (offscreen works too) into a PNG file.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace kv::qt {

// After delayMs on the window's thread: renders `window` into `path` and
// calls done(saved). Nothing happens when the window is gone by then.
void scheduleScreenshot(QWidget* window, const QString& path, int delayMs, std::function<void(bool saved)> done);

}  // namespace kv::qt
