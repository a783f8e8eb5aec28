// KV_BootTool: downloads firmware into a KV microcontroller through its UART
// boot loader.
#include <cstdio>

#include "boottool/ui/boot_tool_app.h"
#include "common/qt/window_app.h"

// Reads the tool's own command-line options on top of the shared window options, checks that they
// fit together and hands them to the application, whose InitInstance result becomes the exit
// status.
int main(int argc, char** argv) {
    kv::qt::WindowCommandLine line(argc, argv);
    CZEPH_BootToolApp app(argc, argv);
    QCommandLineParser& parser = line.parser;
    QCommandLineOption tab("tab", "Show page INDEX first (0 status, 1 debug).", "INDEX", "0");
    QCommandLineOption port("port", "Select PORT in Port Number (the device, e.g. /dev/ttyUSB0).", "PORT");
    QCommandLineOption model("model", "Choose MODEL as MCU Type.", "MODEL");
    QCommandLineOption code("code", "Load FILE as the code file (the first Code File answers it).", "FILE");
    QCommandLineOption demoRun("demo-run",
                               "With --screenshot: press Open, then Auto Download; the picture shows the run's end "
                               "(exit 1 when it failed).");
    parser.addOptions({tab, port, model, code, demoRun});
    parser.process(app);
    // The check runs after process(), so help and unknown options are handled first. A demo run
    // without a screenshot, port, model or code file stops here with exit code 2 before any window
    // is made.
    if (parser.isSet(demoRun) && (!parser.isSet(line.screenshot) || !parser.isSet(port) || !parser.isSet(model) ||
                                  !parser.isSet(code))) {
        std::fprintf(stderr, "KV_BootTool: --demo-run needs --screenshot, --port, --model and --code\n");
        return 2;
    }
    CZEPH_BootToolApp::RunOptions options;
    line.fill(options);
    // Any value other than 1 shows page 0, including text that toInt() cannot read (it gives 0):
    // "--tab 2" and "--tab x" both open the status page.
    options.tab = parser.value(tab).toInt() == 1 ? 1 : 0;
    options.port = parser.value(port);
    options.model = parser.value(model);
    options.codeFile = parser.value(code);
    options.demoRun = parser.isSet(demoRun);
    return app.InitInstance(options);
}
