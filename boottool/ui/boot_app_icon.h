// The tool's icon (a chip with pins), drawn rather than shipped as a file.
#pragma once

#include <QIcon>
#include <QPixmap>

class QPainter;

namespace kv::boot::ui {

QPixmap appIconPixmap(int size);
QIcon appIcon();
// The picture itself, for the icon files of the package (any paint device).
void paintAppIcon(QPainter& painter, double unit);

}  // namespace kv::boot::ui
