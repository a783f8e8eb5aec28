// The tool's icon (a chip with pins), drawn rather than shipped as a file.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace kv::boot::ui {

QPixmap appIconPixmap(int size);
QIcon appIcon();

}  // namespace kv::boot::ui
