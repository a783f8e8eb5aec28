// The engine's effects carried to the window thread: status text, enables,
// fields, progress and the page's texts go queued and in order; a message box
// waits until the window thread has shown it and the user answered it. No
// effect reads the window: what the user chose reaches the engine as values.
#pragma once

#include <functional>
#include <string>

#include "boottool/engine/debug_console.h"
#include "boottool/engine/effects.h"
#include "common/qt/effect_carrier.h"

class CZEPH_BootToolDlg;

namespace kv::boot::ui {

class QtBootEffects : public BootEffects, public DebugPageEffects {
public:
    QtBootEffects(CZEPH_BootToolDlg& dlg, kv::qt::EffectCarrier& carrier) : dlg_(dlg), carrier_(carrier) {}

    // BootEffects
    void showStatus(const std::string& statusText) override;
    void enableControl(int id, bool enabled) override;
    void messageBox(const std::string& text, BoxOwner owner, Severity severity) override;
    void setProgressRange(int low, int high) override;
    void setProgress(int position) override;
    void writeFields(const WindowFields& fields) override;
    void setPageStatus(const std::string& text) override;
    void setFocus(int id) override;

    // DebugPageEffects
    void setReplyText(const std::string& text) override;
    void setRxLengthText(const std::string& text) override;
    void setTxLengthText(const std::string& text) override;

private:
    CZEPH_BootToolDlg& dlg_;
    kv::qt::EffectCarrier& carrier_;
};

}  // namespace kv::boot::ui
