#pragma once
// A movie's body packed (CWS, ZWS) or plain (FWS), both ways.

#include "swf/types.h"

#include <QByteArray>
#include <QByteArrayView>

namespace swf {

// The movie as plain FWS bytes (a copy when already plain), bounded by limits.
Result<QByteArray> decompress(QByteArrayView bytes, const Limits& limits = {});

// A plain FWS movie packed with the given compression (header fields copied, length kept).
// Returns the input unchanged for Compression::None. Expects well-formed FWS input.
QByteArray compress(QByteArrayView fws, Compression compression);

} // namespace swf
