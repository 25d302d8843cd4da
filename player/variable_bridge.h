#pragma once
// Gives a Flash movie the two callbacks through which the player reads and writes its variables.

#include <QByteArray>

namespace player {

// The movie as the engine should get it: for a movie the engine plays as AVM1 (plain, zlib or
// LZMA), uncompressed, with AVM1 code run first that registers the ExternalInterface callbacks
//   getvar(path)        -> the value at path as the ToString action gives it (0x4B: no global
//                          String called; an object's own toString() is), or null when the
//                          value is undefined
//   setvar(path, value) -> set(path, value)
// and leaves everything the movie can see as it was but its length: the root's getBytesTotal()
// and getBytesLoaded() count the inserted tag (213 bytes from SWF 8 on, 368 below). The header
// cannot keep the old length, because the engine reads a movie no further than it (the movie's
// own last bytes would be lost). Movies the engine plays as ActionScript 3 and anything that
// cannot be parsed are returned unchanged.
QByteArray withVariableBridge(const QByteArray& movie);

// The AVM1 code (a DoAction tag's body) that registers those callbacks in a movie of this
// SWF version.
QByteArray variableBridgeActions(quint8 swfVersion);

} // namespace player
