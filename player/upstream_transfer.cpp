#include "upstream_transfer.h"
#include "proxy.h"
#include "transfer_failure.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace player {

namespace {

// As many as the download follows.
constexpr int kMaxRedirects = 10;

RetryPolicy& currentPolicy() {
    static RetryPolicy policy;
    return policy;
}

} // namespace

void setRetryPolicy(const RetryPolicy& policy) {
    currentPolicy() = policy;
}

std::optional<int> retryDelayMs(const LoadFailure& failure, int retry, const RetryPolicy& policy) {
    if (!isTransient(failure) || retry >= policy.retries) {
        return std::nullopt;
    }
    if (failure.retryAfterSeconds) {
        const qint64 asked = qint64(*failure.retryAfterSeconds) * 1000;
        if (asked > policy.maxRetryAfterMs) {
            return std::nullopt; // longer than a user waits for a preview
        }
        return int(asked);
    }
    return int(std::min<qint64>(qint64(policy.firstDelayMs) << retry, policy.maxRetryAfterMs));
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
        if (progress_) {
            progress_(received, total);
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
    std::optional<LoadFailure> failure =
        timedOut_ || cannotResume_
            ? std::optional<LoadFailure>(LoadFailure{LoadFailure::Cause::ConnectionLost})
            : failureOf(*reply);
    if (failure && failure->cause == LoadFailure::Cause::HttpStatus) {
        // Read by hand: the parsed header is empty for an address with another inside its path.
        const QUrl location(QString::fromUtf8(reply->rawHeader("Location")));
        const int status = failure->httpStatus;
        const bool redirect =
            status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (redirect && !location.isEmpty()) {
            // Only allowed addresses are asked for; where their servers redirect is their
            // choice (another host, a CDN, https), as for the download.
            const QUrl to = reply->url().resolved(location);
            if (redirectsDone_ < kMaxRedirects && mayRedirectTo(to)) {
                ++redirectsDone_;
                upstream_ = to;
                if (status == 303 || ((status == 301 || status == 302) && method_ == "POST")) {
                    method_ = "GET";
                }
                attempt();
                return;
            }
            failure = LoadFailure{LoadFailure::Cause::RefusedAddress};
        }
    }
    if (failure && !cannotResume_) {
        if (const std::optional<int> delay =
                retryDelayMs(*failure, retriesDone_, currentPolicy())) {
            ++retriesDone_;
            retryTimer_.start(*delay);
            return;
        }
    }
    finished_(*reply, failure);
    deleteLater();
}

} // namespace player
