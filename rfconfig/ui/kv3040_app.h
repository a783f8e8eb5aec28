// The KV3062 application: the look, the main window's run, --screenshot.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QString>

namespace kv::serial {
class Connection;
}

class CKV3040App : public QApplication {
    Q_OBJECT
public:
    CKV3040App(int& argc, char** argv);

    struct RunOptions {
        QString screenshotPath;  // not empty: render the window there and end
        QString page;            // "receiver" or "transmitter": connect first and show that page filled
        QString port;            // selected in the port list at start (default: the list's first entry)
        bool printTiming = false;  // print the start-up time on stderr
        QElapsedTimer started;     // since the process started (for printTiming)
        kv::serial::Connection* connection = nullptr;  // the board's connection (main's)
    };
    // Creates the main window and runs it until it closes. Returns the exit code.
    int InitInstance(const RunOptions& options);
};
