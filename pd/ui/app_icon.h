// The console's icon (the eight-channel box with its lamps), drawn rather than
// shipped as a file.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace kv::pd::ui {

QPixmap appIconPixmap(int size);
QIcon appIcon();

}  // namespace kv::pd::ui
