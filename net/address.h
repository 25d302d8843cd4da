#pragma once
// Addresses as users and servers write them.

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

// Redirects followed for one request, at most, and only to http(s) addresses (net/http.cpp).
inline constexpr int kMaxRedirects = 10;

// The gate's key of an address: scheme, host and port ("http://archive.example:80").
QString hostKey(const QUrl& address);

} // namespace net
