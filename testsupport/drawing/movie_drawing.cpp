#include "movie_drawing.h"

#include "swf/bits.h"
#include "swf/records.h"

#include <algorithm>

namespace drawing {

using namespace swf;
using namespace swf::detail;

quint16 defineRectangle(MovieWriter& movie, int widthPixels, int heightPixels, Color fill) {
    const quint16 id = movie.newCharacterId();
    const qint32 w = widthPixels * kTwipsPerStagePixel;
    const qint32 h = heightPixels * kTwipsPerStagePixel;
    ByteWriter s;
    s.u16(id);
    s.rect(Rect{0, w, 0, h});
    s.u8(1);    // one fill style
    s.u8(0x00); // solid
    writeRgb(s, fill);
    s.u8(0);       // no line styles
    s.ubits(1, 4); // fill style index bits
    s.ubits(0, 4); // line style index bits

    // Style change: fill style 1 on, move to the origin.
    s.ubits(0, 1);       // not an edge
    s.ubits(0b00101, 5); // no new styles, no line, fill 1, no fill 0, move to
    s.ubits(1, 5);       // move bits
    s.sbits(0, 1);
    s.sbits(0, 1);
    s.ubits(1, 1); // fill style 1 = the first

    // Four straight edges, clockwise on screen; each is either horizontal or vertical.
    const int bits = std::max(signedBits(w), signedBits(h));
    const int numBits = std::max(bits, 2) - 2;
    auto edge = [&](bool vertical, qint32 delta) {
        s.ubits(1, 1); // edge
        s.ubits(1, 1); // straight
        s.ubits(quint32(numBits), 4);
        s.ubits(0, 1); // not a general line
        s.ubits(vertical ? 1 : 0, 1);
        s.sbits(delta, numBits + 2);
    };
    edge(false, w);
    edge(true, h);
    edge(false, -w);
    edge(true, -h);
    s.ubits(0, 6); // end of shape
    s.align();
    movie.tag(tag::DefineShape, s.bytes);
    return id;
}

quint16 defineText(MovieWriter& movie, const QString& text, int widthPixels, int heightPixels,
                   int fontPixels, Color color, const QString& variable) {
    // A font with no glyphs names a device font: the player draws it with its own fonts.
    const quint16 fontId = movie.newCharacterId();
    ByteWriter f;
    f.u16(fontId);
    f.u8(0x00); // no layout, not wide, not bold or italic
    f.u8(0);    // language
    const QByteArray fontName("_sans");
    f.u8(quint32(fontName.size()));
    f.raw(fontName);
    f.u16(0); // glyphs
    f.u16(0); // code table offset
    movie.tag(tag::DefineFont2, f.bytes);

    const quint16 id = movie.newCharacterId();
    ByteWriter t;
    t.u16(id);
    t.rect(pixelRect(0, 0, widthPixels, heightPixels));
    // HasText, WordWrap, Multiline, ReadOnly, HasTextColor, HasFont.
    t.u8(0x80 | 0x40 | 0x20 | 0x08 | 0x04 | 0x01);
    // HasLayout, NoSelect.
    t.u8(0x20 | 0x10);
    t.u16(fontId);
    t.u16(quint32(std::clamp(fontPixels, 1, 3000) * kTwipsPerStagePixel));
    writeRgb(t, color);
    t.u8(color.a);
    t.u8(2);  // centred
    t.u16(0); // left margin
    t.u16(0); // right margin
    t.u16(0); // indent
    t.u16(0); // leading
    t.string(variable);
    t.string(text);
    movie.tag(tag::DefineEditText, t.bytes);
    return id;
}

MovieWriter& place(MovieWriter& movie, quint16 characterId, quint16 depth, int xPixels, int yPixels,
                   const QString& instanceName) {
    ByteWriter w;
    quint32 flags = 0x02 | 0x04; // has character, has matrix
    if (!instanceName.isEmpty()) {
        flags |= 0x20;
    }
    w.u8(flags);
    w.u16(depth);
    w.u16(characterId);
    const qint32 x = xPixels * kTwipsPerStagePixel;
    const qint32 y = yPixels * kTwipsPerStagePixel;
    const int n = std::max(signedBits(x), signedBits(y));
    w.ubits(0, 1); // no scale
    w.ubits(0, 1); // no rotation
    w.ubits(quint32(n), 5);
    w.sbits(x, n);
    w.sbits(y, n);
    w.align();
    if (!instanceName.isEmpty()) {
        w.string(instanceName);
    }
    return movie.tag(tag::PlaceObject2, w.bytes);
}

Result<QByteArray> labelledMovie(const LabelledMovie& wanted) {
    MovieWriter movie(wanted.stage);
    const bool flagged = wanted.avm2 || wanted.stage.version >= 8;
    if (flagged) {
        movie.fileAttributes(wanted.avm2);
    }
    movie.backgroundColor(wanted.background);

    const int w = wanted.stage.widthPixels;
    const int h = wanted.stage.heightPixels;
    const int inset = std::max(1, std::min(w, h) / 10);
    const quint16 panel = defineRectangle(movie, std::max(1, w - 2 * inset),
                                          std::max(1, h - 2 * inset), wanted.panel);
    place(movie, panel, 1, inset, inset);
    if (!wanted.label.isEmpty()) {
        const int fontPixels = std::max(8, h / 8);
        const quint16 text = defineText(movie, wanted.label, std::max(1, w - 4 * inset),
                                        fontPixels * 3, fontPixels, wanted.textColor);
        place(movie, text, 2, 2 * inset, std::max(0, h / 2 - fontPixels), QStringLiteral("label"));
    }
    if (wanted.avm2) {
        // An empty ABC block (version 46.16, no constants, methods, classes or scripts).
        movie.doAbc(QByteArray::fromHex("10002e00000000000000000000000000"),
                    QStringLiteral("frame1"));
    } else if (wanted.actions) {
        movie.doAction(*wanted.actions);
    }
    movie.showFrame();
    return movie.finish(wanted.compression);
}

} // namespace drawing
