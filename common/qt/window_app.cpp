/*
 * Builds the window programs' shared command line and the helpers around a shown window. The
 * constructor starts the clock and, when only help or version text is asked for and no display is
 * set, selects the offscreen platform before the application exists. fill copies the parsed values
 * out, and both helpers schedule their work through the window thread's events.
 */
#include "common/qt/window_app.h"

#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/qt/screenshot.h"
#include "common/qt/version_option.h"

namespace kv::qt {

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    // An empty value counts as unset, so DISPLAY="" also leads to the offscreen platform.
    return value != nullptr && *value != '\0';
}

// --help, --help-all, --version and their short forms: answered on stdout.
bool asksForTextOnly(int argc, char** argv) {
    // The scan starts at 1 to skip the program name; a single matching argument anywhere is
    // enough.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a(argv[i]);
        if (a == "-h" || a == "--help" || a == "--help-all" || a == "-v" || a == "--version" || a == "-?") return true;
    }
    return false;
}

}  // namespace

WindowCommandLine::WindowCommandLine(int argc, char** argv)
    : screenshot("screenshot", "Render the window to FILE (PNG) after start-up and end.", "FILE"),
      timing("timing", "Print the start-up time on stderr.") {
    started.start();
    // The platform variable only takes effect if it is set before the application is made, which
    // is why this check runs in the constructor.
    if (asksForTextOnly(argc, argv) && !isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    parser.addHelpOption();
    addVersionOption(parser);
    parser.addOption(screenshot);
    parser.addOption(timing);
}

void WindowCommandLine::fill(WindowRunOptions& options) const {
    options.screenshotPath = parser.value(screenshot);
    options.printTiming = parser.isSet(timing);
    options.started = started;
}

void printShownTime(QWidget* window, bool print, const QElapsedTimer& started) {
    if (!print) return;
    // A zero-delay single shot fires once the event loop serves the window. `started` is copied
    // into the lambda.
    QTimer::singleShot(0, window, [started] {
        std::fprintf(stderr, "window shown %lld ms after the start\n", static_cast<long long>(started.elapsed()));
    });
}

void screenshotThenClose(QWidget* window, const QString& path, int delayMs, int& result) {
    // On failure the result becomes 1, but the window is closed either way so that the unattended
    // run ends.
    scheduleScreenshot(window, path, delayMs, [window, path, &result](bool saved) {
        if (!saved) {
            std::fprintf(stderr, "cannot write %s\n", path.toUtf8().constData());
            result = 1;
        }
        window->close();
    });
}

}  // namespace kv::qt
