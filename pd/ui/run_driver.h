// A download run as the window sees it: started from the start button,
// carried out by the engine's worker on its own thread, shown through the
// window's effects, ended by its worker or abandoned when the window closes.
#pragma once

#include <atomic>

class DownloaderDlg;

namespace kv::serial {
class SerialPort;
}
namespace kv::qt {
class EffectCarrier;
}

namespace kv::pd::ui {

class RunDriver {
public:
    RunDriver(DownloaderDlg& dlg, kv::qt::EffectCarrier& carrier, kv::serial::SerialPort& port);
    ~RunDriver();  // abandon()
    RunDriver(const RunDriver&) = delete;
    RunDriver& operator=(const RunDriver&) = delete;

    // The start checks, then the run (window thread). Returns at once.
    void start();
    bool active() const { return active_.load(); }
    // Ends a run without waiting for the box: releases a worker waiting on the
    // window and joins it. Safe to call twice.
    void abandon();

private:
    DownloaderDlg& dlg_;
    kv::qt::EffectCarrier& carrier_;
    kv::serial::SerialPort& port_;
    std::atomic<bool> active_{false};
};

}  // namespace kv::pd::ui
