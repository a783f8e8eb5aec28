// The KV3062 icon (a radio board with its antenna), drawn rather than shipped as a file.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace kv::rf::ui {

QPixmap appIconPixmap(int size);
QIcon appIcon();

}  // namespace kv::rf::ui
