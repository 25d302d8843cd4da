/*
 * Fetches one movie and deals its bytes out in turn, block by block, to several streams that
 * answer the page's requests. Bytes pass from the transfer through arrived() and the insertion to
 * distribute(); transferEnded() adds the last of them and closes the fetch as Complete or Blank.
 * Requests come through take() in their own time, so replyWhenReady() joins each to its stream
 * once both are there. The steps hang on state_: enter() opens the streams before bytes are
 * distributed and finishes them at the end.
 */
#include "player/root_fetch.h"

#include "collection/seen_movies.h"
#include "player/allowed_roots.h"
#include "player/movie_answers.h"
#include "player/root_stream.h"
#include "player/scheme_handler.h"
#include "player/upstream_transfer.h"
#include "player/variable_bridge.h"

#include "swf/swf.h"

#include <QWebEngineUrlRequestJob>

#include <algorithm>

namespace player {

namespace {

constexpr qint64 kMaxAnswerBytes = swf::Limits{}.maxMovieBytes;

// Puts the variable bridge into an AVM1 movie as it arrives.
std::shared_ptr<swf::StreamingInsertion> bridgeInsertion() {
    return std::make_shared<swf::StreamingInsertion>(
        [](const swf::MovieStart& start) { return variableBridgeActions(start.header.version); });
}

LoadFailure refusedMovie(const swf::Error& why) {
    return LoadFailure{why.kind == swf::ErrorKind::TooLarge ? LoadFailure::Cause::TooLarge
                                                            : LoadFailure::Cause::NotAMovie};
}

} // namespace

// An announced total over the limit refuses the answer before its body has come; received catches
// a body that is longer than announced. Exactly the limit still passes.
bool tooLargeAnswer(qint64 received, qint64 total) {
    return received > kMaxAnswerBytes || total > kMaxAnswerBytes;
}

RootFetch::RootFetch(const QUrl& upstream, int generation, bool asksAgain,
                     RootMovieObserver* observer, QObject* parent)
    : QObject(parent), generation_(generation), upstream_(upstream), observer_(observer),
      insertion_(bridgeInsertion()) {
    auto* transfer = new UpstreamTransfer(
        upstream, "GET",
        [this](const UpstreamTransfer::Answer& answer) { transferEnded(answer.failure); },
        [this](qint64 received, qint64 total) {
            if (tooLargeAnswer(received, total)) {
                failLater(LoadFailure{LoadFailure::Cause::TooLarge});
            } else if (observer_) {
                observer_->rootProgress(generation_, received, total);
            }
        },
        net::Priority::RootMovie);
    if (!asksAgain) {
        transfer->setRetries(0);
    }
    transfer->setDataHandler([this](const QByteArray& bytes) { arrived(bytes); },
                             [this] {
                                 if (state_ != State::Holding) {
                                     return false; // part of the other version has gone out
                                 }
                                 // The old insertion has already taken in bytes of the earlier
                                 // answer; a new one lets the movie start again from its first
                                 // byte.
                                 insertion_ = bridgeInsertion();
                                 return true;
                             });
    transfer_ = transfer;
}

RootFetch::~RootFetch() {
    delete transfer_.data(); // aborts it; it reports nothing then
    for (const Part& part : parts_) {
        if (part.answered && part.stream) {
            part.stream->abort(); // the page's request for it ends; the job owns the stream
        } else {
            delete part.stream.data();
        }
    }
}

bool RootFetch::take(int part, QWebEngineUrlRequestJob* job) {
    // A part that the Blank state has reset has neither job nor answer, so the page may ask for it
    // again.
    if (part < 0 || part >= kRootParts || parts_[size_t(part)].job ||
        parts_[size_t(part)].answered) {
        return false;
    }
    parts_[size_t(part)].job = job; // answered as soon as bytes can go out
    replyWhenReady();
    return true;
}

bool RootFetch::over() const {
    return finished() &&
           std::all_of(parts_.begin(), parts_.end(), [](const Part& p) { return p.answered; });
}

void RootFetch::enter(State next, std::optional<LoadFailure> failure) {
    state_ = next;
    bool partHandedOver = false;
    switch (next) {
    case State::Holding:
        return;
    case State::Streaming:
        openParts();
        return;
    case State::Complete:
        collection::SeenMovies::instance().record({shownAddress(upstream_), upstream_, QUrl()});
        break;
    case State::Blank: {
        // Read before the loop, which clears the answered flags it depends on.
        partHandedOver = anyAnswered();
        for (Part& part : parts_) {
            if (part.answered) {
                // The page's load of it fails; the page is asked to load it again and gets
                // the blank, through requests of its own.
                if (part.stream) { // else its request has ended already
                    part.stream->abort();
                }
                part = Part{};
                continue;
            }
            delete part.stream.data(); // what had come, never given out
            // Once one part has gone out the page must load the movie again, so requests still
            // waiting are failed too. If none has, they stay and get the blank below.
            if (partHandedOver && part.job) {
                part.job->fail(QWebEngineUrlRequestJob::RequestAborted);
                part = Part{};
            }
        }
        openParts();
        distribute(blankMovie());
        break;
    }
    }
    // A part that received no block is finished too: its request then gets an empty answer instead
    // of waiting for more.
    for (Part& part : parts_) {
        if (part.stream) {
            part.stream->finish();
        }
    }
    // replyWhenReady() can emit ended(), and a receiver may delete this fetch; its members are
    // read afterwards only if it still exists.
    const QPointer<RootFetch> alive(this);
    replyWhenReady();
    if (alive && observer_) {
        observer_->rootFinished(generation_, failure,
                                partHandedOver ? RootMovieObserver::Blank::AskedAgain
                                               : RootMovieObserver::Blank::Given);
    }
}

void RootFetch::failLater(const LoadFailure& failure) {
    // Not inside the transfer's own call: ending deletes the transfer.
    QMetaObject::invokeMethod(
        this,
        [this, failure] {
            // Several calls can be queued, as each progress report over the limit adds one; the
            // first ends the fetch and the rest stop here.
            if (finished()) {
                return; // already over
            }
            delete transfer_.data();
            transferEnded(failure);
        },
        Qt::QueuedConnection);
}

void RootFetch::arrived(const QByteArray& bytes) {
    if (finished()) {
        return;
    }
    swf::Result<QByteArray> out = insertion_->feed(bytes);
    if (!out.ok()) {
        failLater(refusedMovie(out.error()));
        return;
    }
    if (out->isEmpty()) {
        return;
    }
    if (state_ == State::Holding) {
        enter(State::Streaming);
    }
    distribute(out.value());
    replyWhenReady();
}

void RootFetch::transferEnded(std::optional<LoadFailure> failure) {
    if (finished()) {
        return;
    }
    transfer_ = nullptr; // it deletes itself
    std::optional<QByteArray> last;
    if (!failure) {
        swf::Result<QByteArray> tail = insertion_->finish();
        if (!tail.ok()) {
            failure = refusedMovie(tail.error());
        } else if (insertion_->holdsWhole()) {
            const QByteArray& whole = insertion_->held();
            if (looksLikeMovie(whole)) {
                last = withVariableBridge(whole);
            } else {
                failure = LoadFailure{LoadFailure::Cause::NotAMovie};
            }
        } else {
            last = tail.value();
        }
    }
    insertion_.reset();
    if (failure) {
        enter(State::Blank, failure);
        return;
    }
    // Still Holding if arrived() gave nothing out. The streams must be open before distribute(),
    // which skips a part without one and would lose its bytes.
    if (state_ == State::Holding) {
        enter(State::Streaming);
    }
    distribute(*last);
    enter(State::Complete);
}

void RootFetch::openParts() {
    for (Part& part : parts_) {
        part.stream = new RootStream(this);
    }
    given_ = 0;
}

void RootFetch::distribute(const QByteArray& bytes) {
    qsizetype at = 0;
    while (at < bytes.size()) {
        // The block number picks the part, and a block may be filled over several calls. Were
        // blocks 10 bytes and parts 3, then 12 bytes arriving at given_ 25 would split: 5 complete
        // block 2 in part 2, and 7 begin block 3 in part 0.
        const qint64 block = given_ / kRootPartBlock;
        const qsizetype take = qsizetype(
            std::min<qint64>(kRootPartBlock - given_ % kRootPartBlock, bytes.size() - at));
        RootStream* stream = parts_[size_t(block % kRootParts)].stream;
        if (stream) { // gone only with its page's request, which then reads nothing more
            stream->append(take == bytes.size() ? bytes : bytes.sliced(at, take));
        }
        at += take;
        // Counted even when the stream is gone, so that later blocks still fall to their right
        // parts.
        given_ += take;
    }
}

void RootFetch::replyWhenReady() {
    for (Part& part : parts_) {
        if (!part.answered && part.job && part.stream) {
            part.answered = true;
            // Until here the stream is a child of this fetch; without the move, deleting the fetch
            // would delete it under its reader.
            part.stream->setParent(part.job); // the job's reader holds it until the job ends
            part.job->reply("application/x-shockwave-flash", part.stream);
        }
    }
    // While Streaming, over() is false even with every part answered. A receiver may delete the
    // fetch, so nothing here touches it after the signal.
    if (over()) {
        emit ended(); // the page asks once per load
    }
}

bool RootFetch::anyAnswered() const {
    return std::any_of(parts_.begin(), parts_.end(), [](const Part& p) { return p.answered; });
}

} // namespace player
