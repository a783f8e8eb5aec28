/*
 * Paints channel lamps. One painter routine draws a rimmed, shaded round lamp from a colour's base
 * tint, and both the widget's repaint and the static pixmap maker use it. The widget keeps only
 * its colour, and setColour is the one way to change its look; mouse events pass through it to
 * whatever lies beneath.
 */
#include "pd/ui/channel_lamp.h"

#include <QPainter>
#include <QPixmap>
#include <QRadialGradient>

namespace kv::pd::ui {

using kv::pd::Lamp;

namespace {

void paintLamp(QPainter& p, const QRectF& r, Lamp colour) {
    p.setRenderHint(QPainter::Antialiasing);
    const QColor base = lampBaseColour(colour);
    // A rim, then the glass lit from the upper left.
    p.setPen(QPen(base.darker(170), 1.0));
    // The highlight centre sits 35% across and 30% down, with a radius of 0.75 of the width; on a
    // 24 px lamp that is (8.4, 7.2) with radius 18, so the lower right fades to the darkened base.
    QRadialGradient glass(r.left() + r.width() * 0.35, r.top() + r.height() * 0.3, r.width() * 0.75);
    glass.setColorAt(0.0, base.lighter(175));
    glass.setColorAt(0.45, base);
    glass.setColorAt(1.0, base.darker(140));
    p.setBrush(glass);
    // Inset by half a pixel so the 1-pixel rim falls wholly inside the rectangle instead of being
    // cut at its edges.
    p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace

QColor lampBaseColour(Lamp colour) {
    switch (colour) {
        case Lamp::Green:
            return QColor(0x2E, 0xB8, 0x3C);
        case Lamp::Red:
            return QColor(0xE0, 0x2A, 0x22);
        case Lamp::Yellow:
            return QColor(0xF2, 0xC2, 0x0F);
        case Lamp::Grey:
            // Grey, and any value not listed above, gets the neutral grey below.
            break;
    }
    return QColor(0x9C, 0xA1, 0xA6);
}

ChannelLamp::ChannelLamp(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setMinimumSize(kDiameterPx, kDiameterPx);
}

void ChannelLamp::setColour(Lamp colour) {
    // Repaints only on a real change; update() schedules the repaint rather than painting at once.
    if (colour == colour_) return;
    colour_ = colour;
    update();
}

QPixmap ChannelLamp::pixmap(Lamp colour) {
    QPixmap pm(kDiameterPx, kDiameterPx);
    // Cleared to transparent first, so the corners outside the ellipse stay see-through.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paintLamp(p, QRectF(0, 0, kDiameterPx, kDiameterPx), colour);
    return pm;
}

void ChannelLamp::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The control may be larger than the lamp, so the lamp is centred: a 30 x 24 control puts it
    // at x = 3, y = 0.
    const QRectF lamp((width() - kDiameterPx) / 2.0, (height() - kDiameterPx) / 2.0, kDiameterPx, kDiameterPx);
    paintLamp(p, lamp, colour_);
}

}  // namespace kv::pd::ui
