// The production console's application: the look, and the main window's run.
#pragma once

#include <QApplication>
#include <QString>

#include "common/qt/window_app.h"

namespace kv::serial {
class Connection;
}
namespace kv::pd {
struct DownloaderLink;
class ProductionLog;
}  // namespace kv::pd

class DownloaderApp : public QApplication {
    Q_OBJECT
public:
    DownloaderApp(int& argc, char** argv);

    struct RunOptions : kv::qt::WindowRunOptions {
        int screenshotDelayMs = 300;
        // Preset choices (demonstrations and pictures): the port entry or
        // device to open, the files, and whether to press start at once.
        QString port;
        QString firmware;
        QString config;
        bool offline = false;
        QString maxBurnCount;
        bool startRun = false;
        // The box's connection, the run's record and the production log (main's).
        kv::serial::Connection* connection = nullptr;
        kv::pd::DownloaderLink* downloader = nullptr;
        kv::pd::ProductionLog* log = nullptr;
    };
    // Creates the main window and runs it until it closes. Returns the exit code.
    int InitInstance(const RunOptions& options);
};
