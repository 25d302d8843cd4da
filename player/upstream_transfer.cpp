#include "player/upstream_transfer.h"

#include "player/saved_copy_answer.h"
#include "player/transfer_failure.h"

#include "net/address.h"

#include <QCoreApplication>
#include <QList>
#include <QPointer>

#include <algorithm>

namespace player {

namespace {

LoadRetryPolicy& currentPolicy() {
    static LoadRetryPolicy policy;
    return policy;
}

// Body bytes taken from the session in one go.
constexpr qsizetype kPiece = 64 * 1024;

// The one HTTP session of every player in the process: its connections are kept and reused
// across players and loads. It lives as long as the application object.
class PlayerSession : public QObject {
public:
    static PlayerSession& instance() {
        static QPointer<PlayerSession> session;
        if (!session) {
            session = new PlayerSession(QCoreApplication::instance());
        }
        return *session;
    }

    const std::optional<net::Session>& session() const { return session_; }
    void add(UpstreamTransfer* transfer) { transfers_.append(transfer); }

private:
    explicit PlayerSession(QObject* parent) : QObject(parent) {
        const QString agent = QCoreApplication::applicationName();
        session_ = net::Session::openDriven(agent.isEmpty() ? "player" : agent.toStdString(),
                                            [this] { advanceAll(); });
    }

    void advanceAll() {
        transfers_.removeIf([](const QPointer<UpstreamTransfer>& t) { return !t; });
        // A transfer's handlers may start or end others meanwhile.
        const QList<QPointer<UpstreamTransfer>> now = transfers_;
        for (const QPointer<UpstreamTransfer>& transfer : now) {
            if (transfer) {
                transfer->advance();
            }
        }
    }

    std::optional<net::Session> session_;
    QList<QPointer<UpstreamTransfer>> transfers_;
};

bool isSuccess(long status) {
    return status >= 200 && status < 300;
}

// The failures after which a saved copy may stand in for its server.
bool serverUnreachable(const std::optional<AttemptFailure>& failure) {
    return failure && (failure->cause == net::Cause::NoConnection ||
                       failure->cause == net::Cause::ConnectionRefused);
}

} // namespace

void setRetryPolicy(const LoadRetryPolicy& policy) {
    currentPolicy() = policy;
}

UpstreamTransfer::UpstreamTransfer(const QUrl& upstream, const QByteArray& method,
                                   Finished finished, Progress progress, net::Priority priority)
    : QObject(&PlayerSession::instance()), upstream_(upstream), method_(method),
      finished_(std::move(finished)), progress_(std::move(progress)),
      attempts_(retryRule(std::nullopt)), priority_(priority), address_(upstream) {
    PlayerSession::instance().add(this);
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &UpstreamTransfer::attempt);
    attempt();
}

UpstreamTransfer::~UpstreamTransfer() = default;

void UpstreamTransfer::attempt() {
    // What a saved copy answers never reaches the network, so it takes no place at the gate;
    // a copy stands in at once for a server paused for refusing its connections. Once that
    // pause is over the server is asked again, so that it is found when it is back.
    const net::HostGate& gate = net::HostGate::instance();
    if (answeredFromSavedCopy(upstream_) ||
        (gate.refusing(upstream_) && gate.pauseLeft(upstream_) && standInForServer(upstream_))) {
        // Not before the caller has set its handlers, nor inside its call.
        QMetaObject::invokeMethod(this, &UpstreamTransfer::answerFromCopy, Qt::QueuedConnection);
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
        answerFromCopy(); // the gate gave up on the server: its saved copy answers
        return;
    }
    finish(AttemptFailure{cause, int(status)}.loadFailure());
}

void UpstreamTransfer::send() {
    const LoadRetryPolicy& policy = currentPolicy();
    net::Request request;
    request.url = net::wireAddress(upstream_).toStdString();
    // The session counts silence from when the request starts, after its turn at the gate.
    request.timeouts.stall = std::chrono::milliseconds(policy.silenceMs);
    // The request job of this engine version does not give the request's body, so a POST
    // goes upstream empty.
    request.post = method_ == "POST";
    if (data_ && given_ > 0 && rangeAllowed_) {
        // A retry continues where the bytes given end, when the server still has that file.
        request.rangeFrom = given_;
        request.ifRange = validator_.toStdString();
        request.storedOnly = true; // as the first answer came
    }
    headersSeen_ = false;
    heading_ = {};
    body_.clear(); // of an earlier attempt, when no data handler took it
    attemptBody_ = 0;
    attemptStart_ = 0;
    net::Failure refused{net::Cause::Other, "no HTTP session"};
    const auto& session = PlayerSession::instance().session();
    exchange_ = session ? net::Transfer::start(*session, request, &refused) : nullptr;
    if (!exchange_) {
        // Not inside the gate's or the caller's call: finishing deletes this transfer.
        QMetaObject::invokeMethod(
            this, [this, cause = refused.cause] { endAttempt(AttemptFailure{cause}); },
            Qt::QueuedConnection);
    }
}

void UpstreamTransfer::advance() {
    if (!exchange_) {
        return;
    }
    if (!headersSeen_) {
        if (!exchange_->hasHeaders()) {
            if (exchange_->failed()) {
                endAttempt(AttemptFailure{exchange_->failure().cause});
            }
            return;
        }
        headersSeen_ = true;
        if (!headersArrived()) {
            return;
        }
    }
    QByteArray bytes;
    net::Piece::Kind end = net::Piece::Kind::Pending;
    for (;;) {
        const qsizetype at = bytes.size();
        bytes.resize(at + kPiece);
        const net::Piece piece = exchange_->take(bytes.data() + at, size_t(kPiece));
        bytes.resize(at + (piece.kind == net::Piece::Kind::Bytes ? qsizetype(piece.count) : 0));
        if (piece.kind != net::Piece::Kind::Bytes) {
            end = piece.kind;
            break;
        }
    }
    const QPointer<UpstreamTransfer> alive(this);
    if (!bytes.isEmpty()) {
        passOnBody(bytes);
        if (!alive || !exchange_) {
            return;
        }
        showProgress(exchange_->received(), heading_.encoding.isEmpty() ? heading_.length : -1);
        if (!alive || !exchange_) {
            return;
        }
    }
    if (end == net::Piece::Kind::End) {
        endAttempt(std::nullopt);
    } else if (end == net::Piece::Kind::Failed) {
        endAttempt(AttemptFailure{exchange_->failure().cause});
    }
}

bool UpstreamTransfer::headersArrived() {
    const auto field = [this](std::string_view name) {
        return QByteArray::fromStdString(exchange_->header(name));
    };
    heading_.status = exchange_->status();
    noteServerAnswered(upstream_);
    heading_.length = exchange_->contentLength().value_or(-1);
    heading_.file = net::answerFile(*exchange_);
    heading_.validator = QByteArray::fromStdString(exchange_->validator());
    heading_.encoding = QByteArray::fromStdString(exchange_->contentEncoding());
    if (heading_.encoding == "identity") {
        heading_.encoding.clear();
    }
    heading_.contentType = field("Content-Type");
    address_ = QUrl::fromEncoded(QByteArray::fromStdString(exchange_->address()));
    if (!isSuccess(heading_.status)) {
        // A redirect's or an error's body is not the file.
        endAttempt(
            AttemptFailure{net::Cause::HttpStatus, int(heading_.status), exchange_->retryAfter()});
        return false;
    }
    if (data_ && !checkAttempt(heading_)) {
        endAttempt(AttemptFailure{net::Cause::BrokenOff});
        return false;
    }
    // An answer that says at once that it is too long ends before its body.
    const QPointer<UpstreamTransfer> alive(this);
    showProgress(0, heading_.encoding.isEmpty() ? heading_.length : -1);
    return alive && exchange_;
}

bool UpstreamTransfer::checkAttempt(const Heading& heading) {
    if (cannotResume_) {
        return false;
    }
    if (heading.status == 206) {
        // Continues the same file exactly where the bytes given end, or this attempt fails
        // (and the next one asks for the whole file).
        if (!net::continuesAt(heading.file, given_, givenFile_)) {
            rangeAllowed_ = false;
            badRange_ = true;
            return false;
        }
        attemptStart_ = given_;
        attemptBody_ = given_;
        return true;
    }
    // A whole answer: the first one, the same file again (its first bytes are skipped), or
    // another version of it.
    if (given_ == 0) {
        givenFile_ = heading.file.version;
        validator_ = heading.validator;
        rangeAllowed_ = heading.encoding.isEmpty();
        return true;
    }
    if (net::sameVersion(givenFile_, heading.file.version)) {
        return true;
    }
    // The bytes given came from another version of the file: they cannot be continued.
    if (!restart_()) {
        cannotResume_ = true;
        return false;
    }
    given_ = 0;
    givenFile_ = heading.file.version; // this version is the one given from now on
    return true;
}

void UpstreamTransfer::passOnBody(const QByteArray& bytes) {
    if (!data_) {
        body_ += bytes;
        return;
    }
    const qint64 start = attemptBody_;
    attemptBody_ += bytes.size();
    if (attemptBody_ <= given_) {
        return; // given in an earlier attempt
    }
    const qint64 skip = std::max<qint64>(0, given_ - start);
    given_ = attemptBody_;
    data_(skip == 0 ? bytes : bytes.sliced(qsizetype(skip)));
}

void UpstreamTransfer::showProgress(qint64 received, qint64 total) {
    // A continued answer counts from where it starts.
    progressShown_ = std::max(progressShown_, attemptStart_ + received);
    if (progress_) {
        progress_(progressShown_, total < 0 ? total : attemptStart_ + total);
    }
}

void UpstreamTransfer::endAttempt(std::optional<AttemptFailure> failure) {
    exchange_.reset(); // the connection goes back to the session, or is closed mid-body
    const bool badRange = std::exchange(badRange_, false);
    if (cannotResume_) {
        failure = AttemptFailure{net::Cause::BrokenOff};
    }
    leaveGate(headersSeen_ ? heading_.status : 0, failure);
    if (!headersSeen_ && serverUnreachable(failure) && standInForServer(upstream_)) {
        answerFromCopy(); // the server cannot be reached: its saved copy answers
        return;
    }
    if (badRange) {
        // The rest that came is of another file: the whole is asked for at once, which is no
        // retry of a failure (rangeAllowed_ is off now, so this happens once).
        attempt();
        return;
    }
    if (retryLater(failure)) {
        return;
    }
    finish(failure ? std::optional(failure->loadFailure()) : std::nullopt);
}

void UpstreamTransfer::answerFromCopy() {
    CopyAnswer copy = answerFromSavedCopy(upstream_);
    address_ = upstream_;
    if (copy.failure) {
        heading_ = {};
        finish(copy.failure);
        return;
    }
    // As a server's whole answer, so that bytes given from the server before are checked.
    heading_ = {};
    heading_.status = 200;
    heading_.length = copy.bytes.size();
    heading_.file.status = 200;
    heading_.file.version.length = copy.bytes.size();
    heading_.contentType = copy.contentType;
    attemptStart_ = 0;
    attemptBody_ = 0;
    body_.clear();
    if (data_ && !checkAttempt(heading_)) {
        finish(AttemptFailure{net::Cause::BrokenOff}.loadFailure());
        return;
    }
    const QPointer<UpstreamTransfer> alive(this);
    showProgress(copy.bytes.size(), copy.bytes.size());
    if (alive) {
        passOnBody(copy.bytes);
    }
    if (alive) {
        finish(std::nullopt);
    }
}

void UpstreamTransfer::finish(std::optional<LoadFailure> failure) {
    retryTimer_.stop();
    exchange_.reset();
    ticket_.reset();
    finished_(
        Answer{heading_.status, heading_.contentType, address_, std::exchange(body_, {}), failure});
    deleteLater();
}

void UpstreamTransfer::leaveGate(long status, const std::optional<AttemptFailure>& failure) {
    if (!ticket_) {
        return; // answered by a saved copy, never at the gate
    }
    // What the host said decides whether its gate pauses it; then the place is given back.
    net::reportToGate(*ticket_, {failure ? failure->cause : net::Cause::None, status,
                                 failure ? failure->retryAfter : std::nullopt});
    ticket_.reset();
}

bool UpstreamTransfer::retryLater(const std::optional<AttemptFailure>& failure) {
    if (!failure || cannotResume_) {
        return false;
    }
    const auto delay =
        attempts_.afterFailure({failure->cause, failure->status, failure->retryAfter,
                                net::HostGate::instance().answeredBefore(upstream_)});
    if (!delay) {
        return false;
    }
    retryTimer_.start(*delay);
    return true;
}

net::RetryPolicy UpstreamTransfer::retryRule(std::optional<int> retries) {
    const LoadRetryPolicy& policy = currentPolicy();
    return {retries.value_or(policy.retries), std::chrono::milliseconds(policy.firstDelayMs),
            std::chrono::milliseconds(policy.maxRetryAfterMs),
            std::chrono::seconds(policy.maxRetryAfterMs / 1000)};
}

} // namespace player
