// The KV3062 application: the look, the main window's run, --screenshot.
#pragma once

#include <QApplication>
#include <QString>

#include "common/qt/window_app.h"

namespace kv::serial {
class Connection;
}

class CKV3040App : public QApplication {
    Q_OBJECT
public:
    CKV3040App(int& argc, char** argv);

    struct RunOptions : kv::qt::WindowRunOptions {
        QString page;            // "receiver" or "transmitter": connect first and show that page filled
        QString port;            // selected in the port list at start (default: the list's first entry)
        kv::serial::Connection* connection = nullptr;  // the board's connection (main's)
    };
    // Creates the main window and runs it until it closes. Returns the exit code.
    int InitInstance(const RunOptions& options);
};
