/*
 * Decides which web addresses a movie may reach and translates them to and from the page's own
 * scheme. Two process-wide lists hold that policy: the allowed roots, and those of them that are
 * archive captures; setAllowedRoots fills both, and the lookups read them. Going out, underPrefix
 * packs an upstream URL into a path of the page's origin; coming back, proxyTarget unpacks it, so
 * the two layouts and the patterns in pageAddressing have to change together. Parsing grants
 * nothing: permission is a separate question, put to isAllowedUpstream or reachableUpstream.
 */
#include "proxy.h"
#include "archive_address.h"
#include "player.h"
#include "process.h"

#include "swf/swf.h"

#include <QList>
#include <QRegularExpression>

namespace player {

namespace {

QList<QUrl>& allowedRoots() {
    static QList<QUrl> roots;
    return roots;
}

// The allowed roots that are an archive's captures of an original server.
QList<ArchiveRoot>& archiveRoots() {
    static QList<ArchiveRoot> roots;
    return roots;
}

// Exact comparison is enough, because QUrl stores schemes in lower case.
bool isWebScheme(const QString& scheme) {
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Host and port only, never the root's path: with an archive's prefix as a root, movies reach
// every capture on that archive host. That is meant: the captures are read-only public pages.
bool matchesRoot(const QUrl& root, const QUrl& url) {
    if (url.host().compare(root.host(), Qt::CaseInsensitive) != 0) {
        return false;
    }
    // A root with an explicit port allows only that port; without one, the default ports.
    if (root.port() != -1) {
        // A URL without a port counts as its scheme's default: a root on port 8080 refuses an
        // https URL with no port, since 443 is not 8080.
        return url.port(url.scheme() == QLatin1String("https") ? 443 : 80) == root.port();
    }
    // The root's scheme plays no part, so an http root also admits https on 443.
    return url.port() == -1 || url.port() == 80 || url.port() == 443;
}

} // namespace

// Replaces both lists as a whole. An entry that is not a strict http(s) URL with a host is dropped
// silently, and an empty list leaves nothing reachable.
void setAllowedRoots(const QStringList& roots) {
    QList<QUrl>& allowed = allowedRoots();
    allowed.clear();
    archiveRoots().clear();
    for (const QString& root : roots) {
        const QUrl url(root.trimmed(), QUrl::StrictMode);
        if (url.isValid() && isWebScheme(url.scheme()) && !url.host().isEmpty()) {
            allowed.append(url);
            if (const std::optional<ArchiveRoot> archive = archiveRootOf(root)) {
                archiveRoots().append(*archive);
            }
        }
    }
}

// Adds to the roots already there; an equal URL is not added twice.
void allowRoot(const QString& root) {
    const QUrl url(root, QUrl::StrictMode);
    if (url.isValid() && isWebScheme(url.scheme()) && !url.host().isEmpty() &&
        !allowedRoots().contains(url)) {
        allowedRoots().append(url);
    }
}

// URLs with a user name or password are refused even on an allowed host.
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

// Gives the address to fetch from: the URL itself if allowed, otherwise its counterpart in the
// first archive that has an allowed one. The archived address goes through the same check, so an
// archive root cannot widen what is allowed.
std::optional<QUrl> reachableUpstream(const QUrl& url) {
    if (isAllowedUpstream(url)) {
        return url;
    }
    for (const ArchiveRoot& archive : archiveRoots()) {
        const std::optional<QUrl> archived = toArchive(archive, url);
        if (archived && isAllowedUpstream(*archived)) {
            return archived;
        }
    }
    return std::nullopt;
}

// Roughly the reverse of reachableUpstream: a capture's address becomes the original one, and an
// address no archive recognises comes back unchanged.
QUrl shownAddress(const QUrl& upstream) {
    for (const ArchiveRoot& archive : archiveRoots()) {
        if (const std::optional<QUrl> original = fromArchive(archive, upstream)) {
            return *original;
        }
    }
    return upstream;
}

std::optional<ProxyTarget> proxyTarget(const QUrl& request) {
    // Groups: 1 generation, 2 part, 3 scheme, 4 the rest from the host on. Nine digits at most
    // keep the generation within an int. For example, /root/12.3/https/host/a.swf gives generation
    // 12, part 3 and file a.swf on host over https.
    static const QRegularExpression shape(
        QStringLiteral("^/(?:proxy|root/([0-9]{1,9})(?:\\.([0-9]{1,2}))?)/(https?)/([^/].*)$"));
    // Matched in encoded form, so percent escapes reach the upstream as the page wrote them.
    const QRegularExpressionMatch match = shape.match(request.path(QUrl::FullyEncoded));
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    QString address = match.captured(3) + QStringLiteral("://") + match.captured(4);
    if (request.hasQuery()) {
        address += QLatin1Char('?') + request.query(QUrl::FullyEncoded);
    }
    ProxyTarget target{QUrl(address, QUrl::StrictMode), std::nullopt, std::nullopt};
    if (!target.upstream.isValid() || target.upstream.host().isEmpty()) {
        return std::nullopt;
    }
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
    // Each entry is a pattern and its replacement, with $1 and $2 for the captured groups. The
    // origin is escaped because a dot in the host would otherwise match any character.
    return {
        {QStringLiteral("toProxy"),
         QVariantList{QStringLiteral("^(https?)://"), origin + QStringLiteral("/proxy/$1/")}},
        {QStringLiteral("fromProxy"),
         QVariantList{QLatin1Char('^') + QRegularExpression::escape(origin) +
                          QStringLiteral("/(?:proxy|root/\\d+(?:\\.\\d+)?)/(https?)/(.*)$"),
                      QStringLiteral("$1://$2")}},
    };
}

bool looksLikeMovie(const QByteArray& bytes) {
    return swf::readHeader(bytes).ok();
}

QByteArray blankMovie() {
    // A 1x1 pixel stage at 12 frames/s, one white frame.
    static const QByteArray bytes = [] {
        swf::MovieWriter writer(swf::Stage{6, 1, 1, 12});
        writer.backgroundColor(swf::Color{0xff, 0xff, 0xff, 0xff}).showFrame();
        return writer.finish().value();
    }();
    return bytes;
}

} // namespace player
