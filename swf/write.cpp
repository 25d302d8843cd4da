/*
 * Builds movies from tags and puts a DoAction tag into existing ones. MovieWriter's calls append
 * finished tag records to one buffer in call order, and finish() puts the header before them,
 * closes with End and packs the result. Insertion works on plain bytes, so its output is
 * uncompressed even when its input was packed. Both paths write the file length once the final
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

QByteArray writeTag(quint16 code, QByteArrayView body) {
    ByteWriter w;
    detail::writeTagHeader(w, code, body.size());
    w.raw(body);
    return w.bytes;
}

QByteArray compress(QByteArrayView fws, Compression compression) {
    // Input too short to hold a signature also comes back unchanged, which keeps the slicing below
    // in range.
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
    ByteWriter w;
    detail::writeRgb(w, color);
    return tag(tag::SetBackgroundColor, w.bytes);
}

MovieWriter& MovieWriter::doAction(const avm1::Assembler& code) {
    Result<QByteArray> body = code.doActionBody();
    if (!body.ok()) {
        // Only the first failure is kept. The tag is left out and later calls still append, but
        // finish() returns this error instead of a movie.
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

quint16 MovieWriter::newCharacterId() {
    return nextId_++;
}

MovieWriter& MovieWriter::showFrame() {
    ++frames_;
    return tag(tag::ShowFrame, {});
}

Result<QByteArray> MovieWriter::finish(Compression compression) const {
    if (error_) {
        return *error_;
    }
    ByteWriter w;
    detail::writeSignature(w, Signature{Compression::None, stage_.version, 0}); // length below
    w.rect(detail::pixelRect(0, 0, stage_.widthPixels, stage_.heightPixels));
    // The rate is stored in 256ths: 23.976 becomes 6138. The clamp keeps the product within 16
    // bits, since 255.99 gives 65533 while 256 would need 65536.
    w.u16(quint32(std::lround(std::clamp(stage_.frameRate, 0.0, 255.99) * 256)));
    // A movie on which showFrame() was never called still states one frame.
    w.u16(std::max<quint16>(frames_, 1));
    w.raw(tags_);
    // End goes into the output and not into tags_, so finish() leaves the writer as it was.
    w.raw(writeTag(tag::End, {}));
    if (w.bytes.size() > qsizetype(std::numeric_limits<quint32>::max())) {
        return Error{ErrorKind::TooLarge, QStringLiteral("a movie cannot be over 4 GiB")};
    }
    // Must come before compress(), which copies the header as it stands and so keeps the unpacked
    // length in a packed movie.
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
    // Given Arrived::All the position is always present, so it is read without a check; with no
    // tags at all it is tagsOffset.
    const qsizetype at =
        *detail::afterLeadingHeaderTags(movie.tags, movie.tagsOffset, Arrived::All);
    const QByteArray inserted = writeTag(tag::DoAction, actions);
    // Summed in 64 bits so that the check against the 32-bit length field sees the true size
    // before anything is changed.
    const qint64 newLength = qint64(movie.data.size()) + inserted.size();
    if (newLength > qint64(std::numeric_limits<quint32>::max())) {
        return Error{ErrorKind::TooLarge, QStringLiteral("the movie would be over 4 GiB")};
    }
    QByteArray out = std::move(movie.data);
    out.insert(at, inserted);
    detail::writeFileLength(out, quint32(newLength));
    return out;
}

} // namespace swf
