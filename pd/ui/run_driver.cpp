#include "run_driver.h"

#include "downloader_dlg.h"
#include "effect_carrier.h"

namespace kv::pd::ui {

RunDriver::RunDriver(DownloaderDlg& dlg, kv::qt::EffectCarrier& carrier, kv::serial::SerialPort& port)
    : dlg_(dlg), carrier_(carrier), port_(port) {}

RunDriver::~RunDriver() { abandon(); }

void RunDriver::start() {}

void RunDriver::abandon() {}

}  // namespace kv::pd::ui
