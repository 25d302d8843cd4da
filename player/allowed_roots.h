#pragma once
// The allow-list: which upstream addresses the page's engine may reach (setAllowedRoots() in
// player.h), and the address a movie fetched from one sees as its own.

#include <QString>
#include <QUrl>

#include <optional>

namespace player {

// Allows one more root besides those of setAllowedRoots(), until that is called again.
void allowRoot(const QString& root);

// Movies may reach only http(s) addresses on the allowed roots' hosts (setAllowedRoots()).
bool isAllowedUpstream(const QUrl& url);
// Where the player fetches what a movie asks for at url: url itself when allowed, or the
// capture of it when url is on the original server of an allowed archive root; nothing when
// neither is allowed.
std::optional<QUrl> reachableUpstream(const QUrl& url);
// The address a movie fetched from upstream should see as its own: the original address for
// an archive's capture, upstream itself otherwise.
QUrl shownAddress(const QUrl& upstream);

} // namespace player
