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

} // namespace demo
