/*
 * Serves files from a local folder once they prove to lie inside it, fit the size limit and match
 * their listed digest. An address is turned into a path, the path is tried as it stands, then at
 * its mirror path if it lies in a version's folder, and last at the path older copies used. Only
 * an absent file moves the search on; a damaged or oversized one ends it. The checksum list is
 * read from disk again for each file checked, so a changed list takes effect at once.
 */
#include "collection/saved_copy.h"

#include "collection/checksum_lines.h"
#include "collection/save_names.h"
#include "collection/saved_path.h"
#include "collection/server_index.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <functional>

namespace collection {

namespace {

// Each line of the folder's SHA256SUMS; nothing when the folder has none.
void forEachListed(const QString& folder, const std::function<void(const ChecksumLine&)>& take) {
    QFile sums(folder + u'/' + QLatin1String(kChecksumsName));
    if (!sums.open(QIODevice::ReadOnly)) {
        return;
    }
    forEachChecksumLine(sums, [&](const ChecksumLine& line) {
        take(line);
        return true;
    });
}

// The hex digest SHA256SUMS gives for path; nothing when it has no line for it.
std::optional<QByteArray> listedDigest(const QString& folder, const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    std::optional<QByteArray> digest;
    forEachListed(folder, [&](const ChecksumLine& line) {
        if (line.path == name) {
            digest = line.digest; // a later line for the same file wins
        }
    });
    return digest;
}

bool underPath(const QString& rootPath, const QString& path, QString& rest) {
    QString prefix = rootPath;
    // The closing slash keeps a sibling out: "/a/saved/x" starts with "/a/save" but not with
    // "/a/save/".
    if (!prefix.endsWith(QLatin1Char('/'))) {
        prefix += QLatin1Char('/');
    }
    if (!path.startsWith(prefix)) {
        return false;
    }
    rest = path.mid(prefix.size());
    return true;
}

} // namespace

QStringList listedFiles(const QString& folder) {
    QStringList paths;
    QSet<QString> known;
    forEachListed(folder, [&](const ChecksumLine& line) {
        const QString path = QFile::decodeName(line.path);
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
    if (answer.outcome == SavedFile::Outcome::NotInCopy) {
        if (const std::optional<QString> mirror = mirrorPathOfVersion(path)) {
            return readExactly(*mirror);
        }
    }
    return answer;
}

SavedFile SavedCopy::readAddress(const QString& mediaRoot, const QUrl& address) const {
    const std::optional<QString> path = savedPathOf(mediaRoot, address);
    if (!path) {
        return {};
    }
    SavedFile answer = read(*path);
    if (answer.outcome == SavedFile::Outcome::NotInCopy) {
        if (const std::optional<QString> earlier = earlierSavedPathOf(mediaRoot, address)) {
            return read(*earlier);
        }
    }
    return answer;
}

SavedFile SavedCopy::readExactly(const QString& path) const {
    SavedFile answer;
    if (!isSafeRelativePath(path) || path == QLatin1String(kChecksumsName)) {
        return answer;
    }
    // Both paths are compared with their links resolved; a folder reached through a link would
    // otherwise seem not to contain its own files. An empty result means the folder does not
    // exist.
    const QString folder = QFileInfo(folder_).canonicalFilePath();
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
    // One byte past the limit is asked for: with a limit of 100, a result of 101 bytes gives an
    // overlong file away.
    QByteArray bytes = reading.read(maxBytes_ + 1);
    if (bytes.size() > maxBytes_) { // grew since it was measured
        answer.outcome = SavedFile::Outcome::TooLarge;
        return answer;
    }
    // The hash is taken of the very bytes that are returned, and a file without a line is served
    // unchecked. Both digests are lower-case hex, so they compare as they are.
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

} // namespace collection
