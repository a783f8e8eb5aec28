// KV3062: reads and writes the settings of a KV3040 RF transmitter or receiver board.
#include <QCommandLineParser>
#include <QElapsedTimer>

#include <cstdio>

#include "connection.h"
#include "kv3040_app.h"
#include "version_option.h"

int main(int argc, char** argv) {
    QElapsedTimer started;
    started.start();
    CKV3040App app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    kv::qt::addVersionOption(parser);
    QCommandLineOption screenshot("screenshot", "Render the window to FILE (PNG) after start-up and end.", "FILE");
    QCommandLineOption page("page", "With --screenshot: connect first and show the PAGE (receiver or transmitter).",
                            "PAGE");
    QCommandLineOption port("port", "Select PORT in the port list at start (a device path).", "PORT");
    QCommandLineOption timing("timing", "Print the start-up time on stderr.");
    parser.addOption(screenshot);
    parser.addOption(page);
    parser.addOption(port);
    parser.addOption(timing);
    parser.process(app);
    CKV3040App::RunOptions options;
    options.screenshotPath = parser.value(screenshot);
    options.page = parser.value(page);
    options.port = parser.value(port);
    options.printTiming = parser.isSet(timing);
    options.started = started;
    if (!options.page.isEmpty() && options.page != QLatin1String("receiver") &&
        options.page != QLatin1String("transmitter")) {
        std::fprintf(stderr, "--page takes receiver or transmitter\n");
        return 2;
    }
    if (!options.page.isEmpty() && options.screenshotPath.isEmpty()) {
        std::fprintf(stderr, "--page goes with --screenshot\n");
        return 2;
    }
    // The one board this window drives.
    kv::serial::Connection connection;
    options.connection = &connection;
    return app.InitInstance(options);
}
