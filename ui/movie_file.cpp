/*
 * Decides from the file system and the first bytes of a file whether it can be played as a Flash
 * movie, and builds the message for one that cannot.
 */
#include "ui/movie_file.h"

#include "swf/signature.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ui {

std::optional<QString> movieFileProblem(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        return QStringLiteral("there is no such file.");
    }
    // Tested before opening, so that a folder gets its own cause.
    if (info.isDir()) {
        return QStringLiteral("it is a folder, not a movie file.");
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("it cannot be read (%1).").arg(file.errorString());
    }
    // Only the signature is read: a movie damaged further on still passes here.
    const QByteArray start = file.read(swf::kSignatureSize);
    if (!swf::readSignature(start, swf::Limits{}).ok()) {
        return QStringLiteral("it is not a Flash movie.");
    }
    return std::nullopt;
}

QString movieFileProblemText(const QString& path, const QString& problem) {
    return QStringLiteral("%1 cannot be played: %2")
        .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()), problem);
}

} // namespace ui
