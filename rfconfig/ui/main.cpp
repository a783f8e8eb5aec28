// KV3062: reads and writes the settings of a KV3040 RF transmitter or receiver board.
#include <cstdio>

#include "common/qt/window_app.h"
#include "common/serial/connection.h"
#include "rfconfig/ui/kv3040_app.h"

// Parses the extra options, rejects bad combinations with exit code 2, then runs the window on a
// connection owned here.
int main(int argc, char** argv) {
    kv::qt::WindowCommandLine line(argc, argv);
    CKV3040App app(argc, argv);
    QCommandLineParser& parser = line.parser;
    QCommandLineOption page("page", "With --screenshot: connect first and show the PAGE (receiver or transmitter).",
                            "PAGE");
    QCommandLineOption port("port", "Select PORT in the port list at start (a device path).", "PORT");
    parser.addOptions({page, port});
    parser.process(app);
    CKV3040App::RunOptions options;
    line.fill(options);
    options.page = parser.value(page);
    options.port = parser.value(port);
    // --page accepts only receiver or transmitter, and only together with --screenshot, since
    // InitInstance uses the page only in screenshot runs.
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
    // The window uses this connection instead of making its own; it outlives the window because
    // InitInstance returns before main ends.
    options.connection = &connection;
    return app.InitInstance(options);
}
