// The look the suite's windows share: the Fusion style with a calm, light palette.
#pragma once

#include <QString>

class QApplication;

namespace kv::qt {
// toolTipDelayMs >= 0: tips appear after that many milliseconds.
void applyCalmStyle(QApplication& app, int toolTipDelayMs = -1);

// The style sheet of a dialog whose group boxes look as the dialog templates
// draw them: a thin frame with the title sitting on its top line.
QString templateGroupBoxStyleSheet();
}
