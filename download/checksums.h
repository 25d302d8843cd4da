#pragma once
// The folder's SHA256SUMS, in the format that `sha256sum -c` reads, brought up to date after a
// batch: read line by line and written anew beside it, so memory follows this batch's paths.

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

namespace download {

// An existing file larger than this is left as it is, and no new one is written.
inline constexpr qint64 kLargestChecksumFile = 64 * 1024 * 1024;

struct ChecksumUpdate {
    bool written = false;
    QString error; // why it could not be written; empty when it was, or did not need to be
};

// What a batch knows of one of its files' checksum.
struct ChecksumEntry {
    QString path; // relative to the folder
    // The SHA-256 (lower-case hex) of bytes the batch checked: as they arrived, or the file
    // on disk matching its line. Empty when it has none.
    QByteArray digest = {};
    // Without a digest: the file's own, listed only when the file reads as a whole movie.
    // Else a path without a digest keeps the line it had, as the batch's other paths do.
    bool checkOnDisk = false;
};

// After it, the checksum file holds exactly one line per path: a new one for each entry with
// a digest (or checked on disk) whose path is a regular file there, and the existing line of
// every other path whose regular file is still there; lines for missing files, lines that
// read as no checksum line, and paths that would leave the folder are dropped. Lines written
// otherwise before (CR line ends, "*" binary marks, escaped names, upper-case digits) are
// written in sha256sum's own form. No file is made when there was none and create is false.
ChecksumUpdate UpdateChecksums(const QString& folder, const std::vector<ChecksumEntry>& entries,
                               bool create);

// The digests the folder's checksum file lists for paths (relative to folder), by path.
QHash<QString, QByteArray> ListedChecksums(const QString& folder, const QSet<QString>& paths);

// The SHA-256 (lower-case hex) of the regular file at path, never what a link points to;
// empty when it cannot be read.
QByteArray FileDigest(const QString& path);

} // namespace download
