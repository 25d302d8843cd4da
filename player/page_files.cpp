/*
 * Serves the player page and its engine files from one folder, found by looking for the page in
 * two places relative to the program. A PageFiles object searches once, when constructed, while
 * missingEngineFiles() searches anew on each call. What file() has read stays in memory as long as
 * the object lives.
 */
#include "player/page_files.h"
#include "player/player.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace player {

namespace {

const QString kPageName = QStringLiteral("player.html");

// Installed: <prefix>/bin/../share/skerrow-downloader/player. The build folder has the same
// share/ at its top, one folder above the program and the demo, two above tests and benchmarks.
QStringList candidateFolders() {
    const QString fromBin = QStringLiteral(SKERROW_PLAYER_FILES_FROM_BIN);
    const QDir bin(QCoreApplication::applicationDirPath());
    return {QDir::cleanPath(bin.filePath(fromBin)),
            QDir::cleanPath(bin.filePath(QStringLiteral("../") + fromBin))};
}

// The first candidate that holds the page wins, and an empty string means neither does. Other
// files are not checked here: one that is absent only fails later, in file().
QString findFolder() {
    for (const QString& folder : candidateFolders()) {
        if (QFileInfo::exists(folder + QLatin1Char('/') + kPageName)) {
            return folder;
        }
    }
    return {};
}

// An empty result means a kind that is not served, and file() refuses it. Suffixes are
// case-sensitive, so a name ending in .JS gets none.
QByteArray contentTypeFor(const QString& name) {
    if (name.endsWith(QLatin1String(".html"))) {
        return "text/html; charset=utf-8";
    }
    if (name.endsWith(QLatin1String(".js"))) {
        return "text/javascript; charset=utf-8";
    }
    if (name.endsWith(QLatin1String(".css"))) {
        return "text/css; charset=utf-8";
    }
    if (name.endsWith(QLatin1String(".wasm"))) {
        return "application/wasm";
    }
    return {};
}

} // namespace

PageFiles::PageFiles() : folder_(findFolder()) {}

std::optional<QString> missingEngineFiles() {
    if (!findFolder().isEmpty()) {
        return std::nullopt;
    }
    // Both candidates were searched, but the message names only the first, the installed place.
    return QStringLiteral("The player's engine files are missing: %1 was not found. "
                          "Install the program again.")
        .arg(QDir::toNativeSeparators(candidateFolders().constFirst() + QLatin1Char('/') +
                                      kPageName));
}

std::optional<PageFile> PageFiles::file(const QString& requestPath) {
    // Each dot must stand between name characters and no second slash fits, so /player.js passes
    // while /../player.js and /a/b.js do not.
    static const QRegularExpression kPlainName(
        QStringLiteral("^/([A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)*)$"));
    const QRegularExpressionMatch match = kPlainName.match(requestPath);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const QString name = match.captured(1);
    const QByteArray type = contentTypeFor(name);
    if (type.isEmpty()) {
        return std::nullopt;
    }
    // A cached file is not read again, so a later change on disk goes unnoticed.
    if (auto cached = cache_.constFind(name); cached != cache_.constEnd()) {
        return *cached;
    }
    // Without this check an empty folder would make the path below start at the file system's
    // root.
    if (folder_.isEmpty()) {
        return std::nullopt;
    }
    QFile f(folder_ + QLatin1Char('/') + name);
    // A failed open is not cached, so the next request tries again.
    if (!f.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    PageFile page{type, f.readAll()};
    cache_.insert(name, page);
    return page;
}

} // namespace player
