#pragma once
// Inserting a DoAction tag into a movie while its bytes are still arriving.

#include "swf/read.h"
#include "swf/types.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <memory>
#include <optional>

namespace swf {

class Unpacker;

// Gives out a plain or zlib-packed movie, bytes in and bytes out, as insertDoAction() would
// write it whole: uncompressed, with the tag in the same place and the file length grown by
// it. Nothing is given out until the movie's start has told where the tag goes; from then on
// every byte is passed on as it comes. A movie played as ActionScript 3, or one that should
// stay as it is (actionsFor gives no code), is passed on byte for byte, still packed. LZMA-packed
// movies, and movies whose start has told nothing by their end (cut short, or malformed), are held
// whole for the caller (holdsWhole()).
class StreamingInsertion {
public:
    // The DoAction body for an AVM1 movie of this start, or nothing to leave it unchanged.
    using ActionsFor = std::function<QByteArray(const MovieStart&)>;

    explicit StreamingInsertion(ActionsFor actionsFor, const Limits& limits = {});
    ~StreamingInsertion();
    StreamingInsertion(const StreamingInsertion&) = delete;
    StreamingInsertion& operator=(const StreamingInsertion&) = delete;

    // The next bytes of the movie; returns what can be passed on now (maybe nothing). An error
    // when its first bytes show that it is not a movie; nothing more is given out after one.
    Result<QByteArray> feed(const QByteArray& bytes); // passed on without a copy when it can
    // The movie's bytes have all come; returns the last bytes to pass on, or the error that
    // feed() returned.
    Result<QByteArray> finish();

    // Whether bytes have been given out yet: from then on the movie goes out piece by piece.
    bool started() const { return state_ == State::Inserting || state_ == State::Unchanged; }
    // After finish(): nothing was given out, the caller has the whole movie in held().
    bool holdsWhole() const { return state_ == State::Whole; }
    const QByteArray& held() const { return raw_; }

private:
    enum class State { Deciding, Inserting, Unchanged, Whole, Failed };

    // Where the tag goes, once the movie's start tells; `input`: whether its bytes have all come.
    Result<QByteArray> decide(Arrived input);
    Error fail(Error why);
    // New plain bytes from the input, up to the declared file length.
    Result<QByteArray> unpack(const QByteArray& bytes);

    ActionsFor actionsFor_;
    Limits limits_;
    State state_ = State::Deciding;
    QByteArray raw_; // the input, while deciding
    QByteArray fws_; // the movie unpacked so far, while deciding
    Compression compression_ = Compression::None;
    qint64 plainLeft_ = 0; // plain bytes still to come up to the declared length
    std::unique_ptr<Unpacker> inflater_;
    std::optional<Error> error_; // when Failed
};

} // namespace swf
