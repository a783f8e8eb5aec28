// The KV3062 icon (a radio board with its antenna), drawn rather than shipped as a file.
#pragma once

#include <QIcon>
#include <QPixmap>

class QPainter;

namespace kv::rf::ui {

QPixmap appIconPixmap(int size);
QIcon appIcon();
// The picture itself, for the icon files of the package (any paint device).
void paintAppIcon(QPainter& painter, double unit);

}  // namespace kv::rf::ui
