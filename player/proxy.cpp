#include "proxy.h"
#include "process.h"

#include <QList>
#include <QRegularExpression>

namespace player {

namespace {

QList<QUrl>& allowedRoots() {
    static QList<QUrl> roots;
    return roots;
}

bool isWebScheme(const QString& scheme) {
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool matchesRoot(const QUrl& root, const QUrl& url) {
    if (url.host().compare(root.host(), Qt::CaseInsensitive) != 0) {
        return false;
    }
    // A root with an explicit port allows only that port; without one, the default ports.
    if (root.port() != -1) {
        return url.port(url.scheme() == QLatin1String("https") ? 443 : 80) == root.port();
    }
    return url.port() == -1 || url.port() == 80 || url.port() == 443;
}

} // namespace

void setAllowedUpstreamRoots(const QStringList& roots) {
    QList<QUrl>& allowed = allowedRoots();
    allowed.clear();
    for (const QString& root : roots) {
        const QUrl url(root.trimmed(), QUrl::StrictMode);
        if (url.isValid() && isWebScheme(url.scheme()) && !url.host().isEmpty()) {
            allowed.append(url);
        }
    }
}

bool isAllowedUpstream(const QUrl& url) {
    if (!url.isValid() || !isWebScheme(url.scheme()) || url.host().isEmpty() ||
        !url.userInfo().isEmpty()) {
        return false;
    }
    for (const QUrl& root : allowedRoots()) {
        if (matchesRoot(root, url)) {
            return true;
        }
    }
    return false;
}

std::optional<ProxyTarget> proxyTarget(const QUrl& request) {
    static const QRegularExpression shape(
        QStringLiteral("^/(?:proxy|root/([0-9]{1,9}))/(https?)/([^/].*)$"));
    const QRegularExpressionMatch match = shape.match(request.path(QUrl::FullyEncoded));
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    QString address = match.captured(2) + QStringLiteral("://") + match.captured(3);
    if (request.hasQuery()) {
        address += QLatin1Char('?') + request.query(QUrl::FullyEncoded);
    }
    ProxyTarget target{QUrl(address, QUrl::StrictMode), std::nullopt};
    if (!target.upstream.isValid() || target.upstream.host().isEmpty()) {
        return std::nullopt;
    }
    if (match.hasCaptured(1)) {
        target.rootGeneration = match.captured(1).toInt();
    }
    return target;
}

QUrl rootAddress(const QString& pageHost, int generation, const QUrl& upstream) {
    QString address = QStringLiteral("%1://%2/root/%3/%4/%5")
                          .arg(QLatin1String(pageScheme), pageHost)
                          .arg(generation)
                          .arg(upstream.scheme(), upstream.authority(QUrl::FullyEncoded) +
                                                      upstream.path(QUrl::FullyEncoded));
    if (upstream.hasQuery()) {
        address += QLatin1Char('?') + upstream.query(QUrl::FullyEncoded);
    }
    return QUrl(address, QUrl::StrictMode);
}

bool looksLikeMovie(const QByteArray& bytes) {
    return bytes.size() >= 8 &&
           (bytes.startsWith("FWS") || bytes.startsWith("CWS") || bytes.startsWith("ZWS"));
}

QByteArray blankMovie() {
    // SWF 6, a 1x1 pixel stage, 12 frames/s, one frame: a white background, ShowFrame, End.
    static const char bytes[] = {'F',  'W',  'S',  6,    25,         0,          0,
                                 0,    0x30, 0x0A, 0x00, char(0xA0), 0x00,       0x0C,
                                 0x01, 0x00, 0x43, 0x02, char(0xFF), char(0xFF), char(0xFF),
                                 0x40, 0x00, 0x00, 0x00};
    return QByteArray(bytes, sizeof bytes);
}

} // namespace player
