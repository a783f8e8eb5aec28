// How the RF engine reaches the outside world. The engine never prints and
// never touches a toolkit; the window, the command line and the test recorder
// implement this interface. Calls come from worker threads.
#pragma once

#include <string>
#include <vector>

#include "common/base/severity.h"
#include "rfconfig/engine/rf_pages.h"

namespace kv::rf {

class RfEffects {
public:
    virtual ~RfEffects() = default;

    // A modal message box with one OK button: caption CAPTION_MAIN for the
    // main dialog, CAPTION_PAGE for the settings pages. Blocks the calling
    // worker until the user acknowledged it.
    virtual void messageBox(const std::string& text, const std::string& caption, kv::Severity severity) = 0;

    // A reply set controls of a page: `changed` lists them item by item in
    // reply order (a control set twice appears twice), `state` is the whole
    // page after the reply. Called once per reply that set something, in the
    // order the exchanges happened. The window shows the changed controls and
    // applies the visibility and enabling rules to `state`.
    virtual void pageStateChanged(RfBoard board, const PageSettings& state, const std::vector<int>& changed) = 0;

    // A page button disabled while its operation runs and enabled after.
    virtual void enableButton(int control, bool enabled) = 0;
};

}  // namespace kv::rf
