#include "collection/saved_path.h"

#include "collection/archive_root.h"
#include "collection/save_names.h"

#include <QByteArray>
#include <QStringDecoder>

namespace collection {

namespace {

bool isWebAddress(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// -1 for a default port, written out or not.
int portOf(const QUrl& url) {
    const int port = url.port();
    return port == (url.scheme() == QLatin1String("https") ? 443 : 80) ? -1 : port;
}

QString bareHost(const QUrl& url) {
    QString host = url.host().toLower();
    if (host.startsWith(QLatin1String("www."))) {
        host.remove(0, 4);
    }
    return host;
}

int hexValue(QChar c) {
    if (c >= u'0' && c <= u'9') {
        return c.unicode() - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c.unicode() - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c.unicode() - u'A' + 10;
    }
    return -1;
}

// The byte of the escape at text[at] ("%41"), or -1 when there is none there.
int escapeAt(QStringView text, qsizetype at) {
    if (at + 2 >= text.size() || text[at] != u'%') {
        return -1;
    }
    const int high = hexValue(text[at + 1]);
    const int low = hexValue(text[at + 2]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// An escaped slash or backslash: kept as written, so that it makes no folder.
bool isKeptEscape(int byte) {
    return byte == '/' || byte == '\\';
}

// The escapes of escaped decoded into bytes, the kept ones and, unless nonAscii, those of
// bytes past ASCII left as written.
QByteArray decodedBytes(QStringView escaped, bool nonAscii) {
    QByteArray bytes;
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        const int byte = escapeAt(escaped, i);
        if (byte < 0) {
            // A letter as it stands, both halves of a pair at once.
            const qsizetype length = escaped[i].isHighSurrogate() ? 2 : 1;
            bytes += escaped.mid(i, length).toUtf8();
            i += length - 1;
            continue;
        }
        if (isKeptEscape(byte) || (!nonAscii && byte >= 0x80)) {
            bytes += escaped.mid(i, 3).toLatin1();
            i += 2;
            continue;
        }
        bytes += char(byte);
        i += 2;
    }
    return bytes;
}

bool isPathCharacter(QChar c) {
    static const QString kAllowed = QStringLiteral("-._~!$&'()*+,;=:@/");
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           kAllowed.contains(c);
}

enum class Form { Decoded, AsWritten };

std::optional<QString> restOnServer(const QUrl& server, const QUrl& address, Form form) {
    if (!isWebAddress(address) || !isWebAddress(server) || !address.userInfo().isEmpty() ||
        bareHost(address) != bareHost(server) || portOf(address) != portOf(server)) {
        return std::nullopt;
    }
    const auto inForm = [form](const QUrl& url) {
        const QString path = url.path(QUrl::FullyEncoded);
        return form == Form::Decoded ? decodedPath(path) : path;
    };
    QString folder = inForm(server);
    if (!folder.endsWith(u'/')) {
        folder += u'/';
    }
    const QString path = inForm(address);
    if (!path.startsWith(folder) || path.size() == folder.size() || path.endsWith(u'/')) {
        return std::nullopt;
    }
    return path.mid(folder.size());
}

// The server whose paths address is read under, and address as an address on it.
std::pair<QUrl, QUrl> onServer(const QString& mediaRoot, const QUrl& address) {
    if (const std::optional<ArchiveRoot> archive = archiveRootOf(mediaRoot)) {
        return {archive->original, fromArchive(*archive, address).value_or(address)};
    }
    return {QUrl(mediaRoot), address};
}

} // namespace

QString decodedPath(QStringView escaped) {
    if (!escaped.contains(u'%')) {
        return escaped.toString(); // most paths: nothing to decode, and an index has many
    }
    const QByteArray bytes = decodedBytes(escaped, true);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
        // No text: such bytes keep their escapes, as no file name could hold them.
        return QString::fromUtf8(decodedBytes(escaped, false));
    }
    return text;
}

QString escapedPath(QStringView path) {
    QString out;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const int byte = escapeAt(path, i);
        if (isKeptEscape(byte)) {
            out += path.mid(i, 3);
            i += 2;
        } else if (isPathCharacter(path[i])) {
            out += path[i];
        } else {
            const qsizetype length = path[i].isHighSurrogate() && i + 1 < path.size() ? 2 : 1;
            out += QString::fromLatin1(path.mid(i, length).toUtf8().toPercentEncoding());
            i += length - 1;
        }
    }
    return out;
}

std::optional<QString> pathOnServer(const QUrl& server, const QUrl& address) {
    return restOnServer(server, address, Form::Decoded);
}

std::optional<QString> savedPathOf(const QString& mediaRoot, const QUrl& address) {
    const auto [server, original] = onServer(mediaRoot, address);
    std::optional<QString> path = pathOnServer(server, original);
    if (!path || !isSafeRelativePath(*path)) {
        return std::nullopt;
    }
    return path;
}

std::optional<QString> savedPathOf(const QString& mediaRoot, const QString& address) {
    // A browser reads it as a slash, a file system as a folder: never a name.
    for (const QChar c : address) {
        if (c == u'?' || c == u'#') {
            break;
        }
        if (c == u'\\') {
            return std::nullopt;
        }
    }
    return savedPathOf(mediaRoot, QUrl(address));
}

QString savedFileAddress(const QString& mediaRoot, const QString& path) {
    return mediaRoot + u'/' + escapedPath(path);
}

std::optional<QString> earlierSavedPathOf(const QString& mediaRoot, const QUrl& address) {
    const auto [server, original] = onServer(mediaRoot, address);
    std::optional<QString> path = restOnServer(server, original, Form::AsWritten);
    if (!path || !isSafeRelativePath(*path) || path == pathOnServer(server, original)) {
        return std::nullopt;
    }
    return path;
}

} // namespace collection
