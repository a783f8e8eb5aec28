// The console's icon (the eight-channel box with its lamps), drawn rather than
// shipped as a file.
#pragma once

#include <QIcon>
#include <QPixmap>

class QPainter;

namespace kv::pd::ui {

QPixmap appIconPixmap(int size);
QIcon appIcon();
// The picture itself, for the icon files of the package (any paint device).
void paintAppIcon(QPainter& painter, double unit);

}  // namespace kv::pd::ui
