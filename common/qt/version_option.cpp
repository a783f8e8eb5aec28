/*
 * Sets the application version from the suite's version text, which the parser's --version option
 * then prints.
 */
#include "common/qt/version_option.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include "common/base/version.h"

namespace kv::qt {

void addVersionOption(QCommandLineParser& parser) {
    QCoreApplication::setApplicationVersion(QString::fromUtf8(kv::versionText()));
    parser.addVersionOption();
}

}  // namespace kv::qt
