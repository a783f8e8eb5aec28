// The toolkit's own texts (file choosers, OK/Cancel, the standard buttons) in
// the user's language, from the toolkit's installed translations. The tools'
// own texts are not touched.
#pragma once

#include <QLocale>

class QCoreApplication;

namespace kv::qt {

// Installs the toolkit's translation for `locale` on the application; false
// when none is installed for it (the toolkit's English texts stay).
bool loadToolkitTranslations(QCoreApplication& app, const QLocale& locale = QLocale());

}  // namespace kv::qt
