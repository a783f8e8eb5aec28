// KV_BootTool: downloads firmware into a KV microcontroller through its UART
// boot loader.
#include <QCommandLineParser>
#include <QElapsedTimer>

#include <cstdio>

#include "boot_tool_app.h"

int main(int argc, char** argv) {
    QElapsedTimer started;
    started.start();
    CZEPH_BootToolApp app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption screenshot("screenshot", "Render the window to FILE (PNG) after start-up and end.", "FILE");
    QCommandLineOption timing("timing", "Print the start-up time on stderr.");
    QCommandLineOption tab("tab", "Show page INDEX first (0 status, 1 debug).", "INDEX", "0");
    parser.addOption(screenshot);
    parser.addOption(tab);
    parser.addOption(timing);
    parser.process(app);
    CZEPH_BootToolApp::RunOptions options;
    options.screenshotPath = parser.value(screenshot);
    options.printTiming = parser.isSet(timing);
    options.started = started;
    options.tab = parser.value(tab).toInt() == 1 ? 1 : 0;
    return app.InitInstance(options);
}
