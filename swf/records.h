#pragma once
// The records that the reader and the writer both handle, each decoded in one function here and
// encoded in its mirror (not part of the public API).

#include "swf/bits.h"
#include "swf/signature.h"
#include "swf/types.h"

#include <QByteArray>

#include <optional>
#include <vector>

namespace swf::detail {

// The mirror of readSignature(): the magic of s.compression, the version, the length.
void writeSignature(ByteWriter& w, const Signature& s);
// Sets the magic of a movie's signature for a body now plain or packed as given.
void writeCompression(QByteArray& movie, Compression compression);
constexpr qsizetype kFileLengthOffset = 4;

// A tag's record header at the reader's position: code and body length, short or long form.
// On a cut-short header the reader is failed() and the tag is meaningless.
Tag readTagHeader(ByteReader& r);
// The short form for bodies up to 62 bytes, the long form (length 0x3f, then 32 bits) above.
void writeTagHeader(ByteWriter& w, quint16 code, qsizetype length);

// An RGB record (the colour's alpha is not written).
void writeRgb(ByteWriter& w, Color c);
// A rectangle given in stage pixels, in the twips that records hold.
Rect pixelRect(int x, int y, int width, int height);

// The one place a movie's file length field is written: a fresh header, a movie that was
// unpacked, or one that had a tag inserted.
void writeFileLength(QByteArray& movie, quint32 length);

// Where an inserted DoAction runs first and hides nothing the engine reads from the movie's
// start: past FileAttributes when it is the first tag, past the Metadata and
// SetBackgroundColor tags that follow, and past a SetBackgroundColor within the two tags the
// engine searches for it; never past the first frame. `tags` are the movie's first tags, or all
// of them (Arrived::All); nothing when more tags are needed to tell.
std::optional<qsizetype> afterLeadingHeaderTags(const std::vector<Tag>& tags, qsizetype tagsOffset,
                                                Arrived arrived);

} // namespace swf::detail
