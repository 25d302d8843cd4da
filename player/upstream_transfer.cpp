#include "upstream_transfer.h"
#include "proxy.h"
#include "transfer_failure.h"

#include "net/address.h"
#include "net/retry.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace player {

namespace {

RetryPolicy& currentPolicy() {
    static RetryPolicy policy;
    return policy;
}

} // namespace

void setRetryPolicy(const RetryPolicy& policy) {
    currentPolicy() = policy;
}

UpstreamTransfer::UpstreamTransfer(QNetworkAccessManager* network, const QUrl& upstream,
                                   const QByteArray& method, Finished finished, Progress progress)
    : QObject(network), network_(network), upstream_(upstream), method_(method),
      finished_(std::move(finished)), progress_(std::move(progress)) {
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &UpstreamTransfer::attempt);
    idleTimer_.setSingleShot(true);
    connect(&idleTimer_, &QTimer::timeout, this, &UpstreamTransfer::timeOut);
    attempt();
}

UpstreamTransfer::~UpstreamTransfer() {
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
}

void UpstreamTransfer::attempt() {
    QNetworkRequest request(upstream_);
    // Redirects are followed here, not by the network manager: its user-verified policy
    // loses the answer after the second hop of a chain.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // The request job of this engine version does not give the request's body, so a POST
    // goes upstream empty.
    QNetworkReply* reply =
        method_ == "POST" ? network_->post(request, QByteArray()) : network_->get(request);
    reply_ = reply;
    timedOut_ = false;
    idleTimer_.setInterval(currentPolicy().silenceMs);
    // The manager's own transfer timeout would count the time a request waits for one of its
    // six connections to a host; this one starts when a connection is opened or the request
    // sent, and again with every byte.
    auto restartIdle = [this] { idleTimer_.start(); };
    connect(reply, &QNetworkReply::socketStartedConnecting, this, restartIdle);
    connect(reply, &QNetworkReply::requestSent, this, restartIdle);
    connect(reply, &QNetworkReply::downloadProgress, this, restartIdle);
    connect(reply, &QNetworkReply::uploadProgress, this, restartIdle);
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        progressShown_ = std::max(progressShown_, received);
        if (progress_) {
            progress_(progressShown_, total);
        }
    });
    connect(reply, &QNetworkReply::finished, this, &UpstreamTransfer::attemptFinished);
    attemptBody_ = 0;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (data_) {
            passOnBody(*reply);
        }
    });
}

namespace {

bool isSuccess(QNetworkReply& reply) {
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status < 300;
}

} // namespace

bool UpstreamTransfer::sameFileAsGiven(QNetworkReply& reply) {
    QByteArray file = reply.rawHeader("Content-Length") + '\n' + reply.rawHeader("ETag") + '\n' +
                      reply.rawHeader("Last-Modified");
    if (given_ == 0) {
        givenFile_ = file;
        return true;
    }
    return file == givenFile_;
}

void UpstreamTransfer::passOnBody(QNetworkReply& reply) {
    // A redirect's or an error's body is not the file.
    if (!isSuccess(reply) || cannotResume_) {
        return;
    }
    if (attemptBody_ == 0 && !sameFileAsGiven(reply)) {
        // The bytes given came from another version of the file: they cannot be continued.
        if (!restart_()) {
            cannotResume_ = true;
            reply.abort();
            return;
        }
        given_ = 0;
        sameFileAsGiven(reply); // this version is the one given from now on
    }
    const QByteArray bytes = reply.readAll();
    const qint64 start = attemptBody_;
    attemptBody_ += bytes.size();
    if (attemptBody_ <= given_) {
        return; // given in an earlier attempt
    }
    const qint64 skip = std::max<qint64>(0, given_ - start);
    given_ = attemptBody_;
    data_(skip == 0 ? bytes : bytes.sliced(qsizetype(skip)));
}

void UpstreamTransfer::timeOut() {
    if (reply_) {
        timedOut_ = true;
        reply_->abort(); // finishes the attempt
    }
}

void UpstreamTransfer::attemptFinished() {
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    idleTimer_.stop();
    if (!reply) {
        return;
    }
    reply->deleteLater();
    if (data_) {
        passOnBody(*reply);
    }
    std::optional<AttemptFailure> failure =
        timedOut_ || cannotResume_ ? std::optional<AttemptFailure>(AttemptFailure{
                                         timedOut_ ? net::Cause::Stalled : net::Cause::BrokenOff})
                                   : failureOf(*reply);
    if (failure && failure->cause == net::Cause::HttpStatus && net::isRedirect(failure->status)) {
        // Read by hand: the parsed header is empty for an address with another inside its path.
        const QUrl location(QString::fromUtf8(reply->rawHeader("Location")));
        if (!location.isEmpty()) {
            // Only allowed addresses are asked for; where their servers redirect is their
            // choice (another host, a CDN, https), as for the download.
            const QUrl to = reply->url().resolved(location);
            if (redirectsDone_ < net::kMaxRedirects && net::mayRedirectTo(to)) {
                ++redirectsDone_;
                upstream_ = to;
                method_ = net::methodAfterRedirect(failure->status, method_);
                attempt();
                return;
            }
            failure = AttemptFailure{net::Cause::Redirects};
        }
    }
    if (failure && !cannotResume_ &&
        net::isTransient(failure->cause, failure->status, /*hostAnsweredBefore=*/false)) {
        const RetryPolicy& policy = currentPolicy();
        const net::RetryPolicy rule{retries_.value_or(policy.retries),
                                    std::chrono::milliseconds(policy.firstDelayMs),
                                    std::chrono::milliseconds(policy.maxRetryAfterMs),
                                    std::chrono::seconds(policy.maxRetryAfterMs / 1000)};
        if (const auto delay = net::nextDelay(rule, retriesDone_, failure->retryAfter)) {
            ++retriesDone_;
            retryTimer_.start(*delay);
            return;
        }
    }
    finished_(*reply, failure ? std::optional(failure->loadFailure()) : std::nullopt);
    deleteLater();
}

} // namespace player
