#pragma once
// One request of the player upstream, over the players' one HTTP session (net/http.h), asked
// again while the server is busy or drops the connection (LoadRetryPolicy, with the program's
// one back-off and transient set). The session follows redirects and decodes the body.

#include "player/player.h"
#include "player/transfer_failure.h"

#include "net/attempts.h"
#include "net/host_gate.h"
#include "net/http.h"
#include "net/same_file.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace player {

class UpstreamTransfer : public QObject {
public:
    // What the last attempt brought.
    struct Answer {
        long status = 0; // 0 when no server answered (or a saved copy had no file)
        QByteArray contentType;
        QUrl address;                       // where the answer came from, after redirects
        QByteArray body;                    // the whole body, unless a data handler took it
        std::optional<LoadFailure> failure; // nothing: a 2xx answer
    };
    using Finished = std::function<void(const Answer& answer)>;
    using Progress = std::function<void(qint64 received, qint64 total)>;
    // The body of the answer as it arrives, each byte once: after a retry the bytes already
    // given are skipped. The answer's body then holds nothing at finished.
    using Data = std::function<void(const QByteArray& bytes)>;
    // A retry brought another version of the file than the bytes given: whether the taker can
    // start again from its first byte (else the transfer fails).
    using Restart = std::function<bool()>;

    // Starts at once (each attempt after its turn at the host's gate, net/host_gate.h) and
    // deletes itself after finished. Deleting it earlier aborts it; finished is not called then.
    UpstreamTransfer(const QUrl& upstream, const QByteArray& method, Finished finished,
                     Progress progress = {}, net::Priority priority = net::Priority::Other);
    ~UpstreamTransfer() override;

    // Set before control returns to the event loop (no bytes are read before then).
    void setProgressHandler(Progress progress) { progress_ = std::move(progress); }
    void setDataHandler(Data data, Restart restart) {
        data_ = std::move(data);
        restart_ = std::move(restart);
    }
    // Instead of the policy's number of retries (0: one attempt only, for a caller that asks
    // again on its own).
    void setRetries(int retries) { attempts_ = net::Attempts(retryRule(retries)); }

    // Takes what the session has for this attempt (the session calls it after it advanced).
    void advance();

private:
    // The headers of an attempt's answer, from its server or a saved copy.
    struct Heading {
        long status = 0;
        qint64 length = -1;   // as announced; -1 for none
        net::AnswerFile file; // which file it brings, and from which byte
        QByteArray validator; // what If-Range may name (net::Transfer::validator)
        QByteArray encoding;
        QByteArray contentType;
    };

    void attempt();
    void send();
    void failAtGate(net::Cause cause, long status);
    // The attempt's headers are in: false when they end it.
    bool headersArrived();
    void endAttempt(std::optional<AttemptFailure> failure);
    void answerFromCopy();
    void finish(std::optional<LoadFailure> failure);
    // Tells the host's gate what the host said, and gives the place back.
    void leaveGate(long status, const std::optional<AttemptFailure>& failure);
    // Asks again after the policy's delay, if failure is one that may pass (true).
    bool retryLater(const std::optional<AttemptFailure>& failure);
    // Gives the attempt's new body bytes to the data handler, past those given already.
    void passOnBody(const QByteArray& bytes);
    // The attempt's received bytes of its announced total (-1: unknown), never going back.
    void showProgress(qint64 received, qint64 total);
    // Whether the attempt's answer continues or repeats the file whose bytes were given, or
    // starts another version (then the taker is asked to restart); false when it ends the
    // attempt.
    bool checkAttempt(const Heading& heading);
    // The retries of LoadRetryPolicy, or as many as given.
    static net::RetryPolicy retryRule(std::optional<int> retries);

    QUrl upstream_;
    QByteArray method_;
    Finished finished_;
    Progress progress_;
    net::Attempts attempts_;
    qint64 progressShown_ = 0; // progress never goes back, whatever a retry starts from
    net::Priority priority_;
    std::unique_ptr<net::GateTicket> ticket_;
    std::unique_ptr<net::Transfer> exchange_; // this attempt's request and its answer
    bool headersSeen_ = false;
    Heading heading_;
    QUrl address_;
    QByteArray body_;
    QTimer retryTimer_;

    Data data_;
    Restart restart_;
    qint64 given_ = 0;           // body bytes given to data_, over all attempts
    qint64 attemptBody_ = 0;     // body bytes of this attempt read so far
    net::FileVersion givenFile_; // of the answer the bytes came from
    bool cannotResume_ = false;
    // Resuming with a Range: allowed when the first answer was sent as stored (no
    // Content-Encoding); If-Range then carries its ETag or Last-Modified.
    bool rangeAllowed_ = false;
    QByteArray validator_;
    qint64 attemptStart_ = 0; // the byte this attempt's answer starts at
    bool badRange_ = false;   // its 206 did not continue the file: it fails
};

} // namespace player
