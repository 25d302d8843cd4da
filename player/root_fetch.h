#pragma once
// A page's root movie on its way: fetched upstream, the variable bridge put in as it arrives,
// and handed to the page in kRootParts streams that its requests take.

#include "player/page_addresses.h"
#include "player/player.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <array>
#include <memory>
#include <optional>

class QWebEngineUrlRequestJob;

namespace swf {
class StreamingInsertion;
}

namespace player {

class RootMovieObserver;
class RootStream;
class UpstreamTransfer;

// Whether an answer, root movie or sub-load, is longer than the movie reader takes: it is
// refused rather than held in memory (also a body that never ends).
bool tooLargeAnswer(qint64 received, qint64 total);

// The fetch is in one state at a time, changed only by enter():
//   Holding    the movie arrives, none of it in the parts yet: the bridge's place is not known
//              yet, or the movie must be read whole
//   Streaming  what arrives goes into the parts' streams at once
//   Complete   the whole movie is in the streams
//   Blank      the fetch failed: the streams hold the blank movie instead
// A Complete or Blank fetch is over once the page's requests have taken every part.
class RootFetch : public QObject {
    Q_OBJECT
public:
    // Starts fetching at once; observer hears its progress and its end. Without asksAgain it
    // is tried once (its caller asks again on its own).
    RootFetch(const QUrl& upstream, int generation, bool asksAgain, RootMovieObserver* observer,
              QObject* parent);
    // Stops the transfer; the page's requests that hold a part get an error.
    ~RootFetch() override;

    int generation() const { return generation_; }
    // The page loads the movie again as load number `to` (see SchemeHandler::renumberRoot).
    void renumber(int to) { generation_ = to; }

    // The page's request for one part: false if it is not one this fetch can answer (a part
    // out of range, or one already asked for).
    bool take(int part, QWebEngineUrlRequestJob* job);
    bool over() const;

signals:
    // Complete or Blank, and every part taken: the owner can let it go.
    void ended();

private:
    enum class State { Holding, Streaming, Complete, Blank };
    struct Part {
        QPointer<RootStream> stream;           // the answer, once bytes can go out
        QPointer<QWebEngineUrlRequestJob> job; // the page's request, once it has come
        bool answered = false;                 // the job has the stream
    };

    void enter(State next, std::optional<LoadFailure> failure = std::nullopt);
    // Ends the transfer and the fetch from outside the transfer's own signals.
    void failLater(const LoadFailure& failure);
    void arrived(const QByteArray& bytes);
    void transferEnded(std::optional<LoadFailure> failure);
    // Fresh streams for the parts, none given yet.
    void openParts();
    // Puts the movie's next bytes into the parts' streams, block by block.
    void distribute(const QByteArray& bytes);
    // Gives each of the page's requests its part's stream, once both are there.
    void replyWhenReady();
    bool anyAnswered() const;
    bool finished() const { return state_ == State::Complete || state_ == State::Blank; }

    int generation_;
    QUrl upstream_;
    RootMovieObserver* observer_;
    State state_ = State::Holding;
    QPointer<UpstreamTransfer> transfer_; // until it has ended
    std::shared_ptr<swf::StreamingInsertion> insertion_;
    std::array<Part, kRootParts> parts_;
    qint64 given_ = 0; // bytes put into the parts' streams
};

} // namespace player
