// A download run as the window holds it: the engine's run (worker and progress
// mirror) on the window's port, shown through the window's effects, ended by
// its worker or abandoned when the window closes.
#pragma once

#include "pd/engine/pd_result.h"
#include "pd/engine/pd_run.h"
#include "pd/ui/qt_pd_effects.h"

class DownloaderDlg;

namespace kv::serial {
class Connection;
}
namespace kv::qt {
class EffectCarrier;
}

namespace kv::pd::ui {

class RunDriver {
public:
    RunDriver(DownloaderDlg& dlg, kv::qt::EffectCarrier& carrier, kv::serial::Connection& port,
              kv::pd::DownloaderLink& downloader, kv::pd::ProductionLog& log);
    ~RunDriver();  // abandon()
    RunDriver(const RunDriver&) = delete;
    RunDriver& operator=(const RunDriver&) = delete;

    // The start checks, the log file, then the run (window thread). Returns
    // at once; a failure (nothing started) is for the window to show. An
    // empty settings.logFile comes back as the default file's path.
    kv::pd::PdResult start(kv::pd::DownloadSettings& settings);
    bool active() const { return run_.Active(); }
    // Asks an active run to end as cancelled; returns at once. The port stays
    // open; the worker ends at its next step and the window hears of it as of
    // any other end.
    void cancel() { run_.Cancel(); }
    // Ends a run without waiting for the box (the window is going away): asks
    // it to end, closes the port so that an exchange in progress ends at once,
    // releases a worker waiting on the window, joins both threads. Safe to
    // call twice.
    void abandon();

private:
    kv::qt::EffectCarrier& carrier_;
    kv::serial::Connection& port_;
    QtPdEffects effects_;
    kv::pd::DownloadRun run_;
};

}  // namespace kv::pd::ui
