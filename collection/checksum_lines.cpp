/*
 * Converts between lines of checksum text and pairs of digest and path, and walks a whole device
 * line by line. The walk hands each raw line to the parser and passes on only what parses, so a
 * bad line costs no more than itself. The writer's escaping is what the parser undoes; paths stay
 * bytes throughout.
 */
#include "collection/checksum_lines.h"

#include <QIODevice>

namespace collection {

namespace {

constexpr qsizetype kDigestSize = 64;

} // namespace

std::optional<ChecksumLine> readChecksumLine(QByteArray text) {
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
    // The 3 stands for two separator characters and at least one byte of name. Tested first, the
    // size keeps both indexed reads in range.
    if (text.size() < kDigestSize + 3 || text[kDigestSize] != ' ' ||
        (text[kDigestSize + 1] != ' ' && text[kDigestSize + 1] != '*')) {
        return std::nullopt;
    }
    ChecksumLine line{text.left(kDigestSize).toLower(), QByteArray()};
    for (const char c : line.digest) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return std::nullopt;
        }
    }
    const QByteArray name = text.mid(kDigestSize + 2);
    // Without the leading mark a backslash in the name is an ordinary byte.
    if (!escaped) {
        line.path = name;
        return line;
    }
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

QByteArray writeChecksumLine(const ChecksumLine& line) {
    const bool escape =
        line.path.contains('\\') || line.path.contains('\n') || line.path.contains('\r');
    if (!escape) {
        return line.digest + "  " + line.path + '\n';
    }
    QByteArray name = line.path;
    // Backslashes go first: later, the ones added for line ends would be doubled too.
    name.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r");
    return '\\' + line.digest + "  " + name + '\n';
}

bool forEachChecksumLine(QIODevice& file, const std::function<bool(const ChecksumLine&)>& visit) {
    while (file.isOpen() && !file.atEnd()) {
        const QByteArray text = file.readLine(kLongestChecksumLine);
        if (text.isEmpty()) {
            break;
        }
        if (!text.endsWith('\n') && !file.atEnd()) { // longer than any line of ours
            // Drains the rest of the overlong line, or its tail would be parsed as a line.
            while (!file.atEnd() && !file.readLine(kLongestChecksumLine).endsWith('\n')) {
            }
            continue;
        }
        const std::optional<ChecksumLine> line = readChecksumLine(text);
        if (line && !visit(*line)) {
            return false;
        }
    }
    return true;
}

} // namespace collection
