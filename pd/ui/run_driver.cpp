#include "pd/ui/run_driver.h"

#include "pd/ui/downloader_dlg.h"
#include "common/qt/effect_carrier.h"
#include "pd/engine/pd_texts.h"
#include "common/serial/connection.h"

namespace kv::pd::ui {

RunDriver::RunDriver(DownloaderDlg& dlg, kv::qt::EffectCarrier& carrier, kv::serial::Connection& port,
                     kv::pd::DownloaderLink& downloader, kv::pd::ProductionLog& log)
    : carrier_(carrier), port_(port), effects_(dlg, carrier), run_(port, effects_, downloader, log) {
    // The worker's last act: the window learns the run has ended (after the
    // unlock it posted before).
    run_.setFinishedCallback([&dlg, &carrier](const kv::pd::RunReport& report) {
        carrier.post([&dlg, report] { dlg.runEnded(report); });
    });
}

RunDriver::~RunDriver() { abandon(); }

kv::pd::PdResult RunDriver::start(kv::pd::DownloadSettings& settings) { return run_.Start(settings); }

void RunDriver::abandon() {
    if (run_.Active()) {
        run_.Cancel();
        // A silent box would hold the worker in its exchange for up to three
        // reply limits: the closed port ends the exchange at once.
        port_.Close();
    }
    carrier_.close();  // a worker blocked on a message box goes on (and sees the cancel)
    run_.Stop();
}

}  // namespace kv::pd::ui
