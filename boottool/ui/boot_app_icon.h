// The tool's icon (a chip with pins), drawn rather than shipped as a file.
#pragma once

class QPainter;

namespace kv::boot::ui {

// The picture, for kv::qt::drawnIcon / drawnIconPixmap and for the icon files
// of the package (any paint device).
void paintAppIcon(QPainter& painter, double unit);

}  // namespace kv::boot::ui
