/*
 * Holds back the start of an arriving movie until it tells where a tag goes, then lets the rest
 * flow. While Deciding, feed() gathers the input in raw_ and its unpacked form in fws_, and
 * decide() tries again after each piece. The outcome fixes the state: Unchanged gives raw_ out as
 * it came, Inserting gives out fws_ with the tag spliced in and then unpacks later input, Whole
 * keeps raw_ for the caller. finish() makes the last attempt if nothing has been decided.
 */
#include "swf/streaming.h"

#include "swf/codec.h"
#include "swf/records.h"
#include "swf/signature.h"
#include "swf/unpacker.h"
#include "swf/write.h"

namespace swf {

StreamingInsertion::StreamingInsertion(ActionsFor actionsFor, const Limits& limits)
    : actionsFor_(std::move(actionsFor)), limits_(limits) {}

StreamingInsertion::~StreamingInsertion() = default;

Result<QByteArray> StreamingInsertion::unpack(const QByteArray& bytes) {
    if (compression_ == Compression::Zlib) {
        return inflater_->feed(bytes);
    }
    if (bytes.size() <= plainLeft_) {
        plainLeft_ -= bytes.size();
        return bytes;
    }
    // With 10 bytes left and 16 arriving, the first 10 pass and plainLeft_ becomes 0; later calls
    // then return no bytes.
    const qsizetype wanted = qsizetype(plainLeft_);
    plainLeft_ = 0;
    return bytes.first(wanted);
}

Result<QByteArray> StreamingInsertion::feed(const QByteArray& bytes) {
    switch (state_) {
    case State::Unchanged:
        return bytes;
    case State::Inserting:
        return unpack(bytes);
    case State::Whole:
        raw_.append(bytes);
        return QByteArray();
    case State::Failed:
        return QByteArray();
    case State::Deciding:
        break;
    }
    // Taken before the append, so that the signature is parsed just once, by the call that
    // completes it.
    const bool signatureKnown = raw_.size() >= kSignatureSize;
    raw_.append(bytes);
    if (raw_.size() < kSignatureSize) {
        return QByteArray();
    }
    if (!signatureKnown) {
        const Result<Signature> signature = readSignature(raw_, limits_);
        if (!signature.ok()) {
            return fail(signature.error());
        }
        compression_ = signature->compression;
        if (compression_ == Compression::Lzma) {
            state_ = State::Whole;
            return QByteArray();
        }
        // Counts down for plain movies only; the Unpacker keeps its own count for zlib.
        plainLeft_ = qint64(signature->fileLength) - kSignatureSize;
        if (compression_ == Compression::Zlib) {
            inflater_ = std::make_unique<Unpacker>(Compression::Zlib, QByteArrayView(), plainLeft_);
        }
        fws_ = raw_.first(kSignatureSize);
        detail::writeCompression(fws_, Compression::None);
        Result<QByteArray> body = unpack(raw_.sliced(kSignatureSize));
        if (!body.ok()) {
            return fail(body.error());
        }
        fws_ += body.value();
    } else {
        // Only the new bytes: the inflater has already taken the earlier ones and keeps its place
        // between calls.
        Result<QByteArray> body = unpack(bytes);
        if (!body.ok()) {
            return fail(body.error());
        }
        fws_ += body.value();
    }
    return decide(Arrived::SoFar);
}

Result<QByteArray> StreamingInsertion::decide(Arrived input) {
    const bool whole = input == Arrived::All;
    // The body is unpacked as far as it goes: past its end nothing more can come.
    const bool unpackedAll = whole || plainLeft_ == 0 || (inflater_ && inflater_->ended());
    Result<std::optional<MovieStart>> start =
        readMovieStart(fws_, unpackedAll ? Arrived::All : Arrived::SoFar, limits_);
    // raw_ still has all the input here, so nothing is lost by giving up.
    if (whole && (!start.ok() || !start.value())) {
        state_ = State::Whole; // the caller judges the whole movie as it judges any other
        return QByteArray();
    }
    if (!start.ok()) {
        return fail(start.error());
    }
    if (!start.value()) {
        return QByteArray();
    }
    // AVM1 code in a movie played as ActionScript 3 would never run.
    const QByteArray actions = (*start)->actionScript3 ? QByteArray() : actionsFor_(**start);
    if (actions.isEmpty()) {
        state_ = State::Unchanged;
        fws_.clear();
        return std::exchange(raw_, QByteArray());
    }
    state_ = State::Inserting;
    raw_.clear();
    const QByteArray inserted = writeTag(tag::DoAction, actions);
    const qsizetype at = (*start)->doActionOffset;
    const quint32 declared = (*start)->header.fileLength;
    QByteArray out;
    out.reserve(fws_.size() + inserted.size());
    out.append(QByteArrayView(fws_).first(at));
    // The header comes before the insertion point, so the length field is already in out and can
    // be changed before the bytes leave.
    detail::writeFileLength(out, declared + quint32(inserted.size()));
    out.append(inserted);
    out.append(QByteArrayView(fws_).sliced(at));
    fws_.clear();
    return out;
}

Error StreamingInsertion::fail(Error why) {
    state_ = State::Failed;
    error_ = why;
    return why;
}

Result<QByteArray> StreamingInsertion::finish() {
    if (state_ == State::Failed) {
        return *error_;
    }
    if (state_ != State::Deciding) {
        return QByteArray();
    }
    Result<QByteArray> last = decide(Arrived::All);
    // fws_ served just to decide; the caller takes raw_ through held().
    if (last.ok() && state_ == State::Whole) {
        fws_.clear();
    }
    return last;
}

} // namespace swf
