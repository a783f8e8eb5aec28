// kv-bench-windows: the three windows, offscreen, against kv-sim children:
// how long each takes to appear, how long its main operation takes, and the
// longest time its window thread was kept from its events meanwhile (a 1 ms
// timer on the window thread; the longest gap between two of its ticks).
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "boottool/engine/boot_texts.h"
#include "boottool/image/sample_hex.h"
#include "boottool/ui/boot_tool_dlg.h"
#include "boottool/ui/page1_dlg.h"
#include "common/qt/calm_style.h"
#include "common/qt/engine_thread.h"
#include "common/qt/testing/window_thread.h"
#include "common/serial/connection.h"
#include "pd/engine/pd_log.h"
#include "pd/ui/downloader_dlg.h"
#include "rfconfig/engine/rf_engine.h"
#include "rfconfig/ui/kv3040_dialog.h"
#include "rfconfig/ui/settings_page.h"

using namespace kv::bench;

namespace {

// Set from --quick; it only lowers the number of rounds in main.
bool gQuick = false;

// One window's figures in milliseconds.
struct Figures {
    // Milliseconds from building the window until it was shown, had served its first events and,
    // when a ready test is given, met it.
    double shown = 0;
    // Milliseconds of the window's main operation, from its click until its end condition held.
    double run = 0;
    // Longest gap in milliseconds between two ticks of the window thread's 1 ms timer during the
    // operation.
    double gap = 0;
};

double msSince(Clock::time_point t0) { return seconds(Clock::now() - t0) * 1e3; }

// Serves the window thread until done() holds; dies after limitMs.
void serveUntil(const std::function<bool()>& done, int limitMs, const char* what) {
    // Same as the testing helper, but a timeout ends the program instead of returning false.
    if (!kv::qt::testing::serveUntil(done, limitMs)) die(std::string("timed out waiting for ") + what);
}

// The longest time in milliseconds the window thread was kept from its events
// until finished() holds; dies after limitMs.
double longestTickGap(const std::function<bool()>& finished, int limitMs, const char* what) {
    // Enforces limitMs: the helper stops only when its predicate holds, so the predicate also
    // reports expiry.
    QElapsedTimer clock;
    clock.start();
    bool expired = false;
    const qint64 longest = kv::qt::testing::longestTickGap([&] {
        // Expiry is checked before finished(), so the loop ends even if finished() never holds,
        // and the program then dies.
        expired = clock.elapsed() > limitMs;
        return expired || finished();
    });
    if (expired) die(std::string("timed out waiting for ") + what);
    return double(longest);
}

// Opens the window; `shownMs` is the time until it was shown and had served
// its first events (and until ready() held, when given).
template <class Window>
std::unique_ptr<Window> openWindow(typename Window::Options options, double& shownMs,
                                   const std::function<bool(Window&)>& ready = {}) {
    // t0 is taken before construction, so `shown` includes the constructor.
    const auto t0 = Clock::now();
    auto window = std::make_unique<Window>(std::move(options));
    window->show();
    // One pass of the event loop, so the first paint and queued events count toward `shown`.
    QCoreApplication::processEvents();
    if (ready) serveUntil([&] { return ready(*window); }, 20000, "the window to settle");
    shownMs = msSince(t0);
    return window;
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

void failOnBoxes(const std::vector<std::string>& boxes, const char* window) {
    if (!boxes.empty()) die(std::string(window) + " said: " + boxes.front());
}

// KV_BootTool: Auto Download of a 64 KiB image at 460800 into a chip paced at
// the line rate, as a real line would be.
Figures bootRound(const std::string& folder) {
    namespace ctl = kv::boot::ctl;
    namespace text = kv::boot::text;
    constexpr uint32_t kSize = 64 * 1024;
    const std::string hex = folder + "/big.hex";
    writeFile(hex, kv::boot::MakeSampleHex(0, kSize));
    SimChild sim({"boot", "--model", "KV47A86x", "--pace"});
    std::vector<std::string> boxes;
    CZEPH_BootToolDlg::Options o;
    // Message boxes are collected instead of shown; failOnBoxes ends the program on the first one.
    o.messenger = [&](const QString& t, kv::boot::BoxOwner, kv::Severity, QWidget*) {
        boxes.push_back(t.toStdString());
    };
    // Every file request returns the 64 KiB hex written above.
    o.fileChooser = [&](QWidget*, const QString&) { return QString::fromStdString(hex); };
    // Only the simulator is listed, so index 0 of the port list is always its port.
    o.portLister = [&] { return std::vector<std::string>{sim.port() + " #simulated boot loader"}; };
    o.workingFolder = folder;
    o.watchHotplug = false;

    Figures f;
    // Settled means the engine thread has nothing in progress; used after each step that starts
    // engine work.
    auto idle = [](CZEPH_BootToolDlg& d) { return !d.engineThread().busy(); };
    auto dlg = openWindow<CZEPH_BootToolDlg>(std::move(o), f.shown, idle);
    auto settle = [&] { serveUntil([&] { return idle(*dlg); }, 20000, "the boot engine"); };
    failOnBoxes(boxes, "KV_BootTool");

    auto status = [&] { return dlg->page1()->statusWindow()->toPlainText(); };
    // True once the status window contains the displayed form of the given text.
    auto shows = [&](const char* piece) { return status().contains(displayText(piece)); };
    dlg->controlAs<QAbstractButton>(ctl::CodeFile)->click();
    settle();
    auto* mcu = dlg->controlAs<QComboBox>(ctl::McuType);
    const int model = mcu->findText("KV47A86x");
    mcu->setCurrentIndex(model);
    // After selecting the model, the model-change handler is also called directly with the same
    // index.
    dlg->OnMcuTypeChange(model);
    settle();
    dlg->controlAs<QComboBox>(ctl::PortList)->setCurrentIndex(0);
    auto* baud = dlg->controlAs<QComboBox>(ctl::BaudRate);
    baud->setCurrentIndex(baud->findText("460800"));
    dlg->controlAs<QAbstractButton>(ctl::Open)->click();
    // The connection counts as done when the status window shows the connect-ok text, with a 20 s
    // limit.
    serveUntil([&] { return shows(text::kConnectOk); }, 20000, "the boot loader's connection");
    settle();

    const auto run = Clock::now();
    dlg->controlAs<QAbstractButton>(ctl::AutoDownload)->click();
    // The gap covers the whole download, up to the status window showing that the application
    // runs, with a 120 s limit.
    f.gap = longestTickGap([&] { return shows(text::kAppRunning); }, 120000, "the Auto Download");
    f.run = msSince(run);
    failOnBoxes(boxes, "KV_BootTool");
    dlg->close();
    return f;
}

// KV_PD: an online run of eight channels, each updating every 500 ms.
Figures pdRound(const std::string& folder) {
    namespace ctl = kv::pd::ctl;
    SimChild sim({"pd", "--channels", "ok,ok,ok,ok,ok,ok,ok,ok", "--speed", "25"});
    std::vector<std::string> boxes;
    // The file chooser hands these paths out in order: the firmware browse gets app.bin and the
    // config browse gets line.config; after that it returns an empty string.
    std::vector<QString> chosen = {QString::fromStdString(folder + "/app.bin"),
                                   QString::fromStdString(folder + "/line.config")};
    writeFile(folder + "/app.bin", std::string(20000, '\x55'));
    writeFile(folder + "/line.config", "7\r\n100000\r\n");
    kv::serial::Connection port;
    kv::pd::ProductionLog log;
    int runsEnded = 0;
    DownloaderDlg::Options o;
    o.messenger = [&](const QString& t, kv::Severity, QWidget*) { boxes.push_back(t.toStdString()); };
    // Every question is answered yes, so no prompt stops the run.
    o.question = [](const QString&, QWidget*) { return true; };
    o.fileChooser = [&](QWidget*, DownloaderOptions::ChooserKind, const QString&, const QString&) {
        if (chosen.empty()) return QString();
        const QString path = chosen.front();
        chosen.erase(chosen.begin());
        return path;
    };
    o.portLister = [&] { return std::vector<std::string>{sim.port() + " #simulated downloader box"}; };
    o.port = &port;
    o.log = &log;
    o.watchHotplug = false;
    o.onRunEnded = [&] { ++runsEnded; };

    Figures f;
    auto dlg = openWindow<DownloaderDlg>(std::move(o), f.shown);

    dlg->controlAs<QAbstractButton>(ctl::OpenPort)->click();
    // The port is checked right after the click, without serving events, so opening must finish
    // inside the click.
    if (!port.IsOpen()) die("KV_PD did not open " + sim.port());
    // Firmware is browsed before config, matching the order of `chosen`.
    dlg->controlAs<QAbstractButton>(ctl::FirmwareBrowse)->click();
    dlg->controlAs<QAbstractButton>(ctl::ConfigBrowse)->click();
    failOnBoxes(boxes, "KV_PD");

    const auto run = Clock::now();
    dlg->controlAs<QAbstractButton>(ctl::Start)->click();
    // The run ends at the first onRunEnded call, with a 60 s limit; `run` is taken right after
    // this.
    f.gap = longestTickGap([&] { return runsEnded != 0; }, 60000, "the online run");
    f.run = msSince(run);
    auto* overall = dlg->controlAs<QProgressBar>(ctl::OverallProgress);
    // The overall bar may reach 100 only after the run has ended, so this extra wait is outside
    // `run`.
    serveUntil([&] { return overall->value() == 100; }, 15000, "the overall bar at 100");
    failOnBoxes(boxes, "KV_PD");
    dlg->close();
    return f;
}

// KV3062: connect until the receiver's page is filled, against a board paced
// at 115200; the gap over 20 queries after it.
Figures rfRound() {
    SimChild sim({"rf", "--type", "receiver", "--pace"});
    std::vector<std::string> boxes;
    kv::serial::Connection port;
    CKV3040Dialog::Options o;
    o.messenger = [&](const QString& t, const QString&, kv::Severity, QWidget*) { boxes.push_back(t.toStdString()); };
    o.portLister = [&] { return std::vector<std::string>{sim.port() + " #simulated KV3040 RF board"}; };
    o.port = &port;
    o.watchHotplug = false;

    Figures f;
    auto dlg = openWindow<CKV3040Dialog>(std::move(o), f.shown);

    const auto connecting = Clock::now();
    qobject_cast<QComboBox*>(dlg->control(kv::rf::CTL_PORT_LIST))->setCurrentIndex(0);
    qobject_cast<QAbstractButton*>(dlg->control(kv::rf::CTL_CONNECT))->click();
    RfSettingsPage* page = dlg->pageOf(kv::rf::RfBoard::Receiver);
    // Connected means the receiver page is visible and the dialog is no longer busy.
    serveUntil([&] { return page->isVisible() && !dlg->busy(); }, 20000, "the receiver's page");
    f.run = msSince(connecting);
    failOnBoxes(boxes, "KV3062");

    int queries = 0;
    f.gap = longestTickGap(
        [&] {
            // At most one query is in progress: a new one starts only when the dialog is idle.
            // Calls 1 to 20 start a query and the 21st idle call ends the loop, so exactly 20 run.
            if (dlg->busy()) return false;
            if (++queries > 20) return true;
            page->OnButton(kv::rf::PageOperation::Query);
            return false;
        },
        120000, "20 queries");
    failOnBoxes(boxes, "KV3062");
    dlg->close();
    return f;
}

// The median of each figure over the rounds.
Figures medianOf(const std::vector<Figures>& rounds) {
    // Each figure gets its own median, so the three values may come from different rounds.
    std::vector<double> shown, run, gap;
    for (const Figures& f : rounds) {
        shown.push_back(f.shown);
        run.push_back(f.run);
        gap.push_back(f.gap);
    }
    return {median(shown), median(run), median(gap)};
}

void addRows(std::vector<Row>& rows, const std::string& window, const std::string& operation,
             const std::string& during, const Figures& f) {
    rows.push_back({window + ": window shown", fmt("%.0f ms", f.shown), "", "", "", -1});
    rows.push_back({window + ": " + operation, fmt("%.0f ms", f.run), "", "", "", -1});
    rows.push_back({window + ": longest window-thread gap " + during, fmt("%.0f ms", f.gap), "", "", "", -1});
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!startBench("kv-bench-windows", argc, argv, "usage: kv-bench-windows [--quick]", false, options)) return 2;
    gQuick = options.quick;
    // Offscreen unless the caller already chose a Qt platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication sees only the program name, so the benchmark's own options are not handed to
    // Qt; the count lives as long as main.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    kv::qt::applyCalmStyle(app);

    // KV_PD keeps its production log in the current folder: the run moves to
    // a scratch folder, with the simulator's path made absolute first.
    if (const char* sim = std::getenv("KV_SIM"); sim && *sim)
        ::setenv("KV_SIM", std::filesystem::absolute(sim).c_str(), 1);
    ScratchFolder folder("kv-bench-windows");
    if (::chdir(folder.path.c_str()) != 0) die("cannot enter " + folder.path);

    const int rounds = gQuick ? 1 : 3;
    std::fprintf(stderr, "kv-bench-windows: measuring (about %s)...\n", gQuick ? "10 s" : "30 s");
    std::vector<Figures> boot, pd, rf;
    // Each round runs all three windows in turn, so a change in machine load falls on each of
    // them.
    for (int r = 0; r < rounds; ++r) {
        boot.push_back(bootRound(folder.path));
        pd.push_back(pdRound(folder.path));
        rf.push_back(rfRound());
    }
    std::vector<Row> rows;
    addRows(rows, "KV_BootTool", "Auto Download of 64 KiB at 460800, paced", "during it", medianOf(boot));
    addRows(rows, "KV_PD", "online run of 8 channels", "during it", medianOf(pd));
    addRows(rows, "KV3062", "connect to page filled at 115200, paced", "over 20 queries", medianOf(rf));
    printMachine();
    printTable(rows, {64, 10, 13, 5, 6});
    return 0;
}
