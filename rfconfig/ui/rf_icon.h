// The KV3062 icon (a radio board with its antenna), drawn rather than shipped as a file.
#pragma once

class QPainter;

namespace kv::rf::ui {

// The picture, for kv::qt::drawnIcon / drawnIconPixmap and for the icon files
// of the package (any paint device).
void paintAppIcon(QPainter& painter, double unit);

}  // namespace kv::rf::ui
