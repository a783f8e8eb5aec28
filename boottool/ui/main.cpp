// KV_BootTool: downloads firmware into a KV microcontroller through its UART
// boot loader.
#include <QCommandLineParser>

#include <cstdio>

#include "boot_tool_app.h"

int main(int argc, char** argv) {
    CZEPH_BootToolApp app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption screenshot("screenshot", "Render the window to FILE (PNG) after start-up and end.", "FILE");
    QCommandLineOption timing("timing", "Print the start-up time on stderr.");
    parser.addOption(screenshot);
    parser.addOption(timing);
    parser.process(app);
    CZEPH_BootToolApp::RunOptions options;
    options.screenshotPath = parser.value(screenshot);
    options.printTiming = parser.isSet(timing);
    return app.InitInstance(options);
}
