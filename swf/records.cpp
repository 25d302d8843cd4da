/*
 * Converts between a tag's code and length and its packed record header, and writes colours, pixel
 * rectangles and the file length in the form a movie stores them.
 */
#include "swf/records.h"

namespace swf::detail {

namespace {

constexpr quint16 kLongFormLength = 0x3f; // in the short header: a 32-bit length follows

} // namespace

Tag readTagHeader(ByteReader& r) {
    Tag t;
    t.offset = r.pos();
    const quint16 codeAndLength = r.u16();
    t.code = codeAndLength >> 6;
    t.length = codeAndLength & kLongFormLength;
    if (t.length == kLongFormLength) {
        t.length = r.u32();
    }
    // Measured from the reader's position, so it is 2 or 6 even when a long form holds a small
    // length; bodyOffset() and endOffset() depend on it.
    t.headerSize = r.pos() - t.offset;
    return t;
}

void writeTagHeader(ByteWriter& w, quint16 code, qsizetype length) {
    if (length < kLongFormLength) {
        w.u16(quint32(code) << 6 | quint32(length));
    } else {
        w.u16(quint32(code) << 6 | kLongFormLength);
        w.u32(quint32(length));
    }
}

void writeRgb(ByteWriter& w, Color c) {
    w.u8(c.r);
    w.u8(c.g);
    w.u8(c.b);
}

Rect pixelRect(int x, int y, int width, int height) {
    return Rect{x * kTwipsPerStagePixel, (x + width) * kTwipsPerStagePixel, y * kTwipsPerStagePixel,
                (y + height) * kTwipsPerStagePixel};
}

void writeFileLength(QByteArray& movie, quint32 length) {
    // Lowest byte first, overwriting bytes 4 to 7 in place, so movie must already hold them.
    for (int i = 0; i < 4; ++i) {
        movie[kFileLengthOffset + i] = char((length >> (8 * i)) & 0xff);
    }
}

} // namespace swf::detail
