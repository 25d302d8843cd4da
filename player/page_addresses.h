#pragma once
// How the page's requests name their upstream address in the page's own origin, and how the
// root movie crosses to the page in parts.

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace player {

// A request of the page that the handler answers from the network.
struct ProxyTarget {
    QUrl upstream;
    // Set for the root movie of the player's load with this number.
    std::optional<int> rootGeneration;
    // Set for one part of that root movie (rootPartAddress()).
    std::optional<int> rootPart;
};

// The root movie crosses to the page in this many parts, side by side: the engine's data pipe
// for one answer holds 64 KiB, and each 64 KiB waits for a round trip between threads, which
// several answers share. Part k holds blocks k, k + kRootParts, ... of kRootPartBlock bytes.
constexpr int kRootParts = 4;
constexpr qint64 kRootPartBlock = 64 * 1024;

// The page's requests name their upstream address in the page's own origin:
//   <page origin>/proxy/<scheme>/<rest>     what a movie asks for
//   <page origin>/root/<n>/<scheme>/<rest>  the root movie of the page's load number n
//   <page origin>/root/<n>.<k>/<scheme>/<rest>  part k of it
// These functions are the only place that spells that form; the page gets it from
// pageAddressing().
std::optional<ProxyTarget> proxyTarget(const QUrl& request);
QUrl proxyAddress(const QString& pageHost, const QUrl& upstream);
// The address under which the page hands load number generation's root movie to the engine.
QUrl rootAddress(const QString& pageHost, int generation, const QUrl& upstream);
// The address of part `part` of that movie, which the page fetches to put it together.
QUrl rootPartAddress(const QString& pageHost, int generation, int part, const QUrl& upstream);
// For the page's script: {toProxy: [pattern, replacement], fromProxy: [pattern, replacement]},
// JavaScript regular expressions with String.replace() replacements that turn an http(s)
// address into its proxy address and a proxy or root address back into the upstream one.
QVariantMap pageAddressing(const QString& pageHost);

} // namespace player
