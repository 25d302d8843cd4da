/*
 * Tells a movie from other bytes by its first three, then reads and writes the eight-byte
 * signature. One table pairs each packing with its letter, so reading and writing cannot disagree.
 * The overload with limits builds on the plain one and adds the checks on the stated length;
 * StreamingInsertion relies on these before it does arithmetic with that length.
 */
#include "swf/signature.h"

#include "swf/records.h"

#include <algorithm>
#include <array>
#include <utility>

namespace swf {

namespace {

// The magic is a letter for the body's packing, then "WS".
constexpr std::array<std::pair<Compression, char>, 3> kMagicLetters = {{
    {Compression::None, 'F'},
    {Compression::Zlib, 'C'},
    {Compression::Lzma, 'Z'},
}};
constexpr QByteArrayView kMagicTail("WS");

char magicLetter(Compression compression) {
    // The result is used without a test for end(), so each Compression value must have a row in
    // the table.
    const auto found = std::find_if(kMagicLetters.begin(), kMagicLetters.end(),
                                    [&](const auto& m) { return m.first == compression; });
    return found->second;
}

const std::pair<Compression, char>* magicOf(char letter) {
    const auto found = std::find_if(kMagicLetters.begin(), kMagicLetters.end(),
                                    [&](const auto& m) { return m.second == letter; });
    return found == kMagicLetters.end() ? nullptr : &*found;
}

} // namespace

bool mayStartSignature(QByteArrayView bytes) {
    if (bytes.isEmpty()) {
        return true;
    }
    if (!magicOf(bytes[0])) {
        return false;
    }
    // One byte alone, such as "C", leaves an empty tail, which any string starts with; from three
    // bytes on, just the two letters are compared.
    const QByteArrayView tail = bytes.sliced(1, std::min<qsizetype>(bytes.size() - 1, 2));
    return kMagicTail.startsWith(tail);
}

Result<Signature> readSignature(QByteArrayView bytes) {
    if (bytes.size() < kSignatureSize) {
        return Error{ErrorKind::Truncated, QStringLiteral("shorter than a movie's header")};
    }
    const auto* magic = magicOf(bytes[0]);
    if (!magic || bytes.sliced(1, 2) != kMagicTail) {
        return Error{ErrorKind::BadSignature, QStringLiteral("not a Flash movie")};
    }
    detail::ByteReader r(bytes, 3);
    Signature s;
    s.compression = magic->first;
    s.version = r.u8();
    s.fileLength = r.u32();
    return s;
}

Result<Signature> readSignature(QByteArrayView bytes, const Limits& limits) {
    Result<Signature> s = readSignature(bytes);
    if (!s.ok()) {
        return s;
    }
    // Past this check, taking kSignatureSize from the length cannot go below zero.
    if (s->fileLength < kSignatureSize) {
        return Error{
            ErrorKind::BadLength,
            QStringLiteral("declared length %1 is shorter than the header").arg(s->fileLength)};
    }
    if (qint64(s->fileLength) > limits.maxMovieBytes) {
        return Error{ErrorKind::TooLarge,
                     QStringLiteral("declared length %1 is over the limit of %2 bytes")
                         .arg(s->fileLength)
                         .arg(limits.maxMovieBytes)};
    }
    return s;
}

namespace detail {

void writeSignature(ByteWriter& w, const Signature& s) {
    w.u8(quint8(magicLetter(s.compression)));
    w.raw(kMagicTail);
    w.u8(s.version);
    w.u32(s.fileLength);
}

void writeCompression(QByteArray& movie, Compression compression) {
    // The packings differ in this letter alone; version and length stay as they are. The movie
    // must not be empty.
    movie[0] = magicLetter(compression);
}

} // namespace detail

} // namespace swf
