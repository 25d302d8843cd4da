#include "collection/seen_movies.h"

#include <algorithm>

namespace collection {

SeenMovies& SeenMovies::instance() {
    static SeenMovies* movies = new SeenMovies; // lives as long as the players may use it
    return *movies;
}

void SeenMovies::record(const SeenMovie& movie) {
    if (std::any_of(movies_.begin(), movies_.end(),
                    [&](const SeenMovie& known) { return known.address == movie.address; })) {
        return;
    }
    movies_.append(movie);
    emit seen(movie);
}

} // namespace collection
