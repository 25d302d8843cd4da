#include "swf/codec.h"

#include "swf/unpacker.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>

namespace swf::detail {

namespace {

Result<Unpacked> unpackWhole(Compression compression, QByteArrayView properties,
                             QByteArrayView body, qsizetype maxOut) {
    Unpacker unpacker(compression, properties, maxOut);
    Result<QByteArray> out = unpacker.feed(body);
    if (!out.ok()) {
        return out.error();
    }
    return Unpacked{std::move(out).value(), unpacker.streamEnded()};
}

} // namespace

Result<Unpacked> inflateBody(QByteArrayView compressed, qsizetype maxOut) {
    return unpackWhole(Compression::Zlib, {}, compressed, maxOut);
}

QByteArray deflateBody(QByteArrayView plain) {
    uLongf size = compressBound(uLong(plain.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                       reinterpret_cast<const Bytef*>(plain.data()), uLong(plain.size()),
                       Z_BEST_COMPRESSION);
    Q_ASSERT(rc == Z_OK); // only fails on too small a buffer or no memory
    (void)rc;
    out.resize(qsizetype(size));
    return out;
}

Result<Unpacked> unlzmaBody(QByteArrayView propsAndData, qsizetype maxOut) {
    if (propsAndData.size() < 5) {
        return Error{ErrorKind::Truncated, QStringLiteral("LZMA properties are missing")};
    }
    return unpackWhole(Compression::Lzma, propsAndData.first(5), propsAndData.sliced(5), maxOut);
}

QByteArray lzmaBody(QByteArrayView plain) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    // Small dictionaries keep decoding cheap; our movies are small.
    options.dict_size =
        std::max<uint32_t>(LZMA_DICT_SIZE_MIN, std::min<uint32_t>(options.dict_size, 1u << 22));
    lzma_stream ls = LZMA_STREAM_INIT;
    lzma_ret rc = lzma_alone_encoder(&ls, &options);
    Q_ASSERT(rc == LZMA_OK);

    // LZMA1 can grow bytes that do not pack past any bound made for LZMA2: the output grows
    // until the stream has ended.
    QByteArray out(plain.size() + plain.size() / 8 + 1024, Qt::Uninitialized);
    ls.next_in = reinterpret_cast<const uint8_t*>(plain.data());
    ls.avail_in = size_t(plain.size());
    do {
        if (ls.total_out == uint64_t(out.size())) {
            out.resize(out.size() * 2);
        }
        ls.next_out = reinterpret_cast<uint8_t*>(out.data()) + ls.total_out;
        ls.avail_out = size_t(out.size()) - size_t(ls.total_out);
        rc = lzma_code(&ls, LZMA_FINISH);
    } while (rc == LZMA_OK);
    Q_ASSERT(rc == LZMA_STREAM_END);
    out.resize(qsizetype(ls.total_out));
    lzma_end(&ls);
    // Drop the .lzma header's 8-byte size field, keep the 5 property bytes.
    return out.first(5) + out.sliced(13);
}

} // namespace swf::detail
