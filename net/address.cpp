#include "net/address.h"

#include <algorithm>

namespace net {

namespace {

bool isWebScheme(const QUrl& url) {
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

} // namespace

std::optional<QUrl> parseAddress(const QString& text) {
    // Tolerant parsing encodes what a browser would and keeps escapes already there; a
    // backslash is encoded first, since it is sent as written rather than taken for a "/".
    QString written = text.trimmed();
    written.replace(QLatin1Char('\\'), QLatin1String("%5C"));
    const QUrl url(written, QUrl::TolerantMode);
    if (!url.isValid() || !isWebScheme(url) || url.host().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

QByteArray wireAddress(const QUrl& address) {
    return address.toEncoded();
}

QString hostKey(const QUrl& address) {
    const int defaultPort = address.scheme() == QLatin1String("https") ? 443 : 80;
    return QStringLiteral("%1://%2:%3")
        .arg(address.scheme(), address.host(), QString::number(address.port(defaultPort)));
}

bool isSafePathSegment(const QString& segment) {
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..")) {
        return false;
    }
    return std::none_of(segment.begin(), segment.end(), [](QChar c) {
        return c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20 ||
               c.unicode() == 0x7f;
    });
}

} // namespace net
