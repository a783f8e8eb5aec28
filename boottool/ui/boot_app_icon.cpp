/*
 * Paints the tool's icon on a grid of about 32 units, with each coordinate multiplied by s so one
 * routine serves any size: pins on four sides, a rounded package, a green dot and bold "KV" text.
 */
#include "boottool/ui/boot_app_icon.h"

#include <QColor>
#include <QFont>
#include <QPainter>

namespace kv::boot::ui {

void paintAppIcon(QPainter& p, double s) {
    // Pins on all four sides.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x9A, 0xA5, 0xB1));
    // Pins start at 8, 13, 18 and 23 units. Each pass draws one pin on every side.
    for (int i = 0; i < 4; ++i) {
        const double at = (8 + i * 5) * s;
        p.drawRect(QRectF(at, 1 * s, 2 * s, 5 * s));
        p.drawRect(QRectF(at, 26 * s, 2 * s, 5 * s));
        p.drawRect(QRectF(1 * s, at, 5 * s, 2 * s));
        p.drawRect(QRectF(26 * s, at, 5 * s, 2 * s));
    }
    // The package.
    p.setBrush(QColor(0x2E, 0x5E, 0x86));
    p.drawRoundedRect(QRectF(5 * s, 5 * s, 22 * s, 22 * s), 3 * s, 3 * s);
    p.setBrush(QColor(0x7F, 0xD3, 0x8A));
    p.drawEllipse(QRectF(8 * s, 8 * s, 3 * s, 3 * s));
    QFont f("DejaVu Sans");
    f.setBold(true);
    // At small scales the font never drops below 4 pixels.
    f.setPixelSize(qMax(4, int(9 * s)));
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(5 * s, 10 * s, 22 * s, 14 * s), Qt::AlignCenter, "KV");
}

}  // namespace kv::boot::ui
