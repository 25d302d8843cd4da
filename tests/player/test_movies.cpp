/*
 * Builds small SWF movies byte by byte. Actions collects AVM1 byte code, and movie() sets it among
 * tags behind a stage header, adding the eight-byte file header last because that holds the total
 * length. zlibMovie() and lzmaMovie() take such a finished, uncompressed movie and pack what
 * follows those eight bytes. Multi-byte integers are little-endian, while bit fields go through
 * Bits, highest bit first.
 */
#include "test_movies.h"

#include <QtEndian>

#include <lzma.h>

#include <cstring>
#include <stdexcept>

namespace testmovies {

namespace {

void appendU16(QByteArray& out, unsigned value) {
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

void appendU32(QByteArray& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.append(char((value >> (8 * i)) & 0xff));
    }
}

QByteArray tag(unsigned code, const QByteArray& body) {
    QByteArray out;
    // The header keeps the code above six length bits. The value 63 there means that a 32-bit
    // length follows, so a body of exactly 63 bytes already needs the long form. An empty tag 1
    // becomes 40 00.
    if (body.size() < 63) {
        appendU16(out, (code << 6) | unsigned(body.size()));
    } else {
        appendU16(out, (code << 6) | 0x3f);
        appendU32(out, std::uint32_t(body.size()));
    }
    return out + body;
}

// Joins fields of any width without byte alignment between them. finish() must come last, or a
// partly filled byte is missing from the result.
class Bits {
public:
    void put(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            current_ = std::uint8_t((current_ << 1) | ((value >> i) & 1));
            if (++used_ == 8) {
                flush();
            }
        }
    }
    QByteArray finish() {
        if (used_ > 0) {
            // The leftover bits move to the top and zeros fill the rest: a lone 10000 becomes
            // 0x80.
            current_ = std::uint8_t(current_ << (8 - used_));
            flush();
        }
        return out_;
    }

private:
    void flush() {
        out_.append(char(current_));
        current_ = 0;
        used_ = 0;
    }
    QByteArray out_;
    std::uint8_t current_ = 0;
    int used_ = 0;
};

// A RECT of twips with 16-bit fields.
QByteArray rect(int xMax, int yMax) {
    Bits bits;
    // Five bits give the field width, then come xMin, xMax, yMin and yMax: 69 bits, padded to 9
    // bytes. The fields are signed, so a side must stay below 32768 twips.
    bits.put(16, 5);
    bits.put(0, 16);
    bits.put(std::uint32_t(xMax), 16);
    bits.put(0, 16);
    bits.put(std::uint32_t(yMax), 16);
    return bits.finish();
}

QByteArray rgb(std::uint32_t color) {
    QByteArray out;
    out.append(char((color >> 16) & 0xff));
    out.append(char((color >> 8) & 0xff));
    out.append(char(color & 0xff));
    return out;
}

// DefineShape (id 1): a filled rectangle over most of the stage, in a colour unlike the
// background so that a screenshot shows whether the movie is drawn.
QByteArray rectangleShape(int width, int height) {
    QByteArray body;
    appendU16(body, 1);
    body += rect(width, height);
    body.append(char(1)); // one fill style
    body.append(char(0)); // solid
    body += rgb(0xff9900);
    body.append(char(0)); // no line styles
    Bits bits;
    bits.put(1, 4); // fill bits
    bits.put(0, 4); // line bits
    const int x0 = width / 4, y0 = height / 4, x1 = width * 3 / 4, y1 = height * 3 / 4;
    // Style change: move to (x0, y0), fill style 1.
    bits.put(0, 1);
    bits.put(0b00011,
             5); // StateFillStyle0 | StateMoveTo ... flags: newStyles, line, fill1, fill0, move
    bits.put(16, 5);
    bits.put(std::uint32_t(x0), 16);
    bits.put(std::uint32_t(y0), 16);
    bits.put(1, 1); // fill style 0 index (1 bit)
    auto straight = [&bits](int dx, int dy) {
        bits.put(1, 1);  // edge
        bits.put(1, 1);  // straight
        // The format stores the width less two, so 14 means 16 bits.
        bits.put(14, 4); // 16 bits per coordinate
        bits.put(1, 1);  // general line
        // Negative steps are kept as two's complement: on the 8000 twip wide stage the edge back
        // to the left is -4000, written as 61536.
        bits.put(std::uint32_t(dx) & 0xffff, 16);
        bits.put(std::uint32_t(dy) & 0xffff, 16);
    };
    straight(x1 - x0, 0);
    straight(0, y1 - y0);
    straight(x0 - x1, 0);
    straight(0, y0 - y1);
    bits.put(0, 6); // end of shape
    body += bits.finish();
    return tag(2, body);
}

QByteArray placeShape() {
    QByteArray body;
    body.append(char(0x02)); // has character
    appendU16(body, 1);      // depth
    appendU16(body, 1);      // character id
    return tag(26, body);    // PlaceObject2
}

} // namespace

Actions& Actions::op(std::uint8_t code, const QByteArray& payload) {
    code_.append(char(code));
    // Codes from 0x80 up carry a 16-bit length, so a payload must fit in 65535 bytes. A payload
    // given with a lower code would be dropped.
    if (code >= 0x80) {
        appendU16(code_, unsigned(payload.size()));
        code_ += payload;
    }
    return *this;
}

Actions& Actions::push(const QString& text) {
    // Type 0 is a text ended by a zero byte: "one" gives 96 05 00 00 6f 6e 65 00.
    QByteArray payload(1, 0);
    payload += text.toUtf8();
    payload.append('\0');
    return op(0x96, payload);
}

Actions& Actions::push(double number) {
    QByteArray payload(1, 6);
    std::uint64_t bits;
    std::memcpy(&bits, &number, sizeof bits);
    // For 1.0, which is 0x3ff0000000000000, the bytes are 00 00 f0 3f and then four zeros.
    appendU32(payload, std::uint32_t(bits >> 32)); // high word first, each little-endian
    appendU32(payload, std::uint32_t(bits));
    return op(0x96, payload);
}

Actions& Actions::push(int number) {
    QByteArray payload(1, 7);
    appendU32(payload, std::uint32_t(number));
    return op(0x96, payload);
}

Actions& Actions::pushBool(bool value) {
    QByteArray payload(1, 5);
    payload.append(char(value ? 1 : 0));
    return op(0x96, payload);
}

Actions& Actions::getVariable() {
    return op(0x1c);
}
Actions& Actions::setVariable() {
    return op(0x1d);
}
Actions& Actions::getMember() {
    return op(0x4e);
}
Actions& Actions::setMember() {
    return op(0x4f);
}
Actions& Actions::callMethod() {
    return op(0x52);
}
Actions& Actions::pop() {
    return op(0x17);
}
Actions& Actions::add() {
    return op(0x47);
}
Actions& Actions::initObject() {
    return op(0x43);
}
Actions& Actions::stop() {
    return op(0x07);
}

Actions& Actions::getUrl(const QString& url, const QString& target) {
    QByteArray payload = url.toUtf8();
    payload.append('\0');
    payload += target.toUtf8();
    payload.append('\0');
    return op(0x83, payload);
}

Actions& Actions::getUrl2(std::uint8_t flags) {
    return op(0x9a, QByteArray(1, char(flags)));
}

Actions& Actions::set(const QString& name, const QString& value) {
    return push(name).push(value).setVariable();
}

QByteArray movie(const Actions& frame1, const MovieOptions& options) {
    const int width = 400 * 20, height = 300 * 20;
    QByteArray body = rect(width, height);
    appendU16(body, 24 << 8); // 24 frames per second
    appendU16(body, unsigned(options.frames));
    // From version 8 on, FileAttributes has to be the first tag. Bit 0x01 asks for network access,
    // 0x08 marks ActionScript 3.
    if (options.version >= 8) {
        QByteArray flags;
        appendU32(flags, 0x01 | (options.actionScript3 ? 0x08 : 0));
        body += tag(69, flags);
    }
    body += tag(9, rgb(options.background));
    body += rectangleShape(width, height);
    body += placeShape();
    // The padding stands before the first ShowFrame, so a player reading in order gets through all
    // of it before frame 1 is complete.
    if (options.paddingBytes > 0) {
        QByteArray data(options.paddingBytes, 0);
        for (int i = 0; i < data.size(); ++i) {
            data[i] = char((i * 7919) >> 3); // not all zeros, so compression cannot hide it
        }
        body += tag(87, QByteArray(2, char(0x7f)) + QByteArray(4, 0) + data); // DefineBinaryData
    }
    // DoAction belongs to the frame closed by the next ShowFrame, hence its place before the loop.
    // The added zero byte ends the action list.
    if (!frame1.bytes().isEmpty()) {
        body += tag(12, frame1.bytes() + QByteArray(1, 0));
    }
    for (int i = 0; i < options.frames; ++i) {
        body += tag(1, {});
    }
    body += tag(0, {});

    QByteArray out("FWS");
    out.append(char(options.version));
    appendU32(out, std::uint32_t(8 + body.size()));
    return out + body;
}

// The eight header bytes stay uncompressed and still give the unpacked length. The version byte is
// copied too, so the plain movie must be built with a version that allows this compression.
QByteArray zlibMovie(const QByteArray& plain) {
    QByteArray out = plain.left(8);
    out[0] = 'C';
    return out + qCompress(plain.mid(8), 9).mid(4); // qCompress prefixes the length
}

QByteArray lzmaMovie(const QByteArray& plain) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&stream, &options) != LZMA_OK) {
        throw std::runtime_error("lzma encoder");
    }
    const QByteArray input = plain.mid(8);
    // A single lzma_code call has to finish the stream, so the buffer has 1024 bytes to spare for
    // the header and for data that does not shrink. If space ran out, the result would not be
    // LZMA_STREAM_END and the function would throw.
    QByteArray packed(input.size() + 1024, 0);
    stream.next_in = reinterpret_cast<const std::uint8_t*>(input.constData());
    stream.avail_in = size_t(input.size());
    stream.next_out = reinterpret_cast<std::uint8_t*>(packed.data());
    stream.avail_out = size_t(packed.size());
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    packed.resize(packed.size() - qsizetype(stream.avail_out));
    // The encoder is released before the check, so the throw below does not leak it.
    lzma_end(&stream);
    if (result != LZMA_STREAM_END) {
        throw std::runtime_error("lzma");
    }
    // The alone format: 5 property bytes, 8 size bytes, data. ZWS keeps the properties and
    // replaces the size by the data's length, written before them.
    QByteArray out = plain.left(8);
    out[0] = 'Z';
    // 13 is the 5 property bytes plus the 8 size bytes: 1013 packed bytes give a length of 1000,
    // and the data starts at byte 17 of the result.
    appendU32(out, std::uint32_t(packed.size() - 13));
    return out + packed.left(5) + packed.mid(13);
}

} // namespace testmovies
