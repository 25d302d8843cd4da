#include "swf/read.h"

#include "swf/codec.h"
#include "swf/compression.h"
#include "swf/records.h"
#include "swf/signature.h"

#include <algorithm>
#include <optional>

namespace swf {

using detail::ByteReader;

namespace {

// The longest frame size rect (5 + 4 * 31 bits) and the frame rate and count.
constexpr qsizetype kMaxHeaderSize = kSignatureSize + 17 + 4;
constexpr qsizetype kFirstTagBytes = 6 + 4; // a long record header and FileAttributes' flags

Error error(ErrorKind kind, const QString& message) {
    return Error{kind, message};
}

// The movie as FWS bytes: the first `wanted` bytes of it, or all when wanted < 0.
Result<QByteArray> unpack(QByteArrayView bytes, const Signature& s, qsizetype wanted) {
    const qsizetype length = qsizetype(s.fileLength);
    const qsizetype target = wanted < 0 ? length : std::min(wanted, length);
    if (s.compression == Compression::None) {
        if (bytes.size() < target) {
            return error(
                ErrorKind::Truncated,
                QStringLiteral("the movie has %1 of its %2 bytes").arg(bytes.size()).arg(length));
        }
        return bytes.first(target).toByteArray();
    }

    Result<detail::Unpacked> body = detail::Unpacked{};
    if (s.compression == Compression::Zlib) {
        body = detail::inflateBody(bytes.sliced(kSignatureSize), target - kSignatureSize);
    } else {
        if (bytes.size() < kLzmaPropertiesOffset) {
            return error(ErrorKind::Truncated, QStringLiteral("LZMA header is cut short"));
        }
        body = detail::unlzmaBody(bytes.sliced(kLzmaPropertiesOffset), target - kSignatureSize);
    }
    if (!body.ok()) {
        return body.error();
    }
    const qsizetype got = body->data.size();
    // Some tools write a wrong length: a stream that ends by its own end marker is complete.
    // One that stops because the input does is a cut-off download.
    if (got < target - kSignatureSize && !body->streamEnded) {
        return error(ErrorKind::Truncated,
                     QStringLiteral("the compressed body holds %1 of %2 declared bytes")
                         .arg(got + kSignatureSize)
                         .arg(length));
    }
    QByteArray out = bytes.first(kSignatureSize).toByteArray();
    detail::writeCompression(out, Compression::None);
    out += body->data;
    detail::writeFileLength(out, quint32(out.size()));
    return out;
}

// The fields after the signature: frame size, rate and count.
Header readHeaderFields(ByteReader& r, const Signature& s) {
    Header h;
    h.compression = s.compression;
    h.version = s.version;
    h.fileLength = s.fileLength;
    h.frameSize = r.rect();
    h.frameRate = r.u16() / 256.0; // 8.8 fixed point
    h.frameCount = r.u16();
    return h;
}

// The opening every reader shares: signature, as much of the movie unpacked as it needs, and
// the header fields read from there.
struct Opened {
    Header header;
    QByteArray fws;       // the first `wanted` bytes, or the whole movie
    qsizetype tagsOffset; // where the first tag's record header starts
};

Result<Opened> openMovie(QByteArrayView bytes, const Limits& limits, qsizetype wanted) {
    Result<Signature> s = readSignature(bytes, limits);
    if (!s.ok()) {
        return s.error();
    }
    Result<QByteArray> fws = unpack(bytes, *s, wanted);
    if (!fws.ok()) {
        return fws.error();
    }
    ByteReader r(*fws, kSignatureSize);
    const Header h = readHeaderFields(r, *s);
    if (r.failed()) {
        return error(ErrorKind::Truncated, QStringLiteral("the header is cut short"));
    }
    return Opened{h, std::move(fws).value(), r.pos()};
}

bool flagsActionScript3(const Tag& first, QByteArrayView fws) {
    ByteReader r(fws, first.bodyOffset());
    const quint8 flags = r.u8();
    return !r.failed() && first.code == tag::FileAttributes && first.length >= 1 &&
           (flags & fileAttributes::ActionScript3) != 0;
}

// The record headers of the tags that begin within data, from offset: up to End (included),
// at most maxTags; a tag whose body goes past the data ends the walk after it.
std::vector<Tag> readTagHeadersIn(QByteArrayView data, qsizetype offset, size_t maxTags) {
    std::vector<Tag> tags;
    ByteReader r(data, offset);
    while (tags.size() < maxTags && r.remaining() > 0) {
        const Tag t = detail::readTagHeader(r);
        if (r.failed()) {
            break;
        }
        tags.push_back(t);
        if (t.code == tag::End || t.endOffset() >= data.size()) {
            break;
        }
        r = ByteReader(data, t.endOffset());
    }
    return tags;
}

} // namespace

namespace detail {

std::optional<qsizetype> afterLeadingHeaderTags(const std::vector<Tag>& tags, qsizetype tagsOffset,
                                                Arrived arrived) {
    const bool allTags = arrived == Arrived::All;
    if (tags.empty()) {
        return allTags ? std::optional<qsizetype>(tagsOffset) : std::nullopt;
    }
    const auto endsFrame = [&](size_t i) {
        return tags[i].code == tag::ShowFrame || tags[i].code == tag::End;
    };
    const size_t first = tags[0].code == tag::FileAttributes ? 1 : 0;
    size_t end = first;
    while (end < tags.size() &&
           (tags[end].code == tag::Metadata || tags[end].code == tag::SetBackgroundColor)) {
        ++end;
    }
    if (end == tags.size() && !allTags) {
        return std::nullopt; // the next tag may be one of them too
    }
    for (size_t i = first; i < first + 2; ++i) {
        if (i >= tags.size()) {
            if (!allTags) {
                return std::nullopt;
            }
            break;
        }
        if (endsFrame(i)) {
            break;
        }
        if (tags[i].code == tag::SetBackgroundColor) {
            end = std::max(end, i + 1);
        }
    }
    return end == 0 ? tagsOffset : tags[end - 1].endOffset();
}

} // namespace detail

Result<std::optional<MovieStart>> readMovieStart(QByteArrayView fws, Arrived arrived,
                                                 const Limits& limits) {
    const bool whole = arrived == Arrived::All;
    if (fws.size() < kSignatureSize && !whole) {
        return std::optional<MovieStart>();
    }
    Result<Signature> s = readSignature(fws, limits);
    if (!s.ok()) {
        return s.error();
    }
    if (s->compression != Compression::None) {
        return error(ErrorKind::Malformed, QStringLiteral("the movie is still compressed"));
    }
    ByteReader r(fws, kSignatureSize);
    MovieStart start;
    start.header = readHeaderFields(r, *s);
    if (r.failed()) {
        if (whole) {
            return error(ErrorKind::Truncated, QStringLiteral("the header is cut short"));
        }
        return std::optional<MovieStart>();
    }
    // The leading run of header tags is short; a few more than the rule looks at are enough
    // to tell where it ends, however many Metadata tags a tool wrote.
    constexpr size_t kMaxTags = 64;
    const std::vector<Tag> tags = readTagHeadersIn(fws, r.pos(), kMaxTags);
    const Arrived tagsArrived =
        (!tags.empty() && tags.back().code == tag::End) || (whole && tags.size() < kMaxTags)
            ? Arrived::All
            : Arrived::SoFar;
    if (!tags.empty() && tags[0].code == tag::FileAttributes && tags[0].length >= 1 &&
        fws.size() <= tags[0].bodyOffset()) {
        return std::optional<MovieStart>(); // its flags have not come yet
    }
    start.actionScript3 = !tags.empty() && flagsActionScript3(tags[0], fws);
    if (start.actionScript3) {
        return std::optional<MovieStart>(start); // told by its first tag: nothing goes in
    }
    const std::optional<qsizetype> at = detail::afterLeadingHeaderTags(tags, r.pos(), tagsArrived);
    if (!at || *at > fws.size()) {
        if (whole) {
            return error(ErrorKind::Truncated, QStringLiteral("a leading tag is cut short"));
        }
        return std::optional<MovieStart>();
    }
    start.doActionOffset = *at;
    return std::optional<MovieStart>(start);
}

Result<Header> readHeader(QByteArrayView bytes, const Limits& limits) {
    Result<Opened> opened = openMovie(bytes, limits, kMaxHeaderSize);
    if (!opened.ok()) {
        return opened.error();
    }
    return opened->header;
}

Result<QByteArray> decompress(QByteArrayView bytes, const Limits& limits) {
    Result<Signature> s = readSignature(bytes, limits);
    if (!s.ok()) {
        return s.error();
    }
    return unpack(bytes, *s, -1);
}

Result<std::vector<Tag>> readTags(QByteArrayView fws, qsizetype offset) {
    std::vector<Tag> tags;
    ByteReader r(fws, offset);
    while (r.remaining() > 0) {
        const Tag t = detail::readTagHeader(r);
        if (r.failed()) {
            return error(ErrorKind::Truncated,
                         QStringLiteral("tag header at byte %1 is cut short").arg(t.offset));
        }
        if (t.length > r.remaining()) {
            return error(ErrorKind::Truncated,
                         QStringLiteral("tag %1 at byte %2 claims %3 bytes, %4 are left")
                             .arg(t.code)
                             .arg(t.offset)
                             .arg(t.length)
                             .arg(r.remaining()));
        }
        tags.push_back(t);
        if (t.code == tag::End) {
            break;
        }
        r = ByteReader(fws, t.endOffset());
    }
    return tags;
}

Result<Movie> readMovie(QByteArrayView bytes, const Limits& limits) {
    Result<Opened> opened = openMovie(bytes, limits, -1);
    if (!opened.ok()) {
        return opened.error();
    }
    Opened& o = opened.value();
    o.header.fileLength = quint32(o.fws.size());
    Result<std::vector<Tag>> tags = readTags(o.fws, o.tagsOffset);
    if (!tags.ok()) {
        return tags.error();
    }
    return Movie{o.header, std::move(o.fws), o.tagsOffset, std::move(tags).value()};
}

bool isAvm2(const Movie& movie) {
    return !movie.tags.empty() && flagsActionScript3(movie.tags.front(), movie.data);
}

Result<bool> declaresActionScript3(QByteArrayView bytes, const Limits& limits) {
    Result<Opened> opened = openMovie(bytes, limits, kMaxHeaderSize + kFirstTagBytes);
    if (!opened.ok()) {
        return opened.error();
    }
    ByteReader r(opened->fws, opened->tagsOffset);
    const Tag first = detail::readTagHeader(r);
    return !r.failed() && flagsActionScript3(first, opened->fws);
}

} // namespace swf
