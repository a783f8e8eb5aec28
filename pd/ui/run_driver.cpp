#include "run_driver.h"

#include "downloader_dlg.h"
#include "effect_carrier.h"

namespace kv::pd::ui {

RunDriver::RunDriver(DownloaderDlg& dlg, kv::qt::EffectCarrier& carrier, kv::serial::ItemLink& link,
                     kv::pd::ProductionLog& log)
    : carrier_(carrier),
      effects_(dlg, carrier),
      run_(link, effects_, kv::pd::DownloaderLink::Instance(), log) {
    // The worker's last act: the window learns the run has ended (after the
    // unlock it posted before).
    run_.setFinishedCallback([&dlg, &carrier](const kv::pd::RunReport&) { carrier.post([&dlg] { dlg.runEnded(); }); });
}

RunDriver::~RunDriver() { abandon(); }

kv::pd::PdResult RunDriver::start(kv::pd::DownloadSettings& settings) { return run_.Start(settings); }

void RunDriver::abandon() {
    run_.Cancel();
    carrier_.close();  // a worker blocked on a message box goes on (and sees the cancel)
    run_.Stop();
}

}  // namespace kv::pd::ui
