#include "player/allowed_roots.h"
#include "collection/archive_root.h"
#include "player/player.h"

#include <QList>

namespace player {

namespace {

QList<QUrl>& allowedRoots() {
    static QList<QUrl> roots;
    return roots;
}

// The allowed roots that are an archive's captures of an original server.
QList<collection::ArchiveRoot>& archiveRoots() {
    static QList<collection::ArchiveRoot> roots;
    return roots;
}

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
        return url.port(url.scheme() == QLatin1String("https") ? 443 : 80) == root.port();
    }
    return url.port() == -1 || url.port() == 80 || url.port() == 443;
}

} // namespace

void setAllowedRoots(const QStringList& roots) {
    QList<QUrl>& allowed = allowedRoots();
    allowed.clear();
    archiveRoots().clear();
    for (const QString& root : roots) {
        const QUrl url(root.trimmed(), QUrl::StrictMode);
        if (url.isValid() && isWebScheme(url.scheme()) && !url.host().isEmpty()) {
            allowed.append(url);
            if (const std::optional<collection::ArchiveRoot> archive =
                    collection::archiveRootOf(root)) {
                archiveRoots().append(*archive);
            }
        }
    }
}

void allowRoot(const QString& root) {
    const QUrl url(root, QUrl::StrictMode);
    if (url.isValid() && isWebScheme(url.scheme()) && !url.host().isEmpty() &&
        !allowedRoots().contains(url)) {
        allowedRoots().append(url);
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

std::optional<QUrl> reachableUpstream(const QUrl& url) {
    if (isAllowedUpstream(url)) {
        return url;
    }
    for (const collection::ArchiveRoot& archive : archiveRoots()) {
        const std::optional<QUrl> archived = collection::toArchive(archive, url);
        if (archived && isAllowedUpstream(*archived)) {
            return archived;
        }
    }
    return std::nullopt;
}

QUrl shownAddress(const QUrl& upstream) {
    for (const collection::ArchiveRoot& archive : archiveRoots()) {
        if (const std::optional<QUrl> original = collection::fromArchive(archive, upstream)) {
            return *original;
        }
    }
    return upstream;
}

} // namespace player
