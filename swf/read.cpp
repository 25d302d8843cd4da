#include "swf/read.h"

#include "swf/bits.h"
#include "swf/compression.h"
#include "swf/write.h"

#include <algorithm>
#include <limits>

namespace swf {

using detail::ByteReader;

namespace {

constexpr qsizetype signatureSize = 8;  // "FWS", version, 32-bit file length
constexpr qsizetype zwsPrefixSize = 12; // plus the 32-bit compressed length
// The longest frame size rect (5 + 4 * 31 bits) and the frame rate and count.
constexpr qsizetype maxHeaderSize = signatureSize + 17 + 4;

Error error(ErrorKind kind, const QString& message) {
    return Error{kind, message};
}

struct Signature {
    Compression compression;
    quint8 version;
    quint32 fileLength;
};

Result<Signature> readSignature(QByteArrayView bytes, const Limits& limits) {
    if (bytes.size() < signatureSize)
        return error(ErrorKind::Truncated, QStringLiteral("shorter than a movie's header"));
    Signature s{};
    const QByteArrayView magic = bytes.first(3);
    if (magic == "FWS")
        s.compression = Compression::None;
    else if (magic == "CWS")
        s.compression = Compression::Zlib;
    else if (magic == "ZWS")
        s.compression = Compression::Lzma;
    else
        return error(ErrorKind::BadSignature, QStringLiteral("not a Flash movie"));
    ByteReader r(bytes, 3);
    s.version = r.u8();
    s.fileLength = r.u32();
    if (s.fileLength < signatureSize)
        return error(
            ErrorKind::BadLength,
            QStringLiteral("declared length %1 is shorter than the header").arg(s.fileLength));
    if (qint64(s.fileLength) > limits.maxMovieBytes)
        return error(ErrorKind::TooLarge,
                     QStringLiteral("declared length %1 is over the limit of %2 bytes")
                         .arg(s.fileLength)
                         .arg(limits.maxMovieBytes));
    return s;
}

// The movie as FWS bytes: the first `wanted` bytes of it, or all when wanted < 0.
Result<QByteArray> unpack(QByteArrayView bytes, const Signature& s, qsizetype wanted) {
    const qsizetype length = qsizetype(s.fileLength);
    const qsizetype target = wanted < 0 ? length : std::min(wanted, length);
    if (s.compression == Compression::None) {
        if (bytes.size() < target)
            return error(
                ErrorKind::Truncated,
                QStringLiteral("the movie has %1 of its %2 bytes").arg(bytes.size()).arg(length));
        QByteArray out = bytes.first(target).toByteArray();
        return out;
    }

    Result<detail::Unpacked> body = detail::Unpacked{};
    if (s.compression == Compression::Zlib) {
        body = detail::inflateBody(bytes.sliced(signatureSize), target - signatureSize);
    } else {
        if (bytes.size() < zwsPrefixSize)
            return error(ErrorKind::Truncated, QStringLiteral("LZMA header is cut short"));
        body = detail::unlzmaBody(bytes.sliced(zwsPrefixSize), target - signatureSize);
    }
    if (!body.ok())
        return body.error();
    const qsizetype got = body->data.size();
    // Some tools write a wrong length: a stream that ends by its own end marker is complete.
    // One that stops because the input does is a cut-off download.
    if (got < target - signatureSize && !body->streamEnded)
        return error(ErrorKind::Truncated,
                     QStringLiteral("the compressed body holds %1 of %2 declared bytes")
                         .arg(got + signatureSize)
                         .arg(length));
    QByteArray out = bytes.first(signatureSize).toByteArray();
    out[0] = 'F';
    out += body->data;
    const quint32 realLength = quint32(out.size());
    for (int i = 0; i < 4; ++i)
        out[4 + i] = char((realLength >> (8 * i)) & 0xff);
    return out;
}

// Header fields from the start of an FWS movie; also gives where the tags begin.
Result<Header> parseHeader(QByteArrayView fws, const Signature& s, qsizetype* tagsOffset) {
    ByteReader r(fws, signatureSize);
    Header h;
    h.compression = s.compression;
    h.version = s.version;
    h.fileLength = s.fileLength;
    h.frameSize = r.rect();
    const quint16 rate = r.u16();
    h.frameRate = rate / 256.0;
    h.frameCount = r.u16();
    if (r.failed())
        return error(ErrorKind::Truncated, QStringLiteral("the header is cut short"));
    if (tagsOffset)
        *tagsOffset = r.pos();
    return h;
}

} // namespace

Result<Header> readHeader(QByteArrayView bytes, const Limits& limits) {
    Result<Signature> s = readSignature(bytes, limits);
    if (!s.ok())
        return s.error();
    Result<QByteArray> start = unpack(bytes, *s, maxHeaderSize);
    if (!start.ok())
        return start.error();
    return parseHeader(*start, *s, nullptr);
}

Result<QByteArray> decompress(QByteArrayView bytes, const Limits& limits) {
    Result<Signature> s = readSignature(bytes, limits);
    if (!s.ok())
        return s.error();
    return unpack(bytes, *s, -1);
}

Result<std::vector<Tag>> readTags(QByteArrayView fws, qsizetype offset) {
    std::vector<Tag> tags;
    ByteReader r(fws, offset);
    while (r.remaining() > 0) {
        Tag t;
        t.offset = r.pos();
        const quint16 codeAndLength = r.u16();
        t.code = codeAndLength >> 6;
        t.length = codeAndLength & 0x3f;
        if (t.length == 0x3f)
            t.length = r.u32();
        if (r.failed())
            return error(ErrorKind::Truncated,
                         QStringLiteral("tag header at byte %1 is cut short").arg(t.offset));
        t.headerSize = r.pos() - t.offset;
        if (t.length > r.remaining())
            return error(ErrorKind::Truncated,
                         QStringLiteral("tag %1 at byte %2 claims %3 bytes, %4 are left")
                             .arg(t.code)
                             .arg(t.offset)
                             .arg(t.length)
                             .arg(r.remaining()));
        tags.push_back(t);
        if (t.code == tag::End)
            break;
        r = ByteReader(fws, t.endOffset());
    }
    return tags;
}

Result<Movie> readMovie(QByteArrayView bytes, const Limits& limits) {
    Result<Signature> s = readSignature(bytes, limits);
    if (!s.ok())
        return s.error();
    Result<QByteArray> fws = unpack(bytes, *s, -1);
    if (!fws.ok())
        return fws.error();
    qsizetype tagsOffset = 0;
    Result<Header> header = parseHeader(*fws, *s, &tagsOffset);
    if (!header.ok())
        return header.error();
    header.value().fileLength = quint32(fws->size());
    Result<std::vector<Tag>> tags = readTags(*fws, tagsOffset);
    if (!tags.ok())
        return tags.error();
    return Movie{header.value(), std::move(fws).value(), tagsOffset, std::move(tags).value()};
}

bool isAvm2(const Movie& movie) {
    for (const Tag& t : movie.tags) {
        if (t.code == tag::DoAbc || t.code == tag::DoAbcWithoutFlags)
            return true;
        if (t.code == tag::FileAttributes && t.length >= 1 &&
            (quint8(movie.data[t.bodyOffset()]) & fileAttributes::ActionScript3))
            return true;
    }
    return false;
}

Result<bool> declaresActionScript3(QByteArrayView bytes, const Limits& limits) {
    Result<Signature> s = readSignature(bytes, limits);
    if (!s.ok())
        return s.error();
    constexpr qsizetype firstTagBytes = 6 + 4; // long record header and the 32-bit flags
    Result<QByteArray> start = unpack(bytes, *s, maxHeaderSize + firstTagBytes);
    if (!start.ok())
        return start.error();
    qsizetype tagsOffset = 0;
    Result<Header> header = parseHeader(*start, *s, &tagsOffset);
    if (!header.ok())
        return header.error();
    ByteReader r(*start, tagsOffset);
    const quint16 codeAndLength = r.u16();
    qsizetype length = codeAndLength & 0x3f;
    if (length == 0x3f)
        length = r.u32();
    const quint8 flags = r.u8();
    return !r.failed() && length >= 1 && (codeAndLength >> 6) == tag::FileAttributes &&
           (flags & fileAttributes::ActionScript3) != 0;
}

Result<QByteArray> insertDoAction(QByteArrayView movieBytes, QByteArrayView actions,
                                  const Limits& limits) {
    Result<Movie> movie = readMovie(movieBytes, limits);
    if (!movie.ok())
        return movie.error();
    return insertDoAction(std::move(movie).value(), actions);
}

Result<QByteArray> insertDoAction(Movie movie, QByteArrayView actions) {
    qsizetype at = movie.tagsOffset;
    for (const Tag& t : movie.tags) {
        if (t.code == tag::FileAttributes) {
            at = t.endOffset();
            break;
        }
        if (t.code == tag::ShowFrame || t.code == tag::End)
            break;
    }

    const QByteArray inserted = encodeTag(tag::DoAction, actions);
    const qint64 newLength = qint64(movie.data.size()) + inserted.size();
    if (newLength > qint64(std::numeric_limits<quint32>::max()))
        return error(ErrorKind::TooLarge, QStringLiteral("the movie would be over 4 GiB"));

    QByteArray out = std::move(movie.data);
    out.insert(at, inserted);
    for (int i = 0; i < 4; ++i)
        out[4 + i] = char((quint64(newLength) >> (8 * i)) & 0xff);
    return out;
}

} // namespace swf
