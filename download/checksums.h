#pragma once
// The folder's SHA256SUMS, in the format that `sha256sum -c` reads, brought up to date after a
// batch: read line by line and written anew beside it, so memory follows this batch's paths.

#include <QString>
#include <QStringList>

namespace download {

// An existing file larger than this is left as it is, and no new one is written.
inline constexpr qint64 kLargestChecksumFile = 64 * 1024 * 1024;

struct ChecksumUpdate {
    bool written = false;
    QString error; // why it could not be written; empty when it was, or did not need to be
};

// After it, the checksum file holds exactly one line per path: a new one for each of
// batchPaths (relative to folder) that is a regular file there, and the existing line of
// every other path whose regular file is still there; lines for missing files, lines that
// read as no checksum line, and paths that would leave the folder are dropped. Lines written
// otherwise before (CR line ends, "*" binary marks, escaped names, upper-case digits) are
// written in sha256sum's own form. No file is made when there was none and create is false.
ChecksumUpdate UpdateChecksums(const QString& folder, const QStringList& batchPaths, bool create);

} // namespace download
