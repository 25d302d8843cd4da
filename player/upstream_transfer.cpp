#include "player/upstream_transfer.h"

#include "player/saved_copy_network.h"
#include "player/transfer_failure.h"

#include "net/address.h"
#include "net/retry.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace player {

namespace {

LoadRetryPolicy& currentPolicy() {
    static LoadRetryPolicy policy;
    return policy;
}

} // namespace

void setRetryPolicy(const LoadRetryPolicy& policy) {
    currentPolicy() = policy;
}

UpstreamTransfer::UpstreamTransfer(QNetworkAccessManager* network, const QUrl& upstream,
                                   const QByteArray& method, Finished finished, Progress progress,
                                   net::Priority priority)
    : QObject(network), network_(network), upstream_(upstream), method_(method),
      finished_(std::move(finished)), progress_(std::move(progress)), priority_(priority) {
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
    // What a saved copy answers never reaches the network, so it takes no place at the gate;
    // a copy stands in at once for a server that refuses its connections.
    if (answeredFromSavedCopy(upstream_) ||
        (net::HostGate::instance().refusing(upstream_) && standInForServer(upstream_))) {
        send();
        return;
    }
    ticket_ = net::HostGate::instance().enter(
        upstream_, priority_, [this] { send(); },
        [this](net::Cause cause, long status) {
            // Not inside the gate's call: finishing deletes this transfer.
            QMetaObject::invokeMethod(
                this, [this, cause, status] { failAtGate(cause, status); }, Qt::QueuedConnection);
        });
    if (ticket_->granted()) {
        send();
    }
}

void UpstreamTransfer::failAtGate(net::Cause cause, long status) {
    ticket_.reset();
    if (cause == net::Cause::ConnectionRefused && standInForServer(upstream_)) {
        send(); // the gate gave up on the server: its saved copy answers
        return;
    }
    finished_(nullptr, AttemptFailure{cause, int(status)}.loadFailure());
    deleteLater();
}

void UpstreamTransfer::send() {
    QNetworkRequest request(upstream_);
    // Redirects are followed here, not by the network manager: its user-verified policy
    // loses the answer after the second hop of a chain.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // The request job of this engine version does not give the request's body, so a POST
    // goes upstream empty.
    if (data_ && given_ > 0 && rangeAllowed_) {
        // A retry continues where the bytes given end, when the server still has that file.
        request.setRawHeader("Range", "bytes=" + QByteArray::number(given_) + '-');
        if (!validator_.isEmpty()) {
            request.setRawHeader("If-Range", validator_);
        }
        request.setRawHeader("Accept-Encoding", "identity"); // as the first answer came
    }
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
        // A continued answer counts from where it starts.
        progressShown_ = std::max(progressShown_, attemptStart_ + received);
        if (progress_) {
            progress_(progressShown_, total < 0 ? total : attemptStart_ + total);
        }
    });
    connect(reply, &QNetworkReply::finished, this, &UpstreamTransfer::attemptFinished);
    attemptBody_ = 0;
    attemptStart_ = 0;
    attemptChecked_ = false;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        if (data_) {
            checkAttempt(*reply);
        }
    });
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

namespace {

// "bytes <first>-<last>/<length>": first and length (length -1 when "*").
std::optional<std::pair<qint64, qint64>> contentRange(const QByteArray& value) {
    const QList<QByteArray> parts = value.trimmed().split(' ');
    if (parts.size() != 2 || parts[0].toLower() != "bytes") {
        return std::nullopt;
    }
    const qsizetype dash = parts[1].indexOf('-');
    const qsizetype slash = parts[1].indexOf('/');
    if (dash <= 0 || slash <= dash) {
        return std::nullopt;
    }
    bool firstOk = false;
    const qint64 first = parts[1].left(dash).toLongLong(&firstOk);
    bool lengthOk = false;
    const QByteArray lengthText = parts[1].mid(slash + 1);
    const qint64 length = lengthText == "*" ? -1 : lengthText.toLongLong(&lengthOk);
    if (!firstOk || (lengthText != "*" && !lengthOk)) {
        return std::nullopt;
    }
    return std::pair(first, length);
}

} // namespace

QByteArray UpstreamTransfer::fileIdentity(QNetworkReply& reply) {
    // The whole file's length: a 206 tells it after the slash of its range.
    QByteArray length = reply.rawHeader("Content-Length");
    if (reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 206) {
        const auto range = contentRange(reply.rawHeader("Content-Range"));
        length = range ? QByteArray::number(range->second) : QByteArray();
    }
    return length + '\n' + reply.rawHeader("ETag") + '\n' + reply.rawHeader("Last-Modified");
}

void UpstreamTransfer::checkAttempt(QNetworkReply& reply) {
    if (attemptChecked_ || !isSuccess(reply) || cannotResume_) {
        return;
    }
    attemptChecked_ = true;
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 206) {
        // Continues the same file exactly where the bytes given end, or this attempt fails
        // (and the next one asks for the whole file).
        const auto range = contentRange(reply.rawHeader("Content-Range"));
        if (!range || range->first != given_ || fileIdentity(reply) != givenFile_) {
            rangeAllowed_ = false;
            badRange_ = true;
            reply.abort();
            return;
        }
        attemptStart_ = given_;
        attemptBody_ = given_;
        return;
    }
    // A whole answer: the first one, the same file again (its first bytes are skipped), or
    // another version of it.
    if (given_ == 0) {
        givenFile_ = fileIdentity(reply);
        validator_ = reply.rawHeader("ETag");
        if (validator_.isEmpty() || validator_.startsWith("W/")) {
            validator_ = reply.rawHeader("Last-Modified"); // a weak tag may not be compared
        }
        const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
        rangeAllowed_ = encoding.isEmpty() || encoding == "identity";
        return;
    }
    if (fileIdentity(reply) == givenFile_) {
        return;
    }
    // The bytes given came from another version of the file: they cannot be continued.
    if (!restart_()) {
        cannotResume_ = true;
        reply.abort();
        return;
    }
    given_ = 0;
    givenFile_ = fileIdentity(reply); // this version is the one given from now on
}

bool UpstreamTransfer::bodyCutShort(QNetworkReply& reply) const {
    if (!isSuccess(reply) || !reply.rawHeader("Content-Encoding").isEmpty()) {
        return false; // an unpacked body has another length than announced
    }
    bool known = false;
    const qint64 announced = reply.rawHeader("Content-Length").toLongLong(&known);
    return known && attemptBody_ - attemptStart_ < announced;
}

void UpstreamTransfer::passOnBody(QNetworkReply& reply) {
    checkAttempt(reply);
    // A redirect's or an error's body is not the file.
    if (!isSuccess(reply) || cannotResume_ || badRange_) {
        return;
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
    const bool badRange = std::exchange(badRange_, false);
    std::optional<AttemptFailure> failure =
        timedOut_ || cannotResume_ ? std::optional<AttemptFailure>(AttemptFailure{
                                         timedOut_ ? net::Cause::Stalled : net::Cause::BrokenOff})
                                   : failureOf(*reply);
    if (!failure && data_ && !badRange && bodyCutShort(*reply)) {
        failure = AttemptFailure{net::Cause::BrokenOff}; // a closed connection is no end
    }
    reportToGate(*reply, failure);
    if (badRange) {
        // The rest that came is of another file: the whole is asked for at once, which is no
        // retry of a failure (rangeAllowed_ is off now, so this happens once).
        attempt();
        return;
    }
    if (followRedirect(*reply, failure) || retryLater(failure)) {
        return;
    }
    finished_(reply, failure ? std::optional(failure->loadFailure()) : std::nullopt);
    deleteLater();
}

void UpstreamTransfer::reportToGate(QNetworkReply& reply,
                                    const std::optional<AttemptFailure>& failure) {
    if (!ticket_) {
        return; // answered by a saved copy, never at the gate
    }
    // What the host said decides whether its gate pauses it; then the place is given back.
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        ticket_->answered(status.toInt(), failure ? failure->retryAfter : std::nullopt);
    } else if (failure && failure->cause == net::Cause::ConnectionRefused) {
        ticket_->refused();
    }
    ticket_.reset();
}

bool UpstreamTransfer::followRedirect(QNetworkReply& reply,
                                      std::optional<AttemptFailure>& failure) {
    if (!failure || failure->cause != net::Cause::HttpStatus || !net::isRedirect(failure->status)) {
        return false;
    }
    // Read by hand: the parsed header is empty for an address with another inside its path.
    const QUrl location(QString::fromUtf8(reply.rawHeader("Location")));
    if (location.isEmpty()) {
        return false;
    }
    // Only allowed addresses are asked for; where their servers redirect is their choice
    // (another host, a CDN, https), as for the download.
    const QUrl to = reply.url().resolved(location);
    if (redirectsDone_ >= net::kMaxRedirects || !net::mayRedirectTo(to)) {
        failure = AttemptFailure{net::Cause::Redirects};
        return false;
    }
    ++redirectsDone_;
    upstream_ = to;
    method_ = net::methodAfterRedirect(failure->status, method_);
    attempt();
    return true;
}

bool UpstreamTransfer::retryLater(const std::optional<AttemptFailure>& failure) {
    if (!failure || cannotResume_ ||
        !net::isTransient(failure->cause, failure->status,
                          net::HostGate::instance().answeredBefore(upstream_))) {
        return false;
    }
    const LoadRetryPolicy& policy = currentPolicy();
    const net::RetryPolicy rule{retries_.value_or(policy.retries),
                                std::chrono::milliseconds(policy.firstDelayMs),
                                std::chrono::milliseconds(policy.maxRetryAfterMs),
                                std::chrono::seconds(policy.maxRetryAfterMs / 1000)};
    const auto delay = net::nextDelay(rule, retriesDone_, failure->retryAfter);
    if (!delay) {
        return false;
    }
    ++retriesDone_;
    retryTimer_.start(*delay);
    return true;
}

} // namespace player
