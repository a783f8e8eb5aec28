// The tools' about boxes (template 100): the drawn icon, a few lines of text
// and the default OK button (object name "1") that closes the box; fixed size,
// placed in dialog units of the dialogs' font.
#pragma once

#include <QDialog>

#include <span>

#include "common/qt/drawn_icon.h"

namespace kv::qt {

struct AboutLine {
    const char* name;  // object name of the label
    const char* text;  // UTF-8
    int x, y, w, h;    // dialog units
};

struct AboutTemplate {
    const char* caption;  // UTF-8
    int widthDu, heightDu;
    IconPicture icon;  // drawn 32 pixels wide in a 21 x 20 unit place
    int iconX, iconY;
    std::span<const AboutLine> lines;
    const char* okText;  // UTF-8
    int okX, okY;        // a 50 x 14 unit button
};

class AboutBox : public QDialog {
    Q_OBJECT
public:
    AboutBox(const AboutTemplate& box, QWidget* parent);
};

}  // namespace kv::qt
