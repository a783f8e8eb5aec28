/*
 * Installs the toolkit's own translation for a locale on the application. The translator is
 * parented to the application; if no file loads or installing fails, it is deleted and false is
 * returned.
 */
#include "common/qt/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace kv::qt {

bool loadToolkitTranslations(QCoreApplication& app, const QLocale& locale) {
    auto* translator = new QTranslator(&app);
    // qtbase_zh_CN.qm, then qtbase_zh.qm, ... as the locale's languages say.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !app.installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

}  // namespace kv::qt
