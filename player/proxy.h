#pragma once
// The addresses the player page's engine may reach, and how they travel through our scheme.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace player {

// Movies may reach only http(s) addresses on these roots' hosts.
void setAllowedUpstreamRoots(const QStringList& roots);
bool isAllowedUpstream(const QUrl& url);

// A request of the page that the handler answers from the network.
struct ProxyTarget {
    QUrl upstream;
    // Set for the root movie of the player's load with this number.
    std::optional<int> rootGeneration;
};

// <page origin>/proxy/<scheme>/<rest> or <page origin>/root/<n>/<scheme>/<rest>.
std::optional<ProxyTarget> proxyTarget(const QUrl& request);
// The address under which the page hands load number generation's root movie to the engine.
QUrl rootAddress(const QString& pageHost, int generation, const QUrl& upstream);

// Whether bytes start like a Flash movie (plain, zlib or LZMA).
bool looksLikeMovie(const QByteArray& bytes);
// A valid empty movie: what the engine gets when the root movie cannot be fetched, so it
// shows a plain background instead of its error panel.
QByteArray blankMovie();

} // namespace player
