#pragma once
// A web archive's captures as the media server. A root such as
//   http://archive.example/web/2017id_/http://media.skerrow.example
// is an archive prefix followed by the original root: movies made for the original server ask
// for its addresses, which are read from the archive instead, and see them as their own. When
// the prefix ends in a timestamp, the archive's capture index can be asked what it holds.
// Pure functions; the players, the window and the command line all use them.

#include <QString>
#include <QUrl>

#include <optional>

namespace collection {

struct ArchiveRoot {
    QString prefix; // "http://archive.example/web/2017id_/": everything before the original
    QUrl original;  // "http://media.skerrow.example"
    // Set by indexRootOf() only (collection/server_index.h), from the prefix's timestamp;
    // empty otherwise.
    // "http://archive.example/web/": a capture is this + timestamp + "id_/"
    QString captureBase = {};
    QString indexUrl = {};  // "http://archive.example/cdx/search/cdx"
    QString timestamp = {}; // the root's timestamp padded to 14 digits, "20170101000000"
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

} // namespace collection
