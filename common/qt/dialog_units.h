// Dialog units of the window templates, turned into pixels the way the
// templates' own system does: a horizontal unit is a quarter of the font's
// average character width, a vertical unit an eighth of its height. The
// layout therefore grows with the font and the texts keep fitting.
#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QRect>

namespace kv::qt {

struct DialogUnits {
    double x = 1.75;  // pixels per horizontal dialog unit
    double y = 1.75;  // pixels per vertical dialog unit

    static DialogUnits of(const QFont& font) {
        const QFontMetricsF fm(font);
        const double average =
            fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0;
        return DialogUnits{average / 4.0, fm.height() / 8.0};
    }
    QRect rect(int dx, int dy, int dw, int dh) const {
        const int left = int(dx * x + 0.5);
        const int top = int(dy * y + 0.5);
        return QRect(left, top, int((dx + dw) * x + 0.5) - left, int((dy + dh) * y + 0.5) - top);
    }
    QSize size(int dw, int dh) const { return rect(0, 0, dw, dh).size(); }
};

// The font of the tools' dialogs (the templates name "Microsoft Sans Serif";
// where it is missing a sans-serif of the system stands in).
inline QFont dialogFont() {
    QFont f(QStringLiteral("Microsoft Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(12);
    return f;
}

}  // namespace kv::qt
