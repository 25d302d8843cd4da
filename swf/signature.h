#pragma once
// A movie's first eight bytes: "FWS", "CWS" or "ZWS", the version and the length it states.
// Every reader of movies, whole or still arriving, tells a movie from other bytes here.

#include "swf/types.h"

#include <QByteArrayView>

namespace swf {

// The magic (three bytes), the version and the 32-bit stated length.
inline constexpr qsizetype kSignatureSize = 8;
// A ZWS movie's signature is followed by the packed stream's length (32 bits) and 5 LZMA
// property bytes.
inline constexpr qsizetype kLzmaPropertiesOffset = kSignatureSize + 4;
inline constexpr qsizetype kLzmaHeaderSize = kLzmaPropertiesOffset + 5;

struct Signature {
    Compression compression = Compression::None;
    quint8 version = 0;
    quint32 fileLength = 0; // as stated: of the unpacked movie, these eight bytes included
};

// Whether bytes, however few, begin as a movie's signature does: "", "C" and "ZWS" may,
// "<html>" and "FX" do not.
bool mayStartSignature(QByteArrayView bytes);

// The signature at the start of bytes. Truncated when there are fewer than kSignatureSize,
// BadSignature when they do not start as a movie. The stated length is as written.
Result<Signature> readSignature(QByteArrayView bytes);
// The same, and the stated length checked as every reader of a movie's bytes checks it:
// BadLength when shorter than the signature itself, TooLarge when over limits.maxMovieBytes.
Result<Signature> readSignature(QByteArrayView bytes, const Limits& limits);

} // namespace swf
