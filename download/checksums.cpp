/*
 * Rebuilds a folder's checksum file by merging its old lines with fresh SHA-256 digests of the
 * batch's files. The old file is streamed: each line is parsed, tested against the batch and
 * against cached folder listings, and written out again in one normal form. The batch's own files
 * are hashed after that, so their lines come last. Everything goes to a replacement that takes the
 * old file's place only at the final commit, so an earlier return leaves the old one standing.
 */
#include "download/checksums.h"

#include "download/batch_save.h"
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

// SHA-256 gives 32 bytes, so 64 hex digits.
constexpr qsizetype kDigestSize = 64;
// Lines longer than this name no path we could have written.
constexpr qint64 kLongestLine = 64 * 1024;

bool isRegularFile(const QByteArray& path) {
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// Which names of each folder are regular files, each folder read once: asking the system
// about every path of a long checksum file, one by one, costs far more.
class RegularFiles {
public:
    explicit RegularFiles(QByteArray base) : base_(std::move(base)) {}

    // Splits the path at its last slash and looks the name up in that folder's set: "a/b.mov" asks
    // folder "a" for "b.mov", while "b.mov" asks the base folder itself. A folder that cannot be
    // opened is cached as an empty set, so its other paths are answered without another attempt.
    // The sets are never refreshed, so an object serves one pass only.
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
    QSet<QByteArray> list(const QByteArray& folder) const {
        QSet<QByteArray> names;
        const QByteArray path = base_ + folder;
        DIR* dir = ::opendir(path.isEmpty() ? "." : path.constData());
        if (!dir) {
            return names;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            // Some file systems report no entry type; only then is an lstat spent on the name.
            // Links are left out either way.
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
// cannot be read.
QByteArray fileDigest(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    QFile file;
    struct stat info {};
    QByteArray digest;
    // The type is checked on the open descriptor rather than the path, so the file tested is the
    // file hashed. Once QFile has opened it, QFile closes the descriptor; the close further down
    // is for the case where it did not take over.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        file.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (hash.addData(&file)) {
            digest = hash.result().toHex();
        }
        return digest;
    }
    ::close(fd);
    return digest;
}

// A relative path that stays inside the folder.
bool staysInside(const QByteArray& path) {
    if (path.isEmpty() || path.startsWith('/')) {
        return false;
    }
    // Splitting turns a doubled or trailing slash into an empty segment, so "a//b" and "a/" are
    // refused along with "a/../b".
    for (const QByteArray& segment : path.split('/')) {
        if (segment.isEmpty() || segment == "." || segment == ".." || segment.contains('\0')) {
            return false;
        }
    }
    return true;
}

struct Line {
    QByteArray digest; // 64 lower-case hex digits
    QByteArray path;
};

// "<digest>  <path>" or "<digest> *<path>", after a "\" when the path is escaped.
std::optional<Line> readLine(QByteArray text) {
    if (text.endsWith('\n')) {
        text.chop(1);
    }
    if (text.endsWith('\r')) {
        text.chop(1);
    }
    const bool escaped = text.startsWith('\\');
    if (escaped) {
        text.remove(0, 1);
    }
    // The shortest line has 67 bytes: 64 digits, two separator characters and one byte of path.
    // Checking the size first keeps the two index reads in range.
    if (text.size() < kDigestSize + 3 || text[kDigestSize] != ' ' ||
        (text[kDigestSize + 1] != ' ' && text[kDigestSize + 1] != '*')) {
        return std::nullopt;
    }
    Line line{text.left(kDigestSize).toLower(), QByteArray()};
    for (const char c : line.digest) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return std::nullopt;
        }
    }
    const QByteArray name = text.mid(kDigestSize + 2);
    if (!escaped) {
        line.path = name;
        return line;
    }
    // Escapes are undone in one pass that consumes them in pairs, so a doubled backslash followed
    // by "n" gives a backslash and an "n", not a line end. A lone backslash at the end, or before
    // another character, rejects the line.
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            line.path += name[i];
            continue;
        }
        if (++i == name.size()) {
            return std::nullopt;
        }
        if (name[i] == '\\') {
            line.path += '\\';
        } else if (name[i] == 'n') {
            line.path += '\n';
        } else if (name[i] == 'r') {
            line.path += '\r';
        } else {
            return std::nullopt;
        }
    }
    return line;
}

// As sha256sum writes it: a name holding "\", a line end or a CR is escaped, and its line
// starts with "\".
QByteArray writeLine(const Line& line) {
    const bool escape =
        line.path.contains('\\') || line.path.contains('\n') || line.path.contains('\r');
    if (!escape) {
        return line.digest + "  " + line.path + '\n';
    }
    QByteArray name = line.path;
    // Backslashes must be doubled first; done later, this would also double the ones that the
    // line-end and CR escapes add.
    name.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r");
    return '\\' + line.digest + "  " + name + '\n';
}

} // namespace

ChecksumUpdate UpdateChecksums(const QString& folder, const QStringList& batchPaths, bool create) {
    const QByteArray base = QFile::encodeName(folder) + '/';
    const QString sumsPath = folder + QLatin1Char('/') + QLatin1String(kChecksumFileName);
    const QByteArray sumsName = QFile::encodeName(sumsPath);

    // A link in the checksum file's place is replaced, never read.
    QFile existing;
    // O_NOFOLLOW makes the open fail on a link, which then counts as no existing file.
    const int fd = ::open(sumsName.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        if (info.st_size > kLargestChecksumFile) {
            ::close(fd);
            return {false, QStringLiteral("the one there is larger than %1 MiB and was left as "
                                          "it is")
                               .arg(kLargestChecksumFile / (1024 * 1024))};
        }
        existing.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle);
    } else if (fd >= 0) {
        ::close(fd);
    }
    // Nothing to update and nothing wanted: the result is not written, with an empty error, which
    // callers can tell from a failure.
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

    // Held in the file system's encoding, because the lines read below are raw bytes and are
    // compared as such.
    QSet<QByteArray> ours;
    for (const QString& path : batchPaths) {
        ours.insert(QFile::encodeName(path));
    }
    // Paths already written, by their hash: the lines of other paths can be many.
    std::unordered_set<std::size_t> kept;
    RegularFiles present(base);
    while (existing.isOpen() && !existing.atEnd()) {
        const QByteArray text = existing.readLine(kLongestLine);
        if (text.isEmpty()) {
            break;
        }
        // The read stopped at the length limit in the middle of a line. The rest is drained up to
        // its line end, so that the tail is not parsed as a line of its own. A last line without a
        // line end passes, since the file is then at its end.
        if (!text.endsWith('\n') && !existing.atEnd()) { // longer than any line of ours
            while (!existing.atEnd() && !existing.readLine(kLongestLine).endsWith('\n')) {
            }
            continue;
        }
        const std::optional<Line> line = readLine(text);
        // The batch's paths are dropped here because they get new digests below; a batch file that
        // has vanished thus loses its old line too. The checksum file cannot list itself, as
        // writing the line would change its digest.
        if (!line || ours.contains(line->path) || !staysInside(line->path) ||
            line->path == kChecksumFileName) {
            continue;
        }
        const std::size_t key = qHash(line->path, 0);
        if (kept.count(key) != 0 || !present.contains(line->path)) {
            continue;
        }
        kept.insert(key);
        if (!put(writeLine(*line))) {
            return failed();
        }
    }
    // A read error ends the loop just as the end of the file does. Committing then would lose the
    // lines not yet read.
    if (existing.isOpen() && existing.error() != QFile::NoError) {
        return {false, existing.errorString()};
    }

    QSet<QByteArray> written;
    for (const QString& path : batchPaths) {
        const QByteArray name = QFile::encodeName(path);
        if (written.contains(name)) {
            continue;
        }
        written.insert(name);
        const QByteArray digest = fileDigest(base + name);
        // A batch file that is missing, is a link or cannot be read gets no line, and the update
        // still succeeds.
        if (!digest.isEmpty() && !put(writeLine({digest, name}))) {
            return failed();
        }
    }
    if (!sums.commit()) {
        return failed();
    }
    return {true, QString()};
}

} // namespace download
