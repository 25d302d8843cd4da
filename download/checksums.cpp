/*
 * Reads and rewrites a folder's checksum file and computes the SHA-256 digests that go into it.
 * Old lines are copied first, then one line is added for each of the batch's paths that is on disk
 * and has a digest; the new list is committed only after both passes succeed. Opening the old list
 * and hashing a file both go through a descriptor that refuses a link as its last path component
 * and is checked to be a regular file.
 */
#include "download/checksums.h"

#include "collection/checksum_lines.h"

#include "download/download.h"
#include "download/movie_length.h"
#include "download/replacing_file.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace download {

namespace {

// lstat looks at the name itself, so a link to a regular file does not count as one.
bool isRegularFile(const QByteArray& path) {
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// Which names of each folder are regular files, each folder read once: asking the system
// about every path of a long checksum file, one by one, costs far more.
class RegularFiles {
public:
    // The base ends in a slash when UpdateChecksums passes it, so a folder name can be appended
    // directly.
    explicit RegularFiles(QByteArray base) : base_(std::move(base)) {}

    // Splits at the last slash: "a/b/c.jpg" looks for "c.jpg" in the listing of "a/b", while
    // "c.jpg" alone is looked up in the base folder. A listing is kept once read, so files that
    // appear or vanish later are not noticed.
    bool contains(const QByteArray& path) {
        const qsizetype slash = path.lastIndexOf('/');
        const QByteArray folder = slash < 0 ? QByteArray() : path.left(slash);
        auto found = folders_.find(folder);
        if (found == folders_.end()) {
            found = folders_.emplace(folder, list(folder)).first;
        }
        return found->second.contains(slash < 0 ? path : path.mid(slash + 1));
    }

private:
    // A folder that cannot be opened gives an empty set, so its files count as absent.
    QSet<QByteArray> list(const QByteArray& folder) const {
        QSet<QByteArray> names;
        const QByteArray path = base_ + folder;
        DIR* dir = ::opendir(path.isEmpty() ? "." : path.constData());
        if (!dir) {
            return names;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            // Some file systems leave the entry's type unknown; only then is the extra system call
            // per name needed.
            if (entry->d_type == DT_REG ||
                (entry->d_type == DT_UNKNOWN && isRegularFile(path + '/' + name))) {
                names.insert(name);
            }
        }
        ::closedir(dir);
        return names;
    }

    QByteArray base_;
    std::unordered_map<QByteArray, QSet<QByteArray>> folders_;
};

// The hex SHA-256 of the regular file at path (never what a link points to); empty when it
// cannot be read, or when movie is given and the file is no whole movie.
QByteArray fileDigest(const QByteArray& path, MovieLength* movie = nullptr) {
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    QFile file;
    struct stat info {};
    // Until the QFile has opened the descriptor, it must be closed by hand here; afterwards
    // AutoCloseHandle closes it on every return.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const qint64 count = file.read(buffer.data(), qint64(buffer.size()));
        if (count < 0) {
            return {};
        }
        if (count == 0) {
            break;
        }
        hash.addData(QByteArrayView(buffer.data(), count));
        if (movie) {
            movie->feed(buffer.data(), std::size_t(count));
        }
    }
    // This can be judged only after the whole file has been fed. Anything but a definite yes from
    // isMovie() counts as no movie.
    if (movie && (movie->isMovie() != true || movie->shortfall())) {
        return {};
    }
    return hash.result().toHex();
}

// Opens the folder's checksum file for reading when it is a regular file (a link in its place
// is replaced, never read). The error when it is too large to read.
QString openExisting(const QByteArray& sumsName, QFile& existing) {
    const int fd = ::open(sumsName.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // A file of exactly the limit is still read; the message states the limit in MiB, 64 *
        // 1024 * 1024 / (1024 * 1024) = 64.
        if (info.st_size > kLargestChecksumFile) {
            ::close(fd);
            return QStringLiteral("the one there is larger than %1 MiB and was left as it is")
                .arg(kLargestChecksumFile / (1024 * 1024));
        }
        existing.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle);
    } else if (fd >= 0) {
        ::close(fd);
    }
    return {};
}

// A relative path that stays inside the folder.
bool staysInside(const QByteArray& path) {
    if (path.isEmpty() || path.startsWith('/')) {
        return false;
    }
    // Splitting keeps empty parts, so "a//b" and "a/" are refused along with "a/../b".
    for (const QByteArray& segment : path.split('/')) {
        if (segment.isEmpty() || segment == "." || segment == ".." || segment.contains('\0')) {
            return false;
        }
    }
    return true;
}

} // namespace

// A list that is too large gives an empty result, as a missing one does. When a path is listed
// twice, the later line replaces the earlier.
QHash<QString, QByteArray> ListedChecksums(const QString& folder, const QSet<QString>& paths) {
    QHash<QString, QByteArray> listed;
    QFile existing;
    if (paths.isEmpty() ||
        !openExisting(QFile::encodeName(folder + QLatin1Char('/') + kChecksumFileName), existing)
             .isEmpty()) {
        return listed;
    }
    collection::forEachChecksumLine(existing, [&](const collection::ChecksumLine& line) {
        const QString path = QFile::decodeName(line.path);
        if (paths.contains(path)) {
            listed.insert(path, line.digest);
        }
        return true;
    });
    return listed;
}

QByteArray FileDigest(const QString& path) {
    return fileDigest(QFile::encodeName(path));
}

ChecksumUpdate UpdateChecksums(const QString& folder, const std::vector<ChecksumEntry>& entries,
                               bool create) {
    const QByteArray base = QFile::encodeName(folder) + '/';
    const QString sumsPath = folder + QLatin1Char('/') + QLatin1String(kChecksumFileName);
    const QByteArray sumsName = QFile::encodeName(sumsPath);

    QFile existing;
    if (const QString tooLarge = openExisting(sumsName, existing); !tooLarge.isEmpty()) {
        return {false, tooLarge};
    }
    // With no old list and no leave to create one, the result is unwritten but carries no error.
    if (!existing.isOpen() && !create) {
        return {};
    }

    ReplacingFile sums(sumsPath);
    const auto failed = [&sums] { return ChecksumUpdate{false, sums.errorString()}; };
    if (!sums.open()) {
        return failed();
    }
    const auto put = [&sums](const QByteArray& text) {
        return sums.write(text.constData(), static_cast<std::size_t>(text.size()));
    };

    // The paths this batch has a word on; the lines of the others stay as they were.
    QSet<QByteArray> ours;
    // An entry with neither a digest nor checkOnDisk stays out of this set, so its old line is
    // copied like a stranger's.
    for (const ChecksumEntry& entry : entries) {
        if (!entry.digest.isEmpty() || entry.checkOnDisk) {
            ours.insert(QFile::encodeName(entry.path));
        }
    }
    // Paths already written, by their hash: the lines of other paths can be many.
    std::unordered_set<std::size_t> kept;
    RegularFiles present(base);
    const bool read =
        collection::forEachChecksumLine(existing, [&](const collection::ChecksumLine& line) {
            // Old lines for the batch's own paths are dropped here because the second pass writes
            // them anew.
            if (ours.contains(line.path) || !staysInside(line.path) ||
                line.path == kChecksumFileName) {
                return true;
            }
            const std::size_t key = qHash(line.path, 0);
            // The first of several lines for one path is the one kept, unlike in ListedChecksums.
            if (kept.count(key) != 0 || !present.contains(line.path)) {
                return true;
            }
            kept.insert(key);
            return put(collection::writeChecksumLine(line));
        });
    // The callback returns false only when a write fails, so the error is taken from the new file.
    if (!read) {
        return failed();
    }
    // A read error can look like the end of the list; committing then would lose the lines after
    // it.
    if (existing.isOpen() && existing.error() != QFile::NoError) {
        return {false, existing.errorString()};
    }

    QSet<QByteArray> written;
    for (const ChecksumEntry& entry : entries) {
        const QByteArray name = QFile::encodeName(entry.path);
        // The first entry of a path counts and later ones are passed over.
        if (!ours.contains(name) || written.contains(name) || !present.contains(name)) {
            continue;
        }
        written.insert(name);
        QByteArray digest = entry.digest;
        if (digest.isEmpty()) {
            MovieLength movie;
            digest = fileDigest(base + name, &movie);
        }
        // Without a digest no line is written, and since the old one was already skipped, the path
        // leaves the list.
        if (!digest.isEmpty() && !put(collection::writeChecksumLine({digest, name}))) {
            return failed();
        }
    }
    if (!sums.commit()) {
        return failed();
    }
    return {true, QString()};
}

} // namespace download
