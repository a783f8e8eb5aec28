// KV_PD: the production console of the eight-channel downloader box.
#include "common/qt/window_app.h"
#include "common/serial/connection.h"
#include "pd/engine/pd_items.h"
#include "pd/engine/pd_log.h"
#include "pd/ui/downloader_app.h"

int main(int argc, char** argv) {
    kv::qt::WindowCommandLine line(argc, argv);
    DownloaderApp app(argc, argv);
    QCommandLineParser& parser = line.parser;
    QCommandLineOption delay("screenshot-delay", "Wait MS milliseconds before rendering (default 300).", "MS", "300");
    QCommandLineOption port("port", "Open PORT at start (a device path or a port list entry).", "PORT");
    QCommandLineOption firmware("firmware", "Preset the download file.", "FILE");
    QCommandLineOption config("config", "Preset the configuration file.", "FILE");
    QCommandLineOption offline("offline", "Preset offline mode with the maximum burn count N.", "N");
    QCommandLineOption start("start", "Press the start button once the presets are in.");
    parser.addOptions({delay, port, firmware, config, offline, start});
    // Unknown options end the program here, so the values read below come only from the options
    // declared above.
    parser.process(app);
    DownloaderApp::RunOptions options;
    // The common window options are filled first; the fields set after this line are this
    // console's own.
    line.fill(options);
    // Without --screenshot-delay, the option's default text "300" is converted, giving 300 ms.
    options.screenshotDelayMs = parser.value(delay).toInt();
    options.port = parser.value(port);
    options.firmware = parser.value(firmware);
    options.config = parser.value(config);
    // --offline both turns offline mode on and carries N; the count is passed on as text,
    // unchecked here.
    options.offline = parser.isSet(offline);
    options.maxBurnCount = parser.value(offline);
    options.startRun = parser.isSet(start);
    // The one box this window drives: its connection, its run's record and the log.
    kv::serial::Connection connection;
    kv::pd::DownloaderLink downloader;
    kv::pd::ProductionLog log;
    // These objects live on main's stack until InitInstance returns; options hold only their
    // addresses, so the app must not keep them past that return.
    options.connection = &connection;
    options.downloader = &downloader;
    options.log = &log;
    return app.InitInstance(options);
}
