#pragma once
// Which content files the demo server publishes: exactly the ones the program's file list can
// resolve to, so the demo and the program never disagree.

#include <QList>
#include <QString>

namespace demo {

struct ContentItem {
    QString path;    // from the server's root, e.g. "/play/v2/content/global/rooms/town.swf"
    QString section; // the list's section, e.g. "Rooms"
    QString label;   // the entry's label, e.g. "Town"
};

// Every content file, in the list's order.
const QList<ContentItem>& contentItems();
// The item served at path, or nullptr.
const ContentItem* findContentItem(const QString& path);

// Movies besides the list's files: parts that the client and some rooms load while they play,
// and older movies that only the archive's index still lists. Section "Parts".
struct ExtraMovie {
    ContentItem item;
    // The content path of the movie that loads it (the client's loader for the client's part);
    // empty for one that nothing loads.
    QString loadedBy;
    QString captured; // the archive's capture of it: 14 digits
};
const QList<ExtraMovie>& extraMovies();
const ExtraMovie* findExtraMovie(const QString& path);
// The parts that the movie at path loads, as paths.
QStringList partsLoadedBy(const QString& path);

} // namespace demo
