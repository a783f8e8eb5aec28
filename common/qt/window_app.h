// What the window programs share around their window: the command line's
// --help, --version, --screenshot FILE and --timing, the start-up time on
// stderr, and the screenshot that ends an unattended run.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QString>

class QWidget;

namespace kv::qt {

// What every window program's run takes from that command line.
struct WindowRunOptions {
    QString screenshotPath;    // not empty: render the window there and end
    bool printTiming = false;  // print the start-up time on stderr
    QElapsedTimer started;     // since the process started (for printTiming)
};

// Made first thing in main(), before the application, so that its clock
// measures the whole start. The program adds its own options to the parser.
// A command line that only asks for --help or --version needs no display:
// without one, the application is made offscreen so that it can answer.
struct WindowCommandLine {
    WindowCommandLine(int argc, char** argv);
    QElapsedTimer started;
    QCommandLineParser parser;
    QCommandLineOption screenshot;
    QCommandLineOption timing;
    // Once the parser has processed the arguments: --screenshot, --timing and the clock.
    void fill(WindowRunOptions& options) const;
};

// Once the window thread serves `window`: "window shown N ms after the start"
// on stderr, N counted from `started` (nothing unless `print`).
void printShownTime(QWidget* window, bool print, const QElapsedTimer& started);

// After delayMs renders `window` into `path` (PNG) and closes it; `result`
// becomes 1 when the file could not be written.
void screenshotThenClose(QWidget* window, const QString& path, int delayMs, int& result);

}  // namespace kv::qt
