#include "net/address.h"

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

} // namespace net
