/*
 * Turns a "|"-separated description and pattern list into the toolkit's ";;"-joined filter string.
 */
#include "common/qt/file_filter.h"

#include <QStringList>

namespace kv::qt {

QString fileFilterFromPairs(const QString& pairs) {
    const QStringList parts = pairs.split(QLatin1Char('|'));
    QStringList filters;
    // A description without patterns is dropped: "Hex|*.hex|All|*.*|" splits into five parts and
    // gives "Hex (*.hex);;All (*)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts[i].trimmed();
        if (description.isEmpty()) break;  // "||" ends the list
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString pattern = p.trimmed();
            patterns << (pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern);
        }
        filters << description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return filters.join(QStringLiteral(";;"));
}

}  // namespace kv::qt
