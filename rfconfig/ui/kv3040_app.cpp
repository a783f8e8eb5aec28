/*
 * Sets up the application's style and translations, then runs the main window from the parsed
 * options. InitInstance preselects a requested port in the list. In screenshot runs it sends
 * messages to stderr and either grabs the window at once or first connects and polls until the
 * requested board's page is filled. It blocks in the dialog's exec loop and returns the exit code,
 * which is 0 unless the screenshot path set it.
 */
#include "rfconfig/ui/kv3040_app.h"

#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "common/port/port_entry.h"
#include "common/qt/calm_style.h"
#include "common/qt/translations.h"
#include "common/qt/window_app.h"
#include "rfconfig/engine/rf_engine.h"
#include "rfconfig/ui/kv3040_dialog.h"
#include "rfconfig/ui/settings_page.h"

namespace {
constexpr int kScreenshotDelayMs = 300;
constexpr int kPageWaitMs = 15000;  // connect and query: three attempts of 3 s each, with room
constexpr int kPollMs = 20;

void say(const QString& text) { std::fprintf(stderr, "%s\n", text.toUtf8().constData()); }
}  // namespace

CKV3040App::CKV3040App(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("KV3062"));
    kv::qt::applyCalmStyle(*this);
    kv::qt::loadToolkitTranslations(*this);
}

int CKV3040App::InitInstance(const RunOptions& options) {
    // A valid start time from the caller keeps timing measured from process start; otherwise
    // timing starts here.
    QElapsedTimer clock = options.started;
    if (!clock.isValid()) clock.start();
    const bool shot = !options.screenshotPath.isEmpty();
    CKV3040Dialog::Options dlgOptions;
    dlgOptions.port = options.connection;
    if (shot) {
        // Nobody is there to press OK: messages go to stderr.
        dlgOptions.messenger = [](const QString& text, const QString&, kv::Severity, QWidget*) { say(text); };
        dlgOptions.watchHotplug = false;
    }
    CKV3040Dialog dlg(std::move(dlgOptions));
    if (!options.port.isEmpty()) {
        auto* list = qobject_cast<QComboBox*>(dlg.control(kv::rf::CTL_PORT_LIST));
        // Clearing the selection first lets the loop detect a miss: when no entry's port name
        // equals the requested path, the index stays -1, and the path is appended as a new entry
        // and selected.
        list->setCurrentIndex(-1);
        for (int i = 0; i < list->count(); ++i)
            if (QString::fromStdString(kv::port::PortNameOfEntry(list->itemText(i).toStdString())) == options.port)
                list->setCurrentIndex(i);
        if (list->currentIndex() < 0) {
            list->addItem(QString::fromStdString(kv::port::EntryForDevice(options.port.toStdString())));
            list->setCurrentIndex(list->count() - 1);
        }
    }
    dlg.show();
    kv::qt::printShownTime(&dlg, options.printTiming, clock);
    int result = 0;
    if (shot) {
        auto grab = [&] { kv::qt::screenshotThenClose(&dlg, options.screenshotPath, kScreenshotDelayMs, result); };
        if (options.page.isEmpty()) {
            grab();
        } else {
            const kv::rf::RfBoard board =
                options.page == QLatin1String("transmitter") ? kv::rf::RfBoard::Transmitter : kv::rf::RfBoard::Receiver;
            // With zero delay the connect runs from the event loop once exec below has started it,
            // not before the dialog runs.
            QTimer::singleShot(0, &dlg, [&dlg] { dlg.OnConnect(); });
            // Shot once the page is shown and its query has ended.
            auto* poll = new QTimer(&dlg);
            QElapsedTimer waited;
            waited.start();
            // Every 20 ms, the shot is taken once the board's page is visible and neither the
            // probe nor a page operation runs. The run gives up with exit code 1 after 15 s, or
            // when nothing runs, this page is hidden and Connect is enabled again, meaning the
            // probe ended without showing this page (another board or a failure).
            QObject::connect(poll, &QTimer::timeout, &dlg, [&, poll, board] {
                RfSettingsPage* page = dlg.pageOf(board);
                if (page->isVisible() && !dlg.busy()) {
                    poll->stop();
                    grab();
                } else if (waited.elapsed() > kPageWaitMs ||
                           (!dlg.busy() && !page->isVisible() && dlg.control(kv::rf::CTL_CONNECT)->isEnabled())) {
                    poll->stop();
                    say(QStringLiteral("no ") + options.page + QStringLiteral(" page to show"));
                    result = 1;
                    dlg.close();
                }
            });
            poll->start(kPollMs);
        }
    }
    // Returns when the screenshot helper, the poll or the user closes the window.
    dlg.exec();
    return result;
}
