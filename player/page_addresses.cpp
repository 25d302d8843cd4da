/*
 * Maps page requests to upstream addresses and back. proxyTarget() takes a request apart with one
 * pattern, the three builders write the same form through underPrefix(), and pageAddressing()
 * gives the page's script its own patterns for it, so a change to the form has to reach all of
 * them together.
 */
#include "player/page_addresses.h"
#include "player/process.h"

#include <QRegularExpression>

namespace player {

std::optional<ProxyTarget> proxyTarget(const QUrl& request) {
    // /root/7.2/http/host/a.swf captures 7, 2, http and host/a.swf. Nine digits at most keep the
    // number within an int.
    static const QRegularExpression shape(
        QStringLiteral("^/(?:proxy|root/([0-9]{1,9})(?:\\.([0-9]{1,2}))?)/(https?)/([^/].*)$"));
    // Kept encoded, because a decoded %3F in the path would start a query once the address is put
    // together below.
    const QRegularExpressionMatch match = shape.match(request.path(QUrl::FullyEncoded));
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    QString address = match.captured(3) + QStringLiteral("://") + match.captured(4);
    if (request.hasQuery()) {
        address += QLatin1Char('?') + request.query(QUrl::FullyEncoded);
    }
    // Strict parsing makes a malformed address invalid instead of repairing it.
    ProxyTarget target{QUrl(address, QUrl::StrictMode), std::nullopt, std::nullopt};
    if (!target.upstream.isValid() || target.upstream.host().isEmpty()) {
        return std::nullopt;
    }
    // A /proxy/ request captures neither number, so both fields stay unset; a part never comes
    // without its generation.
    if (match.hasCaptured(1)) {
        target.rootGeneration = match.captured(1).toInt();
    }
    if (match.hasCaptured(2)) {
        target.rootPart = match.captured(2).toInt();
    }
    return target;
}

namespace {

QString pageOrigin(const QString& pageHost) {
    return QStringLiteral("%1://%2").arg(QLatin1String(kPageScheme), pageHost);
}

// <prefix><scheme>/<authority><path>[?<query>]
QUrl underPrefix(const QString& prefix, const QUrl& upstream) {
    // The path brings its own leading slash. A fragment is not copied, and proxyTarget() takes the
    // result back only for http and https.
    QString address = prefix + upstream.scheme() + QLatin1Char('/') +
                      upstream.authority(QUrl::FullyEncoded) + upstream.path(QUrl::FullyEncoded);
    if (upstream.hasQuery()) {
        address += QLatin1Char('?') + upstream.query(QUrl::FullyEncoded);
    }
    return QUrl(address, QUrl::StrictMode);
}

} // namespace

QUrl proxyAddress(const QString& pageHost, const QUrl& upstream) {
    return underPrefix(pageOrigin(pageHost) + QStringLiteral("/proxy/"), upstream);
}

QUrl rootAddress(const QString& pageHost, int generation, const QUrl& upstream) {
    return underPrefix(pageOrigin(pageHost) + QStringLiteral("/root/%1/").arg(generation),
                       upstream);
}

QUrl rootPartAddress(const QString& pageHost, int generation, int part, const QUrl& upstream) {
    return underPrefix(
        pageOrigin(pageHost) + QStringLiteral("/root/%1.%2/").arg(generation).arg(part), upstream);
}

QVariantMap pageAddressing(const QString& pageHost) {
    const QString origin = pageOrigin(pageHost);
    return {
        {QStringLiteral("toProxy"),
         QVariantList{QStringLiteral("^(https?)://"), origin + QStringLiteral("/proxy/$1/")}},
        {QStringLiteral("fromProxy"),
         QVariantList{QLatin1Char('^') + QRegularExpression::escape(origin) +
                          QStringLiteral("/(?:proxy|root/\\d+(?:\\.\\d+)?)/(https?)/(.*)$"),
                      QStringLiteral("$1://$2")}},
    };
}

} // namespace player
