/*
 * Serves files from a local folder and checks them against the folder's checksum list.
 * savedPathOf() turns a web address into a relative path, and read() turns such a path into bytes,
 * trying it as given and then at its mirror path. Either try goes through readExactly(), which
 * settles containment first, then size, then digest. Nothing is cached between calls: the checksum
 * file is parsed again for each lookup.
 */
#include "player/saved_copy.h"
#include "player/archive_address.h"

#include "filelist/save_names.h"
#include "filelist/server_index.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <functional>

namespace player {

namespace {

// Each line of the folder's SHA256SUMS ("<64 hex>  path" or "<64 hex> *path") as its path
// (in the file's encoding) and its hex digest, lower case; nothing when the folder has none.
void forEachListed(const QString& folder,
                   const std::function<void(const QByteArray& name, QByteArray digest)>& take) {
    QFile sums(folder + QLatin1Char('/') + QLatin1String(kSavedCopySums));
    if (!sums.open(QIODevice::ReadOnly)) {
        return;
    }
    for (QByteArray line : sums.readAll().split('\n')) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        // 64 digits and a space put the second mark at index 65 and the name at 66, so more than
        // 66 bytes are needed for a name of at least one. The size test comes first, so a short
        // line, such as the empty one after the last newline, is not indexed past its end.
        if (line.size() > 66 && (line[65] == ' ' || line[65] == '*')) {
            take(line.mid(66), line.left(64).toLower());
        }
    }
}

// The hex digest SHA256SUMS gives for path; nothing when it has no line for it.
std::optional<QByteArray> listedDigest(const QString& folder, const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    std::optional<QByteArray> digest;
    forEachListed(folder, [&](const QByteArray& listed, QByteArray hex) {
        if (listed == name) {
            digest = std::move(hex); // a later line for the same file wins
        }
    });
    return digest;
}

// With root "/media", "/media/a.swf" leaves "a.swf" in rest, while "/media2/a.swf" fails because
// of the added slash. On false, rest is left as it was.
bool underPath(const QString& rootPath, const QString& path, QString& rest) {
    QString prefix = rootPath;
    if (!prefix.endsWith(QLatin1Char('/'))) {
        prefix += QLatin1Char('/');
    }
    if (!path.startsWith(prefix)) {
        return false;
    }
    rest = path.mid(prefix.size());
    return true;
}

// A missing port counts as the scheme's default, so "http" without a port equals "http" with port
// 80.
bool sameServer(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// Both paths are compared decoded, so "%20" matches a space, and what is returned can be used as a
// file name.
std::optional<QString> pathUnder(const QUrl& root, const QUrl& address) {
    if (!sameServer(root, address)) {
        return std::nullopt;
    }
    QString rest;
    if (!underPath(root.path(QUrl::FullyDecoded), address.path(QUrl::FullyDecoded), rest)) {
        return std::nullopt;
    }
    return rest;
}

} // namespace

QStringList listedFiles(const QString& folder) {
    QStringList paths;
    QSet<QString> known;
    forEachListed(folder, [&](const QByteArray& name, const QByteArray&) {
        const QString path = QFile::decodeName(name);
        if (!known.contains(path)) {
            known.insert(path);
            paths.append(path);
        }
    });
    return paths;
}

SavedCopy::SavedCopy(QString folder, qint64 maxBytes)
    : folder_(std::move(folder)), maxBytes_(maxBytes) {}

SavedFile SavedCopy::read(const QString& path) const {
    SavedFile answer = readExactly(path);
    // Only an absent file falls back to the mirror path. A damaged or too large one is reported as
    // such instead of being hidden behind the mirror's file.
    if (answer.outcome == SavedFile::Outcome::NotInCopy) {
        if (const std::optional<QString> mirror = filelist::mirrorPathOfVersion(path)) {
            return readExactly(*mirror);
        }
    }
    return answer;
}

SavedFile SavedCopy::readExactly(const QString& path) const {
    SavedFile answer;
    // A fresh answer says NotInCopy, so the early returns below all mean "absent". The checksum
    // file itself is not served.
    if (!filelist::isSafeRelativePath(path) || path == QLatin1String(kSavedCopySums)) {
        return answer;
    }
    const QString folder = QFileInfo(folder_).canonicalFilePath();
    // The canonical path is empty when the folder does not exist; going on would look for path
    // from the file system's root.
    if (folder.isEmpty()) {
        return answer;
    }
    // Links inside the folder are followed as long as where they lead stays inside it.
    const QFileInfo file(folder + QLatin1Char('/') + path);
    QString inside;
    if (!file.isFile() || !underPath(folder, file.canonicalFilePath(), inside)) {
        return answer;
    }
    QFile reading(file.canonicalFilePath());
    if (!reading.open(QIODevice::ReadOnly)) {
        return answer;
    }
    if (reading.size() > maxBytes_) {
        answer.outcome = SavedFile::Outcome::TooLarge;
        return answer;
    }
    // Asking for one byte more than allowed tells a file that just fits from one that grew: with a
    // limit of 100, 101 bytes read means too large.
    QByteArray bytes = reading.read(maxBytes_ + 1);
    if (bytes.size() > maxBytes_) { // grew since it was measured
        answer.outcome = SavedFile::Outcome::TooLarge;
        return answer;
    }
    // Looked up by the path asked for, not by a link's target. A file without a line is served
    // unchecked.
    if (const std::optional<QByteArray> digest = listedDigest(folder, path)) {
        if (QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() != *digest) {
            answer.outcome = SavedFile::Outcome::Damaged;
            return answer;
        }
    }
    answer.outcome = SavedFile::Outcome::Found;
    answer.bytes = std::move(bytes);
    return answer;
}

std::optional<QString> savedPathOf(const QString& root, const QUrl& address) {
    if (const std::optional<ArchiveRoot> archive = archiveRootOf(root)) {
        // An address that is no capture in the archive is compared with the original root as it
        // stands.
        const std::optional<QUrl> original = fromArchive(*archive, address);
        return pathUnder(archive->original, original.value_or(address));
    }
    return pathUnder(QUrl(root), address);
}

} // namespace player
