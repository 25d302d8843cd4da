/*
 * Judges names and paths by their text alone, without touching the disk: a path is safe when each
 * segment is, and savable when its last segment is also no reserved name.
 */
#include "collection/save_names.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace collection {

bool isSafePathSegment(const QString& segment) {
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..")) {
        return false;
    }
    return std::none_of(segment.begin(), segment.end(), [](QChar c) {
        return c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20 ||
               c.unicode() == 0x7f;
    });
}

bool isSafeRelativePath(const QString& path) {
    // The split keeps empty parts, so "/a", "a//b", "a/" and "" fail on an empty segment.
    const QStringList segments = path.split(QLatin1Char('/'));
    return std::all_of(segments.begin(), segments.end(), isSafePathSegment);
}

bool isTemporaryFileName(const QString& name) {
    static const QRegularExpression kTemporary(QStringLiteral("^\\..+\\.[0-9a-z]{1,7}\\.part$"));
    return kTemporary.match(name).hasMatch();
}

bool isReservedFileName(const QString& name) {
    return name.compare(QLatin1String(kChecksumsName), Qt::CaseInsensitive) == 0 ||
           isTemporaryFileName(name);
}

bool isSavablePath(const QString& path) {
    // Only the last part is held against the reserved names; a folder may bear one.
    return isSafeRelativePath(path) && !isReservedFileName(path.section(QLatin1Char('/'), -1));
}

} // namespace collection
