#include "boot_tool_app.h"

#include <QElapsedTimer>
#include <QPixmap>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "boot_tool_dlg.h"
#include "calm_style.h"
#include "ui_texts.h"

namespace {
constexpr int kToolTipDelayMs = 400;
constexpr int kScreenshotDelayMs = 300;
}  // namespace

CZEPH_BootToolApp::CZEPH_BootToolApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QString::fromUtf8(kv::boot::uitext::kAppName));
    kv::qt::applyCalmStyle(*this, kToolTipDelayMs);
}

int CZEPH_BootToolApp::InitInstance(const RunOptions& options) {
    QElapsedTimer clock = options.started;
    if (!clock.isValid()) clock.start();
    CZEPH_BootToolDlg::Options dlgOptions;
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
    if (options.printTiming) {
        QTimer::singleShot(0, dlg.get(), [&clock] {
            std::fprintf(stderr, "window shown %lld ms after the start\n", static_cast<long long>(clock.elapsed()));
        });
    }
    int result = 0;
    if (!options.screenshotPath.isEmpty()) {
        QTimer::singleShot(kScreenshotDelayMs, dlg.get(), [&] {
            const QPixmap shot = dlg->grab();
            if (!shot.save(options.screenshotPath, "PNG")) {
                std::fprintf(stderr, "cannot write %s\n", options.screenshotPath.toUtf8().constData());
                result = 1;
            }
            dlg->close();
        });
    }
    dlg->exec();
    dlg.reset();
    return result;
}
