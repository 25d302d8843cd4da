#pragma once
// One request of the player upstream, asked again while the server is busy or drops the
// connection (LoadRetryPolicy, with the program's one back-off and transient set), and followed
// through redirects.

#include "player/player.h"
#include "player/transfer_failure.h"

#include "net/host_gate.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace player {

class UpstreamTransfer : public QObject {
public:
    // The reply of the last attempt, and why it failed (nothing: a 2xx answer). No reply when
    // the host's gate failed the request before it went.
    using Finished = std::function<void(QNetworkReply* reply, std::optional<LoadFailure>)>;
    using Progress = std::function<void(qint64 received, qint64 total)>;
    // The body of the answer as it arrives, each byte once: after a retry the bytes already
    // given are skipped. The reply then holds nothing at finished.
    using Data = std::function<void(const QByteArray& bytes)>;
    // A retry brought another version of the file than the bytes given: whether the taker can
    // start again from its first byte (else the transfer fails).
    using Restart = std::function<bool()>;

    // Starts at once (each attempt after its turn at the host's gate, net/host_gate.h) and
    // deletes itself after finished. Deleting it earlier aborts it; finished is not called then.
    UpstreamTransfer(QNetworkAccessManager* network, const QUrl& upstream, const QByteArray& method,
                     Finished finished, Progress progress = {},
                     net::Priority priority = net::Priority::Other);
    ~UpstreamTransfer() override;

    // Set before control returns to the event loop (no bytes are read before then).
    void setProgressHandler(Progress progress) { progress_ = std::move(progress); }
    void setDataHandler(Data data, Restart restart) {
        data_ = std::move(data);
        restart_ = std::move(restart);
    }
    // Instead of the policy's number of retries (0: one attempt only, for a caller that asks
    // again on its own).
    void setRetries(int retries) { retries_ = retries; }

private:
    void attempt();
    void send();
    void failAtGate(net::Cause cause, long status);
    void attemptFinished();
    // Tells the host's gate what the host said, and gives the place back.
    void reportToGate(QNetworkReply& reply, const std::optional<AttemptFailure>& failure);
    // Asks the redirect's target, if the answer is one that may be followed (true); a
    // redirect that may not becomes failure.
    bool followRedirect(QNetworkReply& reply, std::optional<AttemptFailure>& failure);
    // Asks again after the policy's delay, if failure is one that may pass (true).
    bool retryLater(const std::optional<AttemptFailure>& failure);
    void timeOut();
    // Gives the reply's new body bytes to the data handler, past those given already.
    void passOnBody(QNetworkReply& reply);
    // Once the attempt's headers are in: whether its answer continues or repeats the file whose
    // bytes were given, or starts another version (then the taker is asked to restart).
    void checkAttempt(QNetworkReply& reply);
    // Whether the attempt's body ended before the length its answer announced.
    bool bodyCutShort(QNetworkReply& reply) const;
    // What tells one version of the file from another: its whole length, ETag, Last-Modified.
    static QByteArray fileIdentity(QNetworkReply& reply);

    QNetworkAccessManager* network_;
    QUrl upstream_;
    QByteArray method_;
    Finished finished_;
    Progress progress_;
    std::optional<int> retries_;
    int retriesDone_ = 0;
    qint64 progressShown_ = 0; // progress never goes back, whatever a retry starts from
    int redirectsDone_ = 0;
    net::Priority priority_;
    std::unique_ptr<net::GateTicket> ticket_;
    QPointer<QNetworkReply> reply_;
    QTimer retryTimer_;
    // Runs from when the request has left, not while the manager holds it in its queue.
    QTimer idleTimer_;
    bool timedOut_ = false;

    Data data_;
    Restart restart_;
    qint64 given_ = 0;       // body bytes given to data_, over all attempts
    qint64 attemptBody_ = 0; // body bytes of this attempt read so far
    QByteArray givenFile_;   // what identifies the answer the bytes came from
    bool cannotResume_ = false;
    // Resuming with a Range: allowed when the first answer was sent as stored (no
    // Content-Encoding); If-Range then carries its ETag or Last-Modified.
    bool rangeAllowed_ = false;
    QByteArray validator_;
    qint64 attemptStart_ = 0;     // the byte this attempt's answer starts at
    bool attemptChecked_ = false; // its headers were looked at
    bool badRange_ = false;       // its 206 did not continue the file: it fails
};

} // namespace player
