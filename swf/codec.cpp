#include "swf/codec.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <climits>

namespace swf::detail {

namespace {

// The output buffer grows with what really comes out, never straight to a declared size.
constexpr qsizetype kGrowStep = 256 * 1024;

// Dictionaries of ZWS movies are small; the bound keeps a hostile header from costing memory.
constexpr quint64 kLzmaMemoryLimit = 256ull * 1024 * 1024;

Error error(ErrorKind kind, const QString& message) {
    return Error{kind, message};
}

} // namespace

Result<Unpacked> inflateBody(QByteArrayView compressed, qsizetype maxOut) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        return error(ErrorKind::Decompress, QStringLiteral("zlib could not start"));
    }

    QByteArray out;
    int rc = Z_OK;
    qsizetype inPos = 0;
    while (out.size() < maxOut) {
        qsizetype produced = out.size();
        out.resize(std::min(maxOut, produced + kGrowStep));
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        zs.avail_out = uInt(out.size() - produced);
        if (zs.avail_in == 0 && inPos < compressed.size()) {
            qsizetype chunk = std::min<qsizetype>(compressed.size() - inPos, INT_MAX / 2);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + inPos));
            zs.avail_in = uInt(chunk);
            inPos += chunk;
        }
        rc = inflate(&zs, Z_NO_FLUSH);
        out.resize(qsizetype(zs.total_out));
        if (rc == Z_STREAM_END) {
            break;
        }
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && inPos >= compressed.size()) {
            break; // input used up before the stream's end
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            QString why = zs.msg ? QString::fromLatin1(zs.msg) : QStringLiteral("bad data");
            inflateEnd(&zs);
            return error(ErrorKind::Decompress, QStringLiteral("zlib: %1").arg(why));
        }
    }
    inflateEnd(&zs);
    return Unpacked{out, rc == Z_STREAM_END};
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
        return error(ErrorKind::Truncated, QStringLiteral("LZMA properties are missing"));
    }

    // liblzma's .lzma ("alone") decoder wants 5 property bytes and a 64-bit size; an unknown
    // size (all ones) lets it decode streams with or without an end marker.
    QByteArray header = propsAndData.first(5).toByteArray();
    header.append(QByteArray(8, char(0xff)));

    lzma_stream ls = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&ls, kLzmaMemoryLimit) != LZMA_OK) {
        return error(ErrorKind::Decompress, QStringLiteral("LZMA could not start"));
    }

    QByteArray out;
    QByteArrayView inputs[2] = {QByteArrayView(header), propsAndData.sliced(5)};
    int inputIndex = 0;
    lzma_ret rc = LZMA_OK;
    while (out.size() < maxOut) {
        qsizetype produced = out.size();
        out.resize(std::min(maxOut, produced + kGrowStep));
        ls.next_out = reinterpret_cast<uint8_t*>(out.data() + produced);
        ls.avail_out = size_t(out.size() - produced);
        if (ls.avail_in == 0 && inputIndex < 2) {
            ls.next_in = reinterpret_cast<const uint8_t*>(inputs[inputIndex].data());
            ls.avail_in = size_t(inputs[inputIndex].size());
            ++inputIndex;
        }
        rc = lzma_code(&ls, ls.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
        out.resize(qsizetype(ls.total_out));
        if (rc == LZMA_STREAM_END) {
            break;
        }
        if (rc == LZMA_OK) {
            continue;
        }
        if (rc == LZMA_BUF_ERROR) {
            break; // input used up before the stream's end: the caller checks the length
        }
        lzma_end(&ls);
        if (rc == LZMA_MEMLIMIT_ERROR) {
            return error(ErrorKind::TooLarge, QStringLiteral("LZMA dictionary is too large"));
        }
        return error(ErrorKind::Decompress,
                     QStringLiteral("LZMA: the compressed body is corrupt (code %1)").arg(rc));
    }
    lzma_end(&ls);
    return Unpacked{out, rc == LZMA_STREAM_END};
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

    QByteArray out(qsizetype(lzma_stream_buffer_bound(size_t(plain.size()))) + 64,
                   Qt::Uninitialized);
    ls.next_in = reinterpret_cast<const uint8_t*>(plain.data());
    ls.avail_in = size_t(plain.size());
    ls.next_out = reinterpret_cast<uint8_t*>(out.data());
    ls.avail_out = size_t(out.size());
    rc = lzma_code(&ls, LZMA_FINISH);
    Q_ASSERT(rc == LZMA_STREAM_END);
    (void)rc;
    out.resize(qsizetype(ls.total_out));
    lzma_end(&ls);
    // Drop the .lzma header's 8-byte size field, keep the 5 property bytes.
    return out.first(5) + out.sliced(13);
}

} // namespace swf::detail

namespace swf::detail {

struct Inflater::State {
    z_stream zs{};
    bool started = false;
};

Inflater::Inflater(qsizetype maxOut) : state_(new State), left_(maxOut) {
    state_->started = inflateInit(&state_->zs) == Z_OK;
}

Inflater::~Inflater() {
    if (state_->started) {
        inflateEnd(&state_->zs);
    }
    delete state_;
}

Result<QByteArray> Inflater::inflate(QByteArrayView input) {
    if (!state_->started) {
        return error(ErrorKind::Decompress, QStringLiteral("zlib could not start"));
    }
    QByteArray out;
    z_stream& zs = state_->zs;
    qsizetype inPos = 0;
    bool outputFull = false; // zlib may hold more output for the same input
    while (!ended_ && left_ > 0) {
        if (zs.avail_in == 0 && inPos < input.size()) {
            const qsizetype chunk = std::min<qsizetype>(input.size() - inPos, INT_MAX / 2);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + inPos));
            zs.avail_in = uInt(chunk);
            inPos += chunk;
        }
        if (zs.avail_in == 0 && !outputFull) {
            break;
        }
        const qsizetype produced = out.size();
        out.resize(produced + std::min(left_, kGrowStep));
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        zs.avail_out = uInt(out.size() - produced);
        const int rc = ::inflate(&zs, Z_NO_FLUSH);
        outputFull = zs.avail_out == 0;
        const qsizetype got = qsizetype(out.size() - produced) - qsizetype(zs.avail_out);
        out.resize(produced + got);
        left_ -= got;
        if (rc == Z_STREAM_END || left_ == 0) {
            ended_ = true;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            const QString why = zs.msg ? QString::fromLatin1(zs.msg) : QStringLiteral("bad data");
            return error(ErrorKind::Decompress, QStringLiteral("zlib: %1").arg(why));
        }
    }
    zs.avail_in = 0; // what is left of this input is not wanted (ended) or was all taken
    return out;
}

} // namespace swf::detail
