// File-chooser filters written the way the tools' texts give them
// ("description|patterns|description|patterns|", patterns separated by ";")
// turned into the toolkit's form ("description (patterns);;..."). "*.*" means
// every file, so it becomes "*" (names without a dot included).
#pragma once

#include <QFileDialog>
#include <QString>

namespace kv::qt {

QString fileFilterFromPairs(const QString& pairs);

// The choosers show each filter's description alone ("(*.hex; *.bin)",
// "All File"): the tools' descriptions often name their patterns already, and
// the patterns the toolkit needs would follow them a second time.
inline QFileDialog::Options fileChooserOptions() { return QFileDialog::HideNameFilterDetails; }

}  // namespace kv::qt
