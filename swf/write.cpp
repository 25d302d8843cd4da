/*
 * Builds movies in memory and edits ready ones. MovieWriter's calls append finished tag records to
 * one buffer in call order and draw character ids from one counter; finish() then sets the header
 * in front, adds the end tag and packs the result. An error from doAction() is held back until
 * finish() returns it, so calls can be chained without checks. insertDoAction() splices one record
 * into the bytes of a parsed movie instead. Both ways the file length is written once the final
 * size is known.
 */
#include "swf/write.h"

#include "swf/avm1.h"
#include "swf/bits.h"
#include "swf/codec.h"
#include "swf/compression.h"
#include "swf/records.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace swf {

using detail::ByteWriter;

namespace {

// Alpha is left out. A field that stores it, like the text colour in defineText(), writes it
// separately right after.
QByteArray colorRgb(Color c) {
    const char rgb[3] = {char(c.r), char(c.g), char(c.b)};
    return QByteArray(rgb, 3);
}

// Rect takes both x edges first, then both y edges: a 550 by 400 stage at the origin becomes 0,
// 550, 0, 400, each in twips.
Rect pixelRect(int x, int y, int width, int height) {
    return Rect{x * kTwipsPerStagePixel, (x + width) * kTwipsPerStagePixel, y * kTwipsPerStagePixel,
                (y + height) * kTwipsPerStagePixel};
}

} // namespace

QByteArray writeTag(quint16 code, QByteArrayView body) {
    ByteWriter w;
    detail::writeTagHeader(w, code, body.size());
    w.raw(body);
    return w.bytes;
}

// The signature stays unpacked in each form and keeps the unpacked file length, so that length
// must be right before this is called. Input too short to hold a signature comes back unchanged.
QByteArray compress(QByteArrayView fws, Compression compression) {
    if (compression == Compression::None || fws.size() < kSignatureSize) {
        return fws.toByteArray();
    }
    QByteArrayView body = fws.sliced(kSignatureSize);
    QByteArray out = fws.first(kSignatureSize).toByteArray();
    if (compression == Compression::Zlib) {
        detail::writeCompression(out, Compression::Zlib);
        out += detail::deflateBody(body);
        return out;
    }
    detail::writeCompression(out, Compression::Lzma);
    QByteArray packed = detail::lzmaBody(body);
    ByteWriter w;
    // lzmaBody() returns the property bytes followed by the stream, so a result of 105 bytes is
    // written as length 100. The length goes between the signature and the property bytes.
    w.u32(quint32(packed.size() - 5)); // the stream's length, property bytes not counted
    out += w.bytes;
    out += packed;
    return out;
}

MovieWriter::MovieWriter(Stage stage) : stage_(stage) {}

MovieWriter& MovieWriter::tag(quint16 code, QByteArrayView body) {
    tags_ += writeTag(code, body);
    return *this;
}

MovieWriter& MovieWriter::fileAttributes(bool actionScript3, bool useNetwork) {
    ByteWriter w;
    w.u32((actionScript3 ? fileAttributes::ActionScript3 : 0u) |
          (useNetwork ? fileAttributes::UseNetwork : 0u));
    return tag(tag::FileAttributes, w.bytes);
}

MovieWriter& MovieWriter::backgroundColor(Color color) {
    return tag(tag::SetBackgroundColor, colorRgb(color));
}

MovieWriter& MovieWriter::doAction(const avm1::Assembler& code) {
    Result<QByteArray> body = code.doActionBody();
    if (!body.ok()) {
        // The first failure is the one kept. No tag is added for failed code, and later calls go
        // on appending, but finish() will return this error instead of a movie.
        if (!error_) {
            error_ = body.error();
        }
        return *this;
    }
    return tag(tag::DoAction, body.value());
}

MovieWriter& MovieWriter::doActionBytes(QByteArrayView bytecode) {
    return tag(tag::DoAction, bytecode);
}

MovieWriter& MovieWriter::doAbc(QByteArrayView abc, const QString& name) {
    ByteWriter w;
    w.u32(doAbc::LazyInitialize);
    w.string(name);
    w.raw(abc);
    return tag(tag::DoAbc, w.bytes);
}

// The shape's own origin is its top left corner, so place() alone decides where it lands. From the
// index bit counts on, the fields are packed bit by bit with no padding until align().
quint16 MovieWriter::defineRectangle(int widthPixels, int heightPixels, Color fill) {
    const quint16 id = nextId_++;
    const qint32 w = widthPixels * kTwipsPerStagePixel;
    const qint32 h = heightPixels * kTwipsPerStagePixel;
    ByteWriter s;
    s.u16(id);
    s.rect(Rect{0, w, 0, h});
    s.u8(1);    // one fill style
    s.u8(0x00); // solid
    s.raw(colorRgb(fill));
    s.u8(0);       // no line styles
    s.ubits(1, 4); // fill style index bits
    s.ubits(0, 4); // line style index bits

    // Style change: fill style 1 on, move to the origin.
    s.ubits(0, 1);       // not an edge
    // The flags decide which fields follow and in what order: here the move (a bit count and two
    // deltas), then the index for fill 1.
    s.ubits(0b00101, 5); // no new styles, no line, fill 1, no fill 0, move to
    s.ubits(1, 5);       // move bits
    s.sbits(0, 1);
    s.sbits(0, 1);
    s.ubits(1, 1); // fill style 1 = the first

    // Four straight edges, clockwise on screen; each is either horizontal or vertical.
    const int bits = std::max(detail::signedBits(w), detail::signedBits(h));
    // The format stores the width of a delta less 2, hence the floor of 2. A side of 11000 twips
    // needs 15 bits with its sign, so 13 is stored and each delta takes 15 bits.
    const int numBits = std::max(bits, 2) - 2;
    auto edge = [&](bool vertical, qint32 delta) {
        s.ubits(1, 1); // edge
        s.ubits(1, 1); // straight
        s.ubits(quint32(numBits), 4);
        s.ubits(0, 1); // not a general line
        s.ubits(vertical ? 1 : 0, 1);
        s.sbits(delta, numBits + 2);
    };
    // Each edge starts where the last one ended, and the deltas add up to zero, so the outline
    // closes at the origin. Fill style 1 colours the right-hand side of an edge, which is the
    // inside only while the path runs clockwise.
    edge(false, w);
    edge(true, h);
    edge(false, -w);
    edge(true, -h);
    // A cleared edge bit with all five style change flags cleared marks the end.
    s.ubits(0, 6); // end of shape
    s.align();
    tag(tag::DefineShape, s.bytes);
    return id;
}

quint16 MovieWriter::defineText(const QString& text, int widthPixels, int heightPixels,
                                int fontPixels, Color color, const QString& variable) {
    // A font with no glyphs names a device font: the player draws it with its own fonts.
    const quint16 fontId = nextId_++;
    ByteWriter f;
    f.u16(fontId);
    f.u8(0x00); // no layout, not wide, not bold or italic
    f.u8(0);    // language
    const QByteArray fontName("_sans");
    // The length byte tells where the name ends, so the name goes out as raw bytes.
    f.u8(quint32(fontName.size()));
    f.raw(fontName);
    f.u16(0); // glyphs
    f.u16(0); // code table offset
    tag(tag::DefineFont2, f.bytes);

    // One call uses up two ids, and the font's tag goes out before the field that refers to it. On
    // a fresh writer the font gets 1 and the field 2, and 2 is returned.
    const quint16 id = nextId_++;
    ByteWriter t;
    t.u16(id);
    t.rect(pixelRect(0, 0, widthPixels, heightPixels));
    // HasText, WordWrap, Multiline, ReadOnly, HasTextColor, HasFont.
    t.u8(0x80 | 0x40 | 0x20 | 0x08 | 0x04 | 0x01);
    // HasLayout, NoSelect.
    t.u8(0x20 | 0x10);
    t.u16(fontId);
    // The limit keeps the height within 16 bits: 3000 pixels are 60000 twips.
    t.u16(quint32(std::clamp(fontPixels, 1, 3000) * kTwipsPerStagePixel));
    t.raw(colorRgb(color));
    t.u8(color.a);
    t.u8(2);  // centred
    t.u16(0); // left margin
    t.u16(0); // right margin
    t.u16(0); // indent
    t.u16(0); // leading
    // The variable's name comes before the initial text in this tag; swapped, the field would show
    // the name.
    t.string(variable);
    t.string(text);
    tag(tag::DefineEditText, t.bytes);
    return id;
}

MovieWriter& MovieWriter::place(quint16 characterId, quint16 depth, int xPixels, int yPixels,
                                const QString& instanceName) {
    ByteWriter w;
    quint32 flags = 0x02 | 0x04; // has character, has matrix
    // This flag announces the name string at the end of the tag, so both tests of instanceName
    // must agree.
    if (!instanceName.isEmpty()) {
        flags |= 0x20;
    }
    w.u8(flags);
    w.u16(depth);
    w.u16(characterId);
    const qint32 x = xPixels * kTwipsPerStagePixel;
    const qint32 y = yPixels * kTwipsPerStagePixel;
    // Both offsets share one width, that of the longer. Offsets of 1100 and 800 twips need 12 and
    // 11 bits, so both are written with 12.
    const int n = std::max(detail::signedBits(x), detail::signedBits(y));
    w.ubits(0, 1); // no scale
    w.ubits(0, 1); // no rotation
    w.ubits(quint32(n), 5);
    w.sbits(x, n);
    w.sbits(y, n);
    w.align();
    if (!instanceName.isEmpty()) {
        w.string(instanceName);
    }
    return tag(tag::PlaceObject2, w.bytes);
}

MovieWriter& MovieWriter::showFrame() {
    ++frames_;
    return tag(tag::ShowFrame, {});
}

// Works on a buffer of its own and leaves the writer as it was, so one writer can be finished more
// than once, for example with different compressions.
Result<QByteArray> MovieWriter::finish(Compression compression) const {
    if (error_) {
        return *error_;
    }
    ByteWriter w;
    detail::writeSignature(w, Signature{Compression::None, stage_.version, 0}); // length below
    w.rect(pixelRect(0, 0, stage_.widthPixels, stage_.heightPixels));
    // The rate is fixed point with 8 fraction bits: 24 becomes 6144. The upper limit of 255.99
    // gives 65533, which still fits in 16 bits.
    w.u16(quint32(std::lround(std::clamp(stage_.frameRate, 0.0, 255.99) * 256)));
    w.u16(std::max<quint16>(frames_, 1));
    w.raw(tags_);
    w.raw(writeTag(tag::End, {}));
    if (w.bytes.size() > qsizetype(std::numeric_limits<quint32>::max())) {
        return Error{ErrorKind::TooLarge, QStringLiteral("a movie cannot be over 4 GiB")};
    }
    // Must come before compress(), which copies the signature as it stands: the length counts the
    // unpacked movie.
    detail::writeFileLength(w.bytes, quint32(w.bytes.size()));
    return compress(w.bytes, compression);
}

Result<QByteArray> insertDoAction(QByteArrayView movieBytes, QByteArrayView actions,
                                  const Limits& limits) {
    Result<Movie> movie = readMovie(movieBytes, limits);
    if (!movie.ok()) {
        return movie.error();
    }
    return insertDoAction(std::move(movie).value(), actions);
}

Result<QByteArray> insertDoAction(Movie movie, QByteArrayView actions) {
    // The position and the new length are worked out before movie.data is moved from below.
    const qsizetype at =
        *detail::afterLeadingHeaderTags(movie.tags, movie.tagsOffset, Arrived::All);
    const QByteArray inserted = writeTag(tag::DoAction, actions);
    const qint64 newLength = qint64(movie.data.size()) + inserted.size();
    if (newLength > qint64(std::numeric_limits<quint32>::max())) {
        return Error{ErrorKind::TooLarge, QStringLiteral("the movie would be over 4 GiB")};
    }
    QByteArray out = std::move(movie.data);
    out.insert(at, inserted);
    detail::writeFileLength(out, quint32(newLength));
    return out;
}

Result<QByteArray> labelledMovie(const LabelledMovie& wanted) {
    MovieWriter movie(wanted.stage);
    // From version 8 on the format expects a FileAttributes tag, and ActionScript 3 needs its flag
    // there.
    const bool flagged = wanted.avm2 || wanted.stage.version >= 8;
    if (flagged) {
        movie.fileAttributes(wanted.avm2);
    }
    movie.backgroundColor(wanted.background);

    const int w = wanted.stage.widthPixels;
    const int h = wanted.stage.heightPixels;
    // A tenth of the shorter side. On a 550 by 400 stage the inset is 40, which leaves a panel of
    // 470 by 320; the label gets 50 pixel type in a box of 390 by 150 at (80, 150). The lower
    // limits keep sizes positive on tiny stages.
    const int inset = std::max(1, std::min(w, h) / 10);
    const quint16 panel =
        movie.defineRectangle(std::max(1, w - 2 * inset), std::max(1, h - 2 * inset), wanted.panel);
    movie.place(panel, 1, inset, inset);
    if (!wanted.label.isEmpty()) {
        const int fontPixels = std::max(8, h / 8);
        const quint16 text = movie.defineText(wanted.label, std::max(1, w - 4 * inset),
                                              fontPixels * 3, fontPixels, wanted.textColor);
        movie.place(text, 2, 2 * inset, std::max(0, h / 2 - fontPixels), QStringLiteral("label"));
    }
    // With avm2 set, wanted.actions is ignored. Either kind of code goes in before showFrame(), so
    // it belongs to frame 1.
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

} // namespace swf
