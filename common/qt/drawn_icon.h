// The windows' icons are drawn rather than shipped as files: each tool gives
// its picture as a painter on a 32-unit square; this makes the pixmaps and the
// icon of every size the desktop asks for.
#pragma once

#include <QIcon>
#include <QPixmap>

class QPainter;

namespace kv::qt {

// Paints the picture; one unit of the 32-unit square is `unit` pixels.
using IconPicture = void (*)(QPainter& painter, double unit);

// A transparent, antialiased `size` x `size` pixmap with the picture on it.
QPixmap drawnIconPixmap(int size, IconPicture picture);
// The picture at 16, 24, 32, 48, 64 and 128 pixels.
QIcon drawnIcon(IconPicture picture);

}  // namespace kv::qt
