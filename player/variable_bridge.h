#pragma once
// Gives a Flash movie the two callbacks through which the player reads and writes its variables.

#include <QByteArray>

namespace player {

// The movie as the engine should get it: for an AVM1 movie (plain, zlib or LZMA), uncompressed,
// with AVM1 code run first that registers the ExternalInterface callbacks
//   getvar(path)        -> String(eval(path)), or null when the value is undefined
//   setvar(path, value) -> set(path, value)
// AVM2 movies and anything that cannot be parsed are returned unchanged.
QByteArray withVariableBridge(const QByteArray& movie);

// The AVM1 code (a DoAction tag's body) that registers those callbacks.
QByteArray variableBridgeActions();

} // namespace player
