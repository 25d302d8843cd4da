#pragma once
// A web archive's captures as the media server. A root such as
//   http://archive.example/web/2017id_/http://media.skerrow.example
// is an archive prefix followed by the original root: movies made for the original server ask
// for its addresses, which are read from the archive instead, and see them as their own.
// Pure functions; the player and the window both use them (the window through its roots).

#include <QString>
#include <QUrl>

#include <optional>

namespace player {

struct ArchiveRoot {
    QString prefix; // "http://archive.example/web/2017id_/": everything before the original
    QUrl original;  // "http://media.skerrow.example"
};

// The archive prefix and original root of root; nothing when root is a plain server root (no
// http(s) address inside its path).
std::optional<ArchiveRoot> archiveRootOf(const QString& root);

// An address on the original root's host and port (either scheme) as the archive's capture
// of it: prefix + address. Nothing for an address elsewhere.
std::optional<QUrl> toArchive(const ArchiveRoot& root, const QUrl& address);

// A capture address on the archive's host and port, of any timestamp (the archive redirects
// to exact ones), as the original address it holds. Nothing for any other address.
std::optional<QUrl> fromArchive(const ArchiveRoot& root, const QUrl& address);

} // namespace player
