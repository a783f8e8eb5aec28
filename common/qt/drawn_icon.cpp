/*
 * Draws an icon picture into transparent pixmaps, scaled from its 32-unit square, and gathers
 * several sizes into one icon.
 */
#include "common/qt/drawn_icon.h"

#include <QPainter>

namespace kv::qt {

QPixmap drawnIconPixmap(int size, IconPicture picture) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // At 16 pixels one unit is half a pixel; at 128, four.
    picture(p, size / 32.0);
    return pm;
}

QIcon drawnIcon(IconPicture picture) {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128}) icon.addPixmap(drawnIconPixmap(size, picture));
    return icon;
}

}  // namespace kv::qt
