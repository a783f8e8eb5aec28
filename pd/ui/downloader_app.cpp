/*
 * Sets up the console's application and runs its main window. The constructor names the
 * application and applies the style and the toolkit translations. InitInstance builds the dialog
 * from the caller's connection, link and log, shows it, and replays the preset choices through the
 * dialog's own handlers. It then runs the dialog modally until it closes. When a screenshot path
 * is given, the run is unattended: messages and questions go to stderr and every question counts
 * as accepted.
 */
#include "pd/ui/downloader_app.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "common/qt/calm_style.h"
#include "common/qt/translations.h"
#include "common/qt/window_app.h"
#include "pd/ui/downloader_dlg.h"
#include "pd/ui/pd_ui_texts.h"

namespace ctl = kv::pd::ctl;

DownloaderApp::DownloaderApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QString::fromUtf8(kv::pd::uitext::kAppName));
    kv::qt::applyCalmStyle(*this);
    kv::qt::loadToolkitTranslations(*this);
}

namespace {

// Puts the preset choices into the window as an operator would.
void applyPresets(DownloaderDlg& dlg, const DownloaderApp::RunOptions& options) {
    if (!options.port.isEmpty()) {
        auto* list = dlg.controlAs<QComboBox>(ctl::PortList);
        int index = -1;
        for (int i = 0; i < list->count() && index < 0; ++i)
            if (list->itemText(i) == options.port || list->itemText(i).startsWith(options.port + ' ')) index = i;
        // A port that is not listed is added with a trailing " #", so it can still be selected and
        // opened.
        if (index < 0) {
            list->addItem(options.port + QStringLiteral(" #"));
            index = list->count() - 1;
        }
        list->setCurrentIndex(index);
        // Goes through the Open button's handler, so a failure shows the dialog's own message.
        dlg.OnOpenClose();
    }
    if (!options.firmware.isEmpty()) dlg.controlAs<QLineEdit>(ctl::FirmwarePath)->setText(options.firmware);
    if (!options.config.isEmpty()) dlg.controlAs<QLineEdit>(ctl::ConfigPath)->setText(options.config);
    if (options.offline) {
        dlg.controlAs<QCheckBox>(ctl::Offline)->setChecked(true);
        // setChecked emits no clicked signal, so the toggle handler is called directly; it enables
        // the burn-count edit before the preset text goes in.
        dlg.OnOfflineToggled();
        dlg.controlAs<QLineEdit>(ctl::MaxBurnCount)->setText(options.maxBurnCount);
    }
    if (options.startRun) dlg.OnStart();
}

}  // namespace

int DownloaderApp::InitInstance(const RunOptions& options) {
    QElapsedTimer clock = options.started;
    // Timing counts from the caller's clock when that clock is valid, otherwise from now.
    if (!clock.isValid()) clock.start();
    DownloaderDlg::Options dlgOptions;
    dlgOptions.port = options.connection;
    dlgOptions.downloader = options.downloader;
    dlgOptions.log = options.log;
    const bool unattended = !options.screenshotPath.isEmpty();
    if (unattended) {
        // Nobody is there to answer: messages go to stderr, questions are answered OK.
        dlgOptions.messenger = [](const QString& text, kv::Severity, QWidget*) {
            std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        };
        dlgOptions.question = [](const QString& text, QWidget*) {
            std::fprintf(stderr, "%s\n", text.toUtf8().constData());
            return true;
        };
    }
    auto dlg = std::make_unique<DownloaderDlg>(std::move(dlgOptions));
    dlg->show();
    kv::qt::printShownTime(dlg.get(), options.printTiming, clock);
    applyPresets(*dlg, options);
    int result = 0;
    // Arranged before exec so it takes effect inside the dialog's event loop; result is passed by
    // reference.
    if (unattended) kv::qt::screenshotThenClose(dlg.get(), options.screenshotPath, options.screenshotDelayMs, result);
    dlg->exec();
    // The dialog is destroyed here, so its shutdown runs while the application still exists.
    dlg.reset();
    return result;
}
