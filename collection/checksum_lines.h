#pragma once
// The lines of a SHA256SUMS file (collection/save_names.h: kChecksumsName), in the format
// `sha256sum -c` reads and writes:
// "<64 hex digits>  <path>" ("*" for the second space in binary mode), and a name that holds a
// backslash, a line end or a CR escaped ("\\", "\n", "\r") on a line that starts with "\".
// The one reader and writer of it: Save All writes the file, the saved copy reads it.

#include <QByteArray>

#include <functional>
#include <optional>

class QIODevice;

namespace collection {

struct ChecksumLine {
    QByteArray digest; // 64 lower-case hex digits
    QByteArray path;   // in the file system's encoding (QFile::encodeName), unescaped
};

// Lines longer than this name no path the program could have written.
inline constexpr qint64 kLongestChecksumLine = 64 * 1024;

// One line, with or without its line end; nothing for text that is no checksum line.
std::optional<ChecksumLine> readChecksumLine(QByteArray text);
// The line as sha256sum writes it, with its line end.
QByteArray writeChecksumLine(const ChecksumLine& line);

// Each checksum line of file, from where it stands to its end, in order; lines longer than
// kLongestChecksumLine and lines that read as none are passed over. Stops when visit returns
// false, and returns false then.
bool forEachChecksumLine(QIODevice& file, const std::function<bool(const ChecksumLine&)>& visit);

} // namespace collection
