// The console's icon (the eight-channel box with its lamps), drawn rather than
// shipped as a file.
#pragma once

class QPainter;

namespace kv::pd::ui {

// The picture, for kv::qt::drawnIcon / drawnIconPixmap and for the icon files
// of the package (any paint device).
void paintAppIcon(QPainter& painter, double unit);

}  // namespace kv::pd::ui
