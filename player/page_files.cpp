/*
 * Finds the folder that holds the player's page and engine, checks that it is complete, and serves
 * its files from memory after their first read. The free functions missingEngineFiles() and
 * engineVersion() search for the folder and read ruffle.js anew on each call, while a PageFiles
 * object settles on its folder when constructed and keeps what it has read. The completeness check
 * takes the list of needed files from ruffle.js itself, so it follows the hashed names of the
 * installed engine build.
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

// The page file alone marks a folder as the right one, and the first candidate having it wins. A
// folder with the page but without engine files is still chosen, so that firstMissingFile() can
// name what it lacks.
QString findFolder() {
    for (const QString& folder : candidateFolders()) {
        if (QFileInfo::exists(folder + QLatin1Char('/') + kPageName)) {
            return folder;
        }
    }
    return {};
}

// An empty result means the kind is not served: PageFiles::file() then gives nothing. The suffix
// comparison is case-sensitive.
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

// The engine's files that ruffle.js loads by name: its core scripts and WebAssembly modules.
// With no such name found in it (a build of another form), any core script and module will do.
QStringList filesLoadedBy(const QString& folder) {
    QFile script(folder + QStringLiteral("/ruffle.js"));
    if (!script.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QString text = QString::fromUtf8(script.readAll());
    // Captures the inside of the braces up to the first closing one: "core.ruffle."+{12:"ab3f"}
    // yields 12:"ab3f", from which kHash takes ab3f, giving core.ruffle.ab3f.js.
    static const QRegularExpression kCoreMap(
        QStringLiteral("\"core\\.ruffle\\.\"\\+\\{([^}]*)\\}"));
    static const QRegularExpression kHash(QStringLiteral("\"([0-9a-f]+)\""));
    static const QRegularExpression kModule(QStringLiteral("\"([0-9a-f]+\\.wasm)\""));
    QStringList names;
    for (auto map = kCoreMap.globalMatch(text); map.hasNext();) {
        for (auto hash = kHash.globalMatch(map.next().captured(1)); hash.hasNext();) {
            names.append(QStringLiteral("core.ruffle.%1.js").arg(hash.next().captured(1)));
        }
    }
    for (auto module = kModule.globalMatch(text); module.hasNext();) {
        names.append(module.next().captured(1));
    }
    names.removeDuplicates();
    return names;
}

// The first file of the page and its engine that folder lacks, or empty when it has them all.
QString firstMissingFile(const QString& folder) {
    for (const QString& name :
         {kPageName, QStringLiteral("player.js"), QStringLiteral("ruffle.js")}) {
        if (!QFileInfo(folder + QLatin1Char('/') + name).isFile()) {
            return name;
        }
    }
    const QStringList loaded = filesLoadedBy(folder);
    for (const QString& name : loaded) {
        if (!QFileInfo(folder + QLatin1Char('/') + name).isFile()) {
            return name;
        }
    }
    // No names could be read from ruffle.js, so one file of each kind is enough. The pattern
    // itself is returned as the missing name and appears in the user's message.
    if (loaded.isEmpty()) {
        const QDir dir(folder);
        for (const QString& pattern : {QStringLiteral("core.*.js"), QStringLiteral("*.wasm")}) {
            if (dir.entryList({pattern}, QDir::Files).isEmpty()) {
                return pattern;
            }
        }
    }
    return {};
}

} // namespace

// The folder search needs the application's directory, so construct this after the
// QCoreApplication.
PageFiles::PageFiles() : folder_(findFolder()) {}

std::optional<QString> missingEngineFiles() {
    QString path = candidateFolders().constFirst() + QLatin1Char('/') + kPageName;
    if (const QString folder = findFolder(); !folder.isEmpty()) {
        const QString missing = firstMissingFile(folder);
        if (missing.isEmpty()) {
            return std::nullopt;
        }
        path = folder + QLatin1Char('/') + missing;
    }
    return QStringLiteral("The player's engine files are missing: %1 was not found. "
                          "Install the program again.")
        .arg(QDir::toNativeSeparators(path));
}

std::optional<QString> engineVersion() {
    const QString folder = findFolder();
    QFile script(folder + QStringLiteral("/ruffle.js"));
    // With no folder the path would be "/ruffle.js" at the root of the file system; testing for
    // that first keeps it from being opened.
    if (folder.isEmpty() || !script.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    static const QRegularExpression kVersion(
        QStringLiteral("versionName:\"([^\"]+)\"|versionNumber:\"([^\"]+)\""));
    const QRegularExpressionMatch match = kVersion.match(QString::fromUtf8(script.readAll()));
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // Only one alternative of the pattern takes part in a match, so the other group is empty.
    // Whichever stands first in the script decides.
    return match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
}

std::optional<PageFile> PageFiles::file(const QString& requestPath) {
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
    // Entries are not refreshed: a file replaced on disk after its first read keeps its old bytes
    // here. Failed opens are not stored, so they are tried again on the next request.
    if (auto cached = cache_.constFind(name); cached != cache_.constEnd()) {
        return *cached;
    }
    if (folder_.isEmpty()) {
        return std::nullopt;
    }
    QFile f(folder_ + QLatin1Char('/') + name);
    if (!f.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    PageFile page{type, f.readAll()};
    cache_.insert(name, page);
    return page;
}

} // namespace player
