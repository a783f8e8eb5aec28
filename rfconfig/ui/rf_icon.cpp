/*
 * Paints the application icon from plain shapes on any painter, multiplying every coordinate by
 * the unit s so that one drawing serves every icon size.
 */
#include "rfconfig/ui/rf_icon.h"

#include <QColor>
#include <QPainter>
#include <QPen>

namespace kv::rf::ui {

void paintAppIcon(QPainter& p, double s) {
    // The board.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2E, 0x6B, 0x4F));
    p.drawRoundedRect(QRectF(3 * s, 15 * s, 26 * s, 14 * s), 2.5 * s, 2.5 * s);
    p.setBrush(QColor(0x1F, 0x2A, 0x33));
    p.drawRect(QRectF(8 * s, 19 * s, 9 * s, 7 * s));
    p.setBrush(QColor(0xF2, 0xC1, 0x4E));
    // Three dots, each 2 units wide, at x 20, 23 and 26 units.
    for (int i = 0; i < 3; ++i) p.drawEllipse(QRectF((20 + i * 3) * s, 21 * s, 2 * s, 2 * s));
    // The antenna and its waves.
    QPen mast(QColor(0x9A, 0xA5, 0xB1), 2 * s, Qt::SolidLine, Qt::RoundCap);
    p.setPen(mast);
    p.drawLine(QPointF(24 * s, 15 * s), QPointF(24 * s, 6 * s));
    QPen wave(QColor(0x3C, 0x78, 0xA8), 1.6 * s, Qt::SolidLine, Qt::RoundCap);
    p.setPen(wave);
    p.setBrush(Qt::NoBrush);
    for (int r = 1; r <= 2; ++r) {
        const double d = r * 4 * s;
        const QRectF arc(24 * s - d, 6 * s - d, 2 * d, 2 * d);
        // Qt arc angles are in sixteenths of a degree, so this draws 120° from 30° to 150°,
        // centred on the mast tip, with radii of 4 and then 8 units.
        p.drawArc(arc, 30 * 16, 120 * 16);
    }
}

}  // namespace kv::rf::ui
