/*
 * Sets up the application's look and runs the main window, optionally without an operator.
 * InitInstance gives the dialog a file chooser that answers the preset code file once, and a
 * screenshot run also gets a messenger that prints to stderr. preset then picks the port, MCU type
 * and code file through the dialog's own controls. With demoRun, chained waitFor polls press Open,
 * wait for the connection, press Auto Download, wait for its end and take the screenshot. result
 * gathers failures and becomes the exit code once exec returns.
 */
#include "boottool/ui/boot_tool_app.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

#include "boottool/engine/boot_engine.h"
#include "boottool/engine/boot_texts.h"
#include "boottool/ui/boot_tool_dlg.h"
#include "boottool/ui/boot_ui_texts.h"
#include "boottool/ui/page1_dlg.h"
#include "common/qt/calm_style.h"
#include "common/qt/file_filter.h"
#include "common/qt/translations.h"
#include "common/qt/window_app.h"

namespace {
constexpr int kToolTipDelayMs = 400;
constexpr int kScreenshotDelayMs = 300;
constexpr int kDemoPollMs = 50;
constexpr int kDemoConnectMs = 15000;  // the chip answers at once; a generous bound
constexpr int kDemoRunMs = 120000;     // an Auto Download of a sample image takes seconds

void fail(const char* what) { std::fprintf(stderr, "KV_BootTool: %s\n", what); }

// Selects the port, the MCU type and the code file as an operator would.
bool preset(CZEPH_BootToolDlg& dlg, const CZEPH_BootToolApp::RunOptions& options) {
    namespace ctl = kv::boot::ctl;
    // Entries are matched by the device name taken from each entry's text, not by the whole text.
    // The first match wins.
    if (!options.port.isEmpty()) {
        auto* ports = dlg.controlAs<QComboBox>(ctl::PortList);
        int at = -1;
        for (int i = 0; i < ports->count() && at < 0; ++i) {
            const std::string device = kv::boot::PortNameOfEntry(ports->itemText(i).toStdString());
            if (QString::fromStdString(device) == options.port) at = i;
        }
        if (at < 0) {
            fail("the port is not in the port list");
            return false;
        }
        ports->setCurrentIndex(at);
    }
    if (!options.model.isEmpty()) {
        auto* models = dlg.controlAs<QComboBox>(ctl::McuType);
        const int at = models->findText(options.model);
        if (at < 0) {
            fail("no such MCU type");
            return false;
        }
        models->setCurrentIndex(at);
        // setCurrentIndex does not emit activated, the signal the dialog listens to, so the
        // handler is called by hand to refill the baud list.
        dlg.OnMcuTypeChange(at);
    }
    // The click runs the dialog's Code File handler, whose first chooser call returns the preset
    // path.
    if (!options.codeFile.isEmpty()) dlg.controlAs<QPushButton>(ctl::CodeFile)->click();
    return true;
}

// Calls `then` once `done` holds (checked every kDemoPollMs), or `expired`
// after `limitMs`.
void waitFor(QObject* context, std::function<bool()> done, int limitMs, std::function<void()> then,
             std::function<void()> expired) {
    // The timer is parented to context, so it goes with the window if neither outcome ever comes.
    // The shared clock lets every copy of the lambda measure from this start.
    auto* timer = new QTimer(context);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, context, [=] {
        // done is checked before the limit, so a condition met at the last poll still counts as
        // success.
        if (done()) {
            timer->deleteLater();
            then();
        } else if (clock->elapsed() > limitMs) {
            timer->deleteLater();
            expired();
        }
    });
    timer->start(kDemoPollMs);
}
}  // namespace

CZEPH_BootToolApp::CZEPH_BootToolApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QString::fromUtf8(kv::boot::uitext::kAppName));
    kv::qt::applyCalmStyle(*this, kToolTipDelayMs);
    kv::qt::loadToolkitTranslations(*this);
}

int CZEPH_BootToolApp::InitInstance(const RunOptions& options) {
    // A valid start time from the options lets the shown-time report include startup before this
    // call.
    QElapsedTimer clock = options.started;
    if (!clock.isValid()) clock.start();
    CZEPH_BootToolDlg::Options dlgOptions;
    if (!options.codeFile.isEmpty()) {
        const QString code = options.codeFile;
        // The chosen flag lives inside the stored lambda and flips on the first call.
        dlgOptions.fileChooser = [code, chosen = false](QWidget* parent, const QString& filter) mutable {
            // The preset answers the first Code File; later ones ask as usual.
            if (!chosen) {
                chosen = true;
                return code;
            }
            return QFileDialog::getOpenFileName(parent, QString(), QString(), filter, nullptr,
                                                kv::qt::fileChooserOptions());
        };
    }
    if (!options.screenshotPath.isEmpty()) {
        // Nobody is there to press OK: messages go to stderr.
        dlgOptions.messenger = [](const QString& text, kv::boot::BoxOwner, kv::Severity, QWidget*) {
            std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        };
    }
    // The window object holds both 1 MiB images: it lives on the heap.
    auto dlg = std::make_unique<CZEPH_BootToolDlg>(std::move(dlgOptions));
    dlg->tabs()->setCurrentIndex(options.tab);
    dlg->show();
    kv::qt::printShownTime(dlg.get(), options.printTiming, clock);
    int result = 0;
    // A failed preset sets exit code 1. Without a screenshot path the window still runs for the
    // operator.
    if (!preset(*dlg, options)) result = 1;
    // shoot captures dlg and result by reference; both outlive every timer, because they last
    // until exec returns.
    auto shoot = [&] { kv::qt::screenshotThenClose(dlg.get(), options.screenshotPath, kScreenshotDelayMs, result); };
    if (!options.screenshotPath.isEmpty() && result != 0) {
        // A zero-delay single shot closes the window only once exec's event loop is running.
        QTimer::singleShot(0, dlg.get(), [&] { dlg->close(); });
    } else if (!options.screenshotPath.isEmpty() && options.demoRun) {
        // Open, wait for the connection, Auto Download, wait for its end.
        namespace text = kv::boot::text;
        CZEPH_BootToolDlg* d = dlg.get();
        auto status = [d] { return d->page1()->statusWindow()->toPlainText(); };
        auto shows = [status](const char* piece) { return status().contains(displayText(piece)); };
        // Closing the window ends exec, so any failure stops the run with exit code 1.
        auto failed = [&, d](const char* what) {
            fail(what);
            result = 1;
            d->close();
        };
        d->controlAs<QPushButton>(kv::boot::ctl::Open)->click();
        // Connected, or Open is back after a failed connection.
        auto openAgain = [d] { return !d->portTaskPending() && d->control(kv::boot::ctl::Open)->isEnabled(); };
        // The first wait ends on success or on a finished failed attempt; the callback tells the
        // two apart by the status text.
        waitFor(
            d, [shows, openAgain] { return shows(text::kConnectOk) || openAgain(); }, kDemoConnectMs,
            [&, d, shows] {
                if (!shows(text::kConnectOk)) {
                    failed("no connection to the chip");
                    return;
                }
                // The connection's last effects reach the window before Auto Download is pressed.
                waitFor(
                    d, [d] { return !d->portTaskPending() && d->control(kv::boot::ctl::AutoDownload)->isEnabled(); },
                    kDemoConnectMs,
                    [&, d, shows] {
                        d->controlAs<QPushButton>(kv::boot::ctl::AutoDownload)->click();
                        // Only the end of the port task is awaited; the status text then shows
                        // whether the application was started.
                        waitFor(
                            d, [d] { return !d->portTaskPending(); }, kDemoRunMs,
                            [&, shows] {
                                if (!shows(text::kAppRunning)) {
                                    fail("the Auto Download did not start the application");
                                    result = 1;
                                }
                                shoot();
                            },
                            [&] { failed("the Auto Download did not end"); });
                    },
                    [&] { failed("Auto Download was not enabled after the connection"); });
            },
            [&] { failed("no connection to the chip"); });
    } else if (!options.screenshotPath.isEmpty()) {
        shoot();
    }
    dlg->exec();
    // Destroying the window here, before returning, shuts down its worker threads.
    dlg.reset();
    return result;
}
