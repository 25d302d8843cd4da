/*
 * Translates addresses between a site and its copy in a web archive, where the original address
 * stands whole inside the archive's path. archiveRootOf splits such a root into prefix and
 * original; toArchive and fromArchive then use the two halves in opposite directions. Whatever
 * does not fit gives nothing.
 */
#include "collection/archive_root.h"

#include <QRegularExpression>

namespace collection {

namespace {

int effectivePort(const QUrl& url) {
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

// As the allow-list: a root without a port stands for both default ports.
bool onServer(const QUrl& url, const QUrl& root) {
    if (url.host().compare(root.host(), Qt::CaseInsensitive) != 0) {
        return false;
    }
    if (root.port() != -1) {
        // A root naming port 80 takes http without a port, but not https without one, which counts
        // as 443.
        return effectivePort(url) == root.port();
    }
    return url.port() == -1 || url.port() == 80 || url.port() == 443;
}

bool isWebAddress(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// Where the embedded address starts in text: the first "http://" or "https://" after the
// outer address's own "scheme://authority/".
qsizetype embeddedStart(const QString& text) {
    static const QRegularExpression embedded(QStringLiteral("/(https?://)"),
                                             QRegularExpression::CaseInsensitiveOption);
    const qsizetype authorityEnd =
        text.indexOf(QLatin1Char('/'), text.indexOf(QLatin1String("://")) + 3);
    if (authorityEnd < 0) {
        return -1;
    }
    const QRegularExpressionMatch match = embedded.match(text, authorityEnd);
    // Group 1 leaves out the slash before it, which so ends the prefix: after an outer part of 12
    // characters the result is 12.
    return match.hasMatch() ? match.capturedStart(1) : -1;
}

} // namespace

std::optional<ArchiveRoot> archiveRootOf(const QString& root) {
    const QString text = root.trimmed();
    if (!isWebAddress(QUrl(text, QUrl::StrictMode))) {
        return std::nullopt;
    }
    const qsizetype start = embeddedStart(text);
    if (start < 0) {
        return std::nullopt;
    }
    ArchiveRoot archive{text.left(start), QUrl(text.mid(start), QUrl::StrictMode)};
    if (!isWebAddress(archive.original)) {
        return std::nullopt;
    }
    return archive;
}

std::optional<QUrl> toArchive(const ArchiveRoot& root, const QUrl& address) {
    // Only the server is compared, so addresses outside the root's own path are translated too.
    // Addresses with a user name or password are refused.
    if (!isWebAddress(address) || !address.userInfo().isEmpty() ||
        !onServer(address, root.original)) {
        return std::nullopt;
    }
    const QUrl archived(root.prefix + address.toString(QUrl::FullyEncoded), QUrl::StrictMode);
    if (!archived.isValid()) {
        return std::nullopt;
    }
    return archived;
}

std::optional<QUrl> fromArchive(const ArchiveRoot& root, const QUrl& address) {
    const QUrl prefix(root.prefix, QUrl::StrictMode);
    // The prefix serves only to tell the archive's server. Its path is not compared, so an address
    // with a different path before the embedded one still yields its original.
    if (!isWebAddress(address) || !onServer(address, prefix)) {
        return std::nullopt;
    }
    const QString text = address.toString(QUrl::FullyEncoded);
    const qsizetype start = embeddedStart(text);
    if (start < 0) {
        return std::nullopt;
    }
    const QUrl original(text.mid(start), QUrl::StrictMode);
    if (!isWebAddress(original)) {
        return std::nullopt;
    }
    return original;
}

} // namespace collection
