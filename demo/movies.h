#pragma once
// The movies the demo server serves, made with our swf writer.

#include "demo/catalogue.h"
#include "demo/demo_server.h"

#include <QByteArray>
#include <QString>

namespace demo {

struct ClientSettings {
    int loadingMs = 1500;
    int analyticsIntervalMs = 1000;
    QString analyticsUrl; // absolute address the client reports to
    QString mediaRoot;    // where the client loads its parts from (catalogue.h's extraMovies())
};

// Both return an empty array when the movie cannot be written (a fault of ours).

// The stand-in game client: a loading screen, the newspaper crumbs and the analytics hook.
QByteArray clientMovie(const ClientSettings& settings);

// A movie that shows which file it is: a coloured panel with the item's label and section; a
// part (catalogue.h's extraMovies()) shows a strip along the bottom only, so it covers little of
// the room that loads it. A room loads its parts while it plays, by relative address.
// paddingBytes > 0 adds an unused data tag so the movie is about that large. A version other
// than 0 is the room as a party decorated it (archive_index.h): another colour and a banner.
QByteArray contentMovie(const ContentItem& item, int paddingBytes = 0, int version = 0);

// The content movie's panel colour (0xRRGGBB): the section's hue, varied a little per file.
quint32 panelColour(const ContentItem& item);
// The colour of a part's strip.
inline constexpr quint32 kPartStripColour = 0x3a3a3a;

// Stage of every demo movie, in pixels, and the panel's distance from its edges.
inline constexpr int kMovieWidth = 550;
inline constexpr int kMovieHeight = 400;
inline constexpr int kPanelInset = 20;

} // namespace demo
