#pragma once
// The list a normal game client gives (newest issue 246: "Issue: 247" down to "Issue: 241"),
// pinned as SHA-256 of its 107 texts joined by "\n": the list once checked entry by entry
// against the game's folders. Tests compare what they build or show with this, never with
// what the code under test builds.

#include <QByteArray>
#include <QCryptographicHash>
#include <QStringList>

namespace testfiles {

inline constexpr char kKnownFileListSha256[] =
    "8fae07902996837f565f6b67850042b9c0aad87cef900655b9d1f24daacfbfb8";

inline QByteArray fileListSha256(const QStringList& items) {
    return QCryptographicHash::hash(items.join(u'\n').toUtf8(), QCryptographicHash::Sha256).toHex();
}

} // namespace testfiles
