// The look the suite's windows share: the Fusion style with a calm, light palette.
#pragma once

class QApplication;

namespace kv::qt {
// toolTipDelayMs >= 0: tips appear after that many milliseconds.
void applyCalmStyle(QApplication& app, int toolTipDelayMs = -1);
}
