/*
 * Feeds packed bytes piece by piece to zlib or liblzma behind one interface and hands out the
 * plain bytes. Codec wraps the library's stream and does one bounded step at a time into a scratch
 * buffer; Unpacker::feed() repeats steps while they make progress, passes each piece to the sink
 * and takes it off the output bound. The library's stream persists between calls, so input may be
 * cut anywhere. The first error is kept and returned by every later feed().
 */
#include "swf/unpacker.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

namespace swf {

namespace {

constexpr qsizetype kScratchSize = 64 * 1024;
// Dictionaries of ZWS movies are small; the bound keeps a hostile header from costing memory.
constexpr quint64 kLzmaMemoryLimit = 256ull * 1024 * 1024;

} // namespace

// One step of either library: input in, output into the scratch buffer.
struct Unpacker::Codec {
    Compression compression;
    z_stream zlib{};
    lzma_stream lzma = LZMA_STREAM_INIT;
    std::vector<char> scratch = std::vector<char>(kScratchSize);

    enum class Step { Going, End, Failed };
    struct Outcome {
        Step step;
        qsizetype used;
        qsizetype produced;
        Error why = {};
    };

    // Why the library could not start; nothing once it has.
    std::optional<Error> notStarted;

    Codec(Compression kind, QByteArrayView properties) : compression(kind) {
        if (compression == Compression::Zlib) {
            if (inflateInit(&zlib) != Z_OK) {
                notStarted = Error{ErrorKind::Decompress, QStringLiteral("zlib could not start")};
            }
            return;
        }
        // liblzma's .lzma ("alone") decoder wants the 5 property bytes and a 64-bit size; an
        // unknown size (all ones) lets it decode streams with or without an end marker.
        if (lzma_alone_decoder(&lzma, kLzmaMemoryLimit) != LZMA_OK) {
            notStarted = Error{ErrorKind::Decompress, QStringLiteral("LZMA could not start")};
            return;
        }
        // Feeding these 13 bytes now makes the decoder check the properties and the dictionary
        // size before the packed body arrives.
        const QByteArray header =
            properties.first(std::min<qsizetype>(properties.size(), 5)).toByteArray() +
            QByteArray(8, char(0xff));
        const Outcome head = step(header, kScratchSize);
        if (head.step == Step::Failed) {
            notStarted = head.why; // a dictionary too large, or properties no decoder takes
        } else if (properties.size() < 5 || head.used != header.size()) {
            notStarted =
                Error{ErrorKind::Decompress, QStringLiteral("LZMA properties are invalid")};
        }
    }
    ~Codec() {
        if (compression == Compression::Zlib) {
            inflateEnd(&zlib);
        } else {
            lzma_end(&lzma);
        }
    }

    Outcome step(QByteArrayView input, qsizetype room) {
        // zlib counts in 32 bits, so a larger input is offered in parts; used tells feed() where
        // the next part begins.
        const qsizetype offered = std::min<qsizetype>(input.size(), INT_MAX / 2);
        const qsizetype space = std::min<qsizetype>(room, qsizetype(scratch.size()));
        if (compression == Compression::Zlib) {
            zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
            zlib.avail_in = uInt(offered);
            zlib.next_out = reinterpret_cast<Bytef*>(scratch.data());
            zlib.avail_out = uInt(space);
            const int rc = inflate(&zlib, Z_NO_FLUSH);
            const Outcome done{rc == Z_STREAM_END ? Step::End : Step::Going,
                               offered - qsizetype(zlib.avail_in),
                               space - qsizetype(zlib.avail_out)};
            // Z_BUF_ERROR means that no progress was possible, which is normal when a piece of
            // input has run out; the stream can go on.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                const QString why =
                    zlib.msg ? QString::fromLatin1(zlib.msg) : QStringLiteral("bad data");
                return {Step::Failed,
                        0,
                        0,
                        {ErrorKind::Decompress, QStringLiteral("zlib: %1").arg(why)}};
            }
            return done;
        }
        lzma.next_in = reinterpret_cast<const uint8_t*>(input.data());
        lzma.avail_in = size_t(offered);
        lzma.next_out = reinterpret_cast<uint8_t*>(scratch.data());
        lzma.avail_out = size_t(space);
        const lzma_ret rc = lzma_code(&lzma, LZMA_RUN);
        // With the size given as unknown, End comes only from an end marker; a stream without one
        // stays Going.
        const Outcome done{rc == LZMA_STREAM_END ? Step::End : Step::Going,
                           offered - qsizetype(lzma.avail_in), space - qsizetype(lzma.avail_out)};
        if (rc == LZMA_OK || rc == LZMA_STREAM_END || rc == LZMA_BUF_ERROR) {
            return done;
        }
        if (rc == LZMA_MEMLIMIT_ERROR) {
            return {Step::Failed,
                    0,
                    0,
                    {ErrorKind::TooLarge, QStringLiteral("LZMA dictionary is too large")}};
        }
        return {Step::Failed,
                0,
                0,
                {ErrorKind::Decompress,
                 QStringLiteral("LZMA: the compressed body is corrupt (code %1)").arg(rc)}};
    }
};

Unpacker::Unpacker(Compression compression, QByteArrayView lzmaProperties, qint64 maxOut)
    : codec_(std::make_unique<Codec>(compression, lzmaProperties)), left_(maxOut) {
    // A constructor cannot return a Result, so a failed start waits here for the first feed().
    error_ = codec_->notStarted;
}

Unpacker::~Unpacker() = default;

Result<qint64> Unpacker::feed(QByteArrayView input, const Sink& sink) {
    if (error_) {
        return *error_;
    }
    qint64 given = 0;
    // The library may hold more output for input it has taken: it is asked again while its
    // output filled the room it had.
    bool outputFull = false;
    while (!ended() && (!input.isEmpty() || outputFull)) {
        // No more than the bound still allows: with 100000 left, steps that fill their room get
        // 65536 and then 34464 bytes. At 0 the library can still take the end of the stream but
        // produces nothing.
        const qsizetype room = qsizetype(std::min<qint64>(left_, kScratchSize));
        const Codec::Outcome done = codec_->step(input, room);
        if (done.step == Codec::Step::Failed) {
            error_ = done.why;
            return *error_;
        }
        input = input.sliced(done.used);
        // The view points into scratch, which the next step overwrites, so the sink must use or
        // copy the bytes at once.
        if (done.produced > 0) {
            sink(QByteArrayView(codec_->scratch.data(), done.produced));
        }
        left_ -= done.produced;
        produced_ += done.produced;
        given += done.produced;
        ended_ = done.step == Codec::Step::End;
        outputFull = done.produced == room;
        // Without this, input left over once the bound is used up would keep the loop turning
        // forever, with a room of 0 each time.
        if (done.used == 0 && done.produced == 0) {
            break;
        }
    }
    return given;
}

Result<QByteArray> Unpacker::feed(QByteArrayView input) {
    QByteArray out;
    Result<qint64> given = feed(input, [&out](QByteArrayView piece) { out.append(piece); });
    // On an error, the pieces gathered by this call are dropped.
    if (!given.ok()) {
        return given.error();
    }
    return out;
}

} // namespace swf
