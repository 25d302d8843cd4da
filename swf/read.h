#pragma once
// Reading movies: every reader is bounded by the bytes it is given and returns an error, never
// crashes, on any input.

#include "swf/types.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <vector>

namespace swf {

// A movie as plain "FWS" bytes with its header read and its tags located.
struct Movie {
    Header header;         // as found in the input, but fileLength == data.size()
    QByteArray data;       // the whole movie uncompressed, beginning with "FWS"
    qsizetype tagsOffset;  // where the first tag's record header starts in data
    std::vector<Tag> tags; // in file order, up to and including End when present
};

// The header fields only (decompresses as little as the header needs).
Result<Header> readHeader(QByteArrayView bytes, const Limits& limits = {});

// The whole movie, decompressed to FWS, with its tag walk. The declared file length must be
// present; bytes after it are ignored. A compressed body whose stream ends cleanly before the
// declared length is taken as it is, with header.fileLength and data's length field set to its
// real length. The tag walk stops at End or at the end of the data.
Result<Movie> readMovie(QByteArrayView bytes, const Limits& limits = {});

// Tags of an uncompressed movie body, from offset up to End (included) or the end of data.
Result<std::vector<Tag>> readTags(QByteArrayView fws, qsizetype offset);

// The bytes of a tag's body inside the movie it was read from.
inline QByteArrayView tagBody(const Movie& movie, const Tag& t) {
    return QByteArrayView(movie.data).sliced(t.bodyOffset(), t.length);
}

// Whether the engine plays the movie as ActionScript 3, decided as it does: the first tag is
// FileAttributes with the ActionScript3 flag, in any version. Anything else (no FileAttributes,
// the flag in a later one, a DoABC tag without the flag) plays as AVM1, its DoABC ignored.
bool isAvm2(const Movie& movie);

// The same from the header and the first tag alone: cheap even for a large compressed movie.
// An error when even the header cannot be read.
Result<bool> declaresActionScript3(QByteArrayView bytes, const Limits& limits = {});

// What the first bytes of a plain movie tell, as soon as they tell it.
struct MovieStart {
    Header header;
    bool actionScript3 = false; // as isAvm2() would say of the whole movie
    // Where insertDoAction() puts its tag; 0 for an ActionScript 3 movie, which its first
    // tag tells on its own.
    qsizetype doActionOffset = 0;
};

// From the first bytes of an uncompressed ("FWS") movie: nothing while more bytes are needed
// to tell, an error when they show it is not a movie.
Result<std::optional<MovieStart>> readMovieStart(QByteArrayView fws, Arrived arrived,
                                                 const Limits& limits = {});

} // namespace swf
