#pragma once
// Addresses as users and servers write them, and where redirects may lead.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace net {

// An http(s) address with a host, as written by a user, a list or a server: characters that
// browsers percent-encode (spaces, non-ASCII letters, a backslash, a stray "%") are encoded,
// escapes already there are kept. Nothing for anything else (other schemes, no host).
std::optional<QUrl> parseAddress(const QString& text);
// The address as it goes on the wire.
QByteArray wireAddress(const QUrl& address);

// Redirects followed for one request, at most.
inline constexpr int kMaxRedirects = 10;
// The statuses that are followed when they name a Location.
bool isRedirect(long status);
// The method of the request after a redirect of status: 303 always, 301 and 302 after a POST,
// turn into GET (as browsers do); the others keep it.
QByteArray methodAfterRedirect(long status, const QByteArray& method);
// Where a redirect may lead: any http(s) address with a host and no user name or password.
bool mayRedirectTo(const QUrl& target);

// The gate's key of an address: scheme, host and port ("http://archive.example:80").
QString hostKey(const QUrl& address);

// Whether one part of a server path may name a file or folder under a local folder, as Save All
// writes them and the saved copy reads them: not empty, "." or "..", and nothing a file system
// could read as another folder or a drive (a backslash, a colon, a control character).
bool isSafePathSegment(const QString& segment);

} // namespace net
