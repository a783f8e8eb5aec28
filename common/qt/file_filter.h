// File-chooser filters written the way the tools' texts give them
// ("description|patterns|description|patterns|", patterns separated by ";")
// turned into the toolkit's form ("description (patterns);;..."). "*.*" means
// every file, so it becomes "*" (names without a dot included).
#pragma once

#include <QString>

namespace kv::qt {

QString fileFilterFromPairs(const QString& pairs);

}  // namespace kv::qt
