#pragma once
// The movies the players were answered with during this run: every root movie and every movie
// that a movie loaded, from any player (the hidden one's too), each address once. A server with
// no index of its own shows its collection this way, as the user browses.

#include <QList>
#include <QObject>
#include <QUrl>

namespace collection {

struct SeenMovie {
    QUrl address;  // as the movie sees it: the original address of an archive's capture
    QUrl upstream; // where the player fetched it
    // As that movie sees its own address: the movie whose load asked for it first; empty for a
    // root movie, which the program asked for.
    QUrl askedBy;
};

class SeenMovies : public QObject {
    Q_OBJECT
public:
    static SeenMovies& instance();

    // In the order first seen.
    const QList<SeenMovie>& movies() const { return movies_; }

    // By the players: a movie they were answered with (a root movie, or one a movie loaded).
    void record(const SeenMovie& movie);

signals:
    // A movie at an address not seen before.
    void seen(const collection::SeenMovie& movie);

private:
    SeenMovies() = default;

    QList<SeenMovie> movies_;
};

} // namespace collection
