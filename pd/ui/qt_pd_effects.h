// The run's effects carried to the window thread: channel rows, the overall
// bar, the lock and the check value go queued and in order; a message box
// waits until the window thread has shown it and the operator pressed OK.
#pragma once

#include <string>

#include "common/qt/effect_carrier.h"
#include "pd/engine/pd_effects.h"

class DownloaderDlg;

namespace kv::pd::ui {

class QtPdEffects : public kv::pd::PdEffects {
public:
    QtPdEffects(DownloaderDlg& dlg, kv::qt::EffectCarrier& carrier) : dlg_(dlg), carrier_(carrier) {}

    void messageBox(const std::string& text, kv::Severity severity) override;
    void showChannel(int channel, const kv::pd::ChannelDisplay& display) override;
    void setOverallProgress(int position) override;
    void lockDialog(bool locked) override;
    void setCheckValueText(const std::string& text) override;

private:
    DownloaderDlg& dlg_;
    kv::qt::EffectCarrier& carrier_;
};

}  // namespace kv::pd::ui
