#pragma once
// One request of the player upstream, asked again while the server is busy or drops the
// connection (RetryPolicy), and followed through redirects.

#include "player.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace player {

class UpstreamTransfer : public QObject {
public:
    // The reply of the last attempt, and why it failed (nothing: a 2xx answer).
    using Finished = std::function<void(QNetworkReply& reply, std::optional<LoadFailure>)>;
    using Progress = std::function<void(qint64 received, qint64 total)>;

    // Starts at once and deletes itself after finished. Deleting it earlier aborts it;
    // finished is not called then.
    UpstreamTransfer(QNetworkAccessManager* network, const QUrl& upstream, const QByteArray& method,
                     Finished finished, Progress progress = {});
    ~UpstreamTransfer() override;

private:
    void attempt();
    void attemptFinished();
    void timeOut();

    QNetworkAccessManager* network_;
    QUrl upstream_;
    QByteArray method_;
    Finished finished_;
    Progress progress_;
    int retriesDone_ = 0;
    int redirectsDone_ = 0;
    QPointer<QNetworkReply> reply_;
    QTimer retryTimer_;
    // Runs from when the request has left, not while the manager holds it in its queue.
    QTimer idleTimer_;
    bool timedOut_ = false;
};

// How long to wait before retry number `retry` (0 for the first) after failure, or nothing
// when it should not be retried.
std::optional<int> retryDelayMs(const LoadFailure& failure, int retry, const RetryPolicy& policy);

} // namespace player
