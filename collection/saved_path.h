#pragma once
// Where a file of the media server is kept in a save folder: the one rule that Save All writes
// by, the saved copy and the seen files read by and the server index keeps its rows by.
//
// The path is the address's path after the root's, decoded as a mirroring tool writes it:
// every escape is decoded ("%20" is a space, "%25" a "%", "%C3%A9" an "é") except "%2F" and
// "%5C", which stay as written so that no escaped slash makes a folder; then the path must be
// safe (collection/save_names.h). "+" is a plus. Two addresses that differ only in "%252F"
// and "%2F" share a path, as they do in any mirror.

#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace collection {

// The decoded path of address under server, a plain root (scheme, host, port and a path): the
// same host (ignoring case and a leading "www."), the same port (a default one written out
// counts as none), either scheme, no user, a path that names a file below server's. The query
// and fragment are no part of it. Not checked for safety: the caller decides what an unsafe
// path means.
std::optional<QString> pathOnServer(const QUrl& server, const QUrl& address);

// The path in a save folder of address, which lies under mediaRoot as the program uses it: for
// a web archive's root (collection/archive_root.h) also an address on its original server or
// a capture of one in the archive, of any timestamp. Nothing for any other address, or when
// the path is not safe. Given as text, an address with a backslash in its path has none.
std::optional<QString> savedPathOf(const QString& mediaRoot, const QUrl& address);
std::optional<QString> savedPathOf(const QString& mediaRoot, const QString& address);

// The address of the file kept at path: mediaRoot + "/" + the path escaped again, "%2F" and
// "%5C" as they stand.
QString savedFileAddress(const QString& mediaRoot, const QString& path);

// Where copies saved before this rule keep address: the address's path as written, escapes
// and all ("News/Current%20Issue.swf"). Nothing when that is the path savedPathOf() gives, or
// no safe one. Save All moves such a copy to its path; the saved copy reads it where it is.
std::optional<QString> earlierSavedPathOf(const QString& mediaRoot, const QUrl& address);

// The rule's two halves on a path's text: an escaped path (as an address writes it) decoded,
// and a decoded one escaped again.
QString decodedPath(QStringView escaped);
QString escapedPath(QStringView path);

} // namespace collection
