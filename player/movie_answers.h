#pragma once
// What the page's engine is given as a movie: an answer that reads as one, or the blank movie
// in place of one that could not be had.

#include <QByteArray>

namespace player {

// Whether bytes start like a Flash movie (plain, zlib or LZMA) whose header can be read.
bool looksLikeMovie(const QByteArray& bytes);
// A valid empty movie: what the engine gets when the root movie cannot be fetched, so it
// shows a plain background instead of its error panel.
QByteArray blankMovie();

} // namespace player
