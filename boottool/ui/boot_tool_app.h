// The boot tool's application: the look, the main window's run.
#pragma once

#include <QApplication>
#include <QString>

#include "common/qt/window_app.h"

class CZEPH_BootToolApp : public QApplication {
    Q_OBJECT
public:
    CZEPH_BootToolApp(int& argc, char** argv);

    struct RunOptions : kv::qt::WindowRunOptions {
        int tab = 0;               // the page shown at start (0 status, 1 debug)
        // The window preset as an operator would leave it: the port selected
        // (it must be in the port list), the MCU type chosen, the code file
        // loaded. Empty: left alone.
        QString port;
        QString model;
        QString codeFile;
        // With screenshotPath: press Open, then Auto Download once connected;
        // the picture is taken when the run has ended (exit 1 when it failed).
        bool demoRun = false;
    };
    // Creates the main window, runs it until it closes. Returns the exit code.
    int InitInstance(const RunOptions& options);
};
