// The RF engine's effects carried to the window thread: page changes and
// button states go queued and in order; a message box blocks its worker until
// the window thread has shown it and the user pressed OK.
#pragma once

#include <string>
#include <vector>

#include "common/qt/effect_carrier.h"
#include "rfconfig/engine/rf_effects.h"

class CKV3040Dialog;

namespace kv::rf::ui {

class QtRfEffects : public RfEffects {
public:
    QtRfEffects(CKV3040Dialog& dlg, kv::qt::EffectCarrier& carrier) : dlg_(dlg), carrier_(carrier) {}

    void messageBox(const std::string& text, const std::string& caption, kv::Severity severity) override;
    void pageStateChanged(RfBoard board, const PageSettings& state, const std::vector<int>& changed) override;
    void enableButton(int control, bool enabled) override;

private:
    CKV3040Dialog& dlg_;
    kv::qt::EffectCarrier& carrier_;
};

}  // namespace kv::rf::ui
