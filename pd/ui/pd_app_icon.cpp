/*
 * Paints the console icon at scale s: a rounded dark-blue box and eight lamp discs in two rows of
 * four, each in its fixed lamp state's base colour.
 */
#include "pd/ui/pd_app_icon.h"

#include <QColor>
#include <QPainter>

#include "pd/ui/channel_lamp.h"

namespace kv::pd::ui {

void paintAppIcon(QPainter& p, double s) {
    // The box.
    p.setPen(QPen(QColor(0x1F, 0x3A, 0x52), 1.0 * s));
    p.setBrush(QColor(0x34, 0x5F, 0x82));
    p.drawRoundedRect(QRectF(2 * s, 5 * s, 28 * s, 22 * s), 3 * s, 3 * s);
    // Eight lamps in two rows, as the box shows its channels.
    using kv::pd::Lamp;
    const Lamp colours[8] = {Lamp::Green, Lamp::Green, Lamp::Yellow, Lamp::Green,
                             Lamp::Green, Lamp::Red,   Lamp::Green,  Lamp::Grey};
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 8; ++i) {
        // For i=3, x=(5+3·6.2)s=23.6s, so the 4.4-unit disc ends at 28s, inside the box's right
        // edge at 30s.
        const double x = (5 + (i % 4) * 6.2) * s;
        const double y = (i < 4 ? 9 : 17) * s;
        p.setBrush(lampBaseColour(colours[i]));
        p.drawEllipse(QRectF(x, y, 4.4 * s, 4.4 * s));
    }
}

}  // namespace kv::pd::ui
