#include "window_app.h"

#include <QTimer>
#include <QWidget>

#include <cstdio>

#include "screenshot.h"
#include "version_option.h"

namespace kv::qt {

WindowCommandLine::WindowCommandLine()
    : screenshot("screenshot", "Render the window to FILE (PNG) after start-up and end.", "FILE"),
      timing("timing", "Print the start-up time on stderr.") {
    started.start();
    parser.addHelpOption();
    addVersionOption(parser);
    parser.addOption(screenshot);
    parser.addOption(timing);
}

void printShownTime(QWidget* window, bool print, const QElapsedTimer& started) {
    if (!print) return;
    QTimer::singleShot(0, window, [started] {
        std::fprintf(stderr, "window shown %lld ms after the start\n", static_cast<long long>(started.elapsed()));
    });
}

void screenshotThenClose(QWidget* window, const QString& path, int delayMs, int& result) {
    scheduleScreenshot(window, path, delayMs, [window, path, &result](bool saved) {
        if (!saved) {
            std::fprintf(stderr, "cannot write %s\n", path.toUtf8().constData());
            result = 1;
        }
        window->close();
    });
}

}  // namespace kv::qt
