#include "download/file_transfer.h"

#include "collection/server_index.h"
#include "download/checksums.h"
#include "download/movie_length.h"
#include "net/address.h"
#include "net/same_file.h"

#include <QFileInfo>
#include <QUrl>

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <utility>

namespace download {

namespace {

// The transfer buffer: each piece is written as soon as it arrives.
constexpr std::size_t kChunkSize = 4096;

// How often one transfer asks for the rest of a body that broke off, each time after more of
// it arrived; then it fails, and Save All's own retries begin.
constexpr int kMostBrokenBodyResumes = 3;

// How often one transfer waits with its host for a pause to end before it takes the busy
// answer as its failure: far more than a run of pauses that double up to their longest.
constexpr int kMostHostWaits = 30;

const QString kInternetOpenUrlFailed =
    QStringLiteral("An error occurred calling InternetOpenUrl function");

// The address as it goes on the wire; one that is no web address goes as written, and the
// HTTP library refuses it.
std::string wireAddress(const QString& url) {
    const std::optional<QUrl> address = net::parseAddress(url);
    return address ? net::wireAddress(*address).toStdString() : url.toStdString();
}

CopyResult failure(long code, QString description) {
    return {false, code, description, description};
}

// The user reads the program's words; the HTTP library's go to standard error.
QString openCause(const net::Failure& failure, const QString& address) {
    if (failure.ownWords) {
        return net::causeSentence(failure.cause, QString::fromStdString(failure.text));
    }
    if (!failure.text.empty()) {
        const QString shown =
            QUrl(address).adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toString();
        std::fprintf(stderr, "%s: %s: %s\n", qPrintable(AgentName()), qPrintable(shown),
                     failure.text.c_str());
    }
    return net::causeSentence(failure.cause);
}

// A server's clock may run somewhat ahead of ours.
constexpr std::int64_t kClockSlack = 24 * 60 * 60;

std::int64_t now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// The existing file's modification time, when fileName is a regular file itself (a link is
// never asked about: what it points to is not ours).
std::optional<std::int64_t> modificationTime(const QString& fileName) {
    struct stat existing {};
    if (::lstat(QFile::encodeName(fileName).constData(), &existing) != 0 ||
        !S_ISREG(existing.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(existing.st_mtim.tv_sec);
}

// The statuses whose body is the file: 200 and 203 (a copy from a proxy). A 206 is only taken
// as the rest of a body asked for by range (onHeaders), never as a whole file.
bool bodyIsTheFile(long status) {
    return status == 200 || status == 203;
}

// How much of a body is kept to tell what it is when it is no movie.
constexpr qsizetype kHeadSize = 64;

// What a body that is no movie is, from its type and first bytes, for "The server sent ...".
QString whatCame(const QByteArray& head, const std::string& contentType) {
    const QByteArray type =
        QByteArray::fromStdString(contentType).split(';').first().trimmed().toLower();
    const QByteArray start = head.trimmed().toLower();
    if (head.isEmpty()) {
        return QStringLiteral("an empty answer");
    }
    if (type == "text/html" || type == "application/xhtml+xml" ||
        start.startsWith("<!doctype html") || start.startsWith("<html")) {
        return QStringLiteral("an HTML page");
    }
    if (type == "image/png" || head.startsWith("\x89PNG")) {
        return QStringLiteral("a PNG image");
    }
    if (type == "image/gif" || head.startsWith("GIF8")) {
        return QStringLiteral("a GIF image");
    }
    if (type == "image/jpeg" || head.startsWith("\xff\xd8\xff")) {
        return QStringLiteral("a JPEG image");
    }
    return type.isEmpty() ? QStringLiteral("something that is not a movie")
                          : QStringLiteral("something that is not a movie (%1)")
                                .arg(QString::fromLatin1(type));
}

QString statusText(long status, const std::string& reason) {
    QString text = QString::number(status);
    if (!reason.empty()) {
        text += QLatin1Char(' ') + QString::fromStdString(reason);
    }
    return text;
}

} // namespace

FileTransfer::FileTransfer(net::Session session, QString url, QString fileName, Options options)
    : session_(std::move(session)), url_(std::move(url)), fileName_(std::move(fileName)),
      options_(options) {}

FileTransfer::~FileTransfer() = default;

long long FileTransfer::received() const {
    return exchange_ ? resumedFrom_ + exchange_->received() : received_;
}

std::optional<long long> FileTransfer::expected() const {
    // A decoded body is longer than the announced coded one.
    if (!exchange_ || !exchange_->hasHeaders() || !exchange_->contentEncoding().empty()) {
        return std::nullopt;
    }
    const std::optional<long long> length = exchange_->contentLength();
    return length ? std::optional(resumedFrom_ + *length) : std::nullopt;
}

net::TryEnd FileTransfer::end() const {
    if (outcome_ != Outcome::Failed) {
        return {};
    }
    const bool answeredBefore = address_ && net::HostGate::instance().answeredBefore(*address_);
    return {status_ >= 400 ? net::Cause::HttpStatus : trouble_, status_, retryAfter_,
            answeredBefore};
}

void FileTransfer::finish(Outcome outcome, CopyResult result) {
    outcome_ = outcome;
    result_ = std::move(result);
    file_.reset(); // an uncommitted temporary file goes with it
    bodyOpen_ = false;
    if (outcome != Outcome::Saved) {
        body_.clear();
    }
    if (exchange_) {
        received_ = resumedFrom_ + exchange_->received();
    }
    // The connection is closed (or back in the session) before the gate lets the next request
    // of its host through.
    exchange_.reset();
    if (gateTicket_ && gateTicket_->granted()) {
        // What the host said decides whether its gate pauses it.
        net::reportToGate(*gateTicket_, {trouble_, status_, retryAfter_});
    }
    gateTicket_.reset();
}

net::Request FileTransfer::request() {
    net::Request request{wireAddress(url_), options_.timeouts, std::nullopt, freshConnection_};
    if (!blocking_ && address_) {
        // Let through before a busy answer paused the host, but not sent yet: it waits too.
        request.mayGo = [address = *address_] {
            return !net::HostGate::instance().pauseLeft(address);
        };
    }
    if (resume_) {
        request.rangeFrom = resume_->from;
        request.ifRange = resume_->validator;
        asked_ = false;
        return request;
    }
    if (options_.conditional) {
        // A file dated in the future would be "not modified" for ever.
        const auto modified = modificationTime(fileName_);
        if (modified && *modified <= now()) {
            request.ifModifiedSince = modified;
        }
    }
    asked_ = request.ifModifiedSince.has_value();
    return request;
}

void FileTransfer::begin() {
    if (options_.removeStaleParts && !options_.inMemory) {
        options_.removeStaleParts = false; // once, not for every try
        RemoveStaleParts(QFileInfo(fileName_).absolutePath());
    }
    dropBody();
    exchange_.reset();
    headersSeen_ = false;
    checkMovieEnd_ = false;
    movieLength_.reset();
    bodyHash_.reset();
    head_.clear();
    sha1_.reset();
    checkDigest_ = false;
    written_ = 0;
    resumedFrom_ = 0;
    resume_.reset();
    resumed_ = false;
    sendRequest();
}

void FileTransfer::resume(bool brokenBody) {
    resume_ = Resume{written_,
                     exchange_->validator(),
                     net::answerFile(*exchange_).version,
                     exchange_->lastModified(),
                     exchange_->date(),
                     brokenBody};
    resumedFrom_ = written_; // progress stays where it was while the rest is asked for
    exchange_.reset();
    headersSeen_ = false;
    // A body cut off by a host that paused meanwhile goes on after the pause.
    if (!blocking_ && gateTicket_ && address_ && net::HostGate::instance().pauseLeft(*address_)) {
        waitWithHost();
        return;
    }
    sendRequest();
}

bool FileTransfer::mayWaitWithHost(net::Cause cause) {
    if (blocking_ || !gateTicket_ || !gateTicket_->granted() || !address_ ||
        hostWaits_ >= kMostHostWaits) {
        return false;
    }
    net::HostGate& gate = net::HostGate::instance();
    if (cause == net::Cause::HttpStatus || cause == net::Cause::ConnectionRefused) {
        net::reportToGate(*gateTicket_,
                          {cause, cause == net::Cause::HttpStatus ? status_ : 0, retryAfter_});
    } else if (cause != net::Cause::BrokenOff && cause != net::Cause::Stalled) {
        return false;
    }
    // A request cut off or refused while its host is paused met the pause, not a fault.
    return !gate.closure(*address_) && gate.pauseLeft(*address_).has_value();
}

void FileTransfer::waitWithHost() {
    ++hostWaits_;
    exchange_.reset();
    headersSeen_ = false;
    gateTicket_.reset();
    enterGate();
}

void FileTransfer::enterGate() {
    gateTicket_ = net::HostGate::instance().enter(
        *address_, net::Priority::Other,
        [this] {
            letThrough();
            if (options_.wake) {
                options_.wake();
            }
        },
        [this](net::Cause cause, long status) {
            gateTicket_.reset();
            failAtGate(cause, status);
            if (options_.wake) {
                options_.wake();
            }
        });
    if (gateTicket_->granted()) {
        letThrough();
    }
}

void FileTransfer::letThrough() {
    if (resume_) {
        sendRequest(); // the rest of a body that the pause cut off
    } else {
        begin();
    }
}

void FileTransfer::sendRequest() {
    net::Failure why;
    exchange_ = blocking_ ? net::Transfer::open(session_, request(), &why)
                          : net::Transfer::start(session_, request(), &why);
    if (!exchange_) {
        failOpen(why);
        return;
    }
    if (blocking_) {
        onHeaders();
    }
}

void FileTransfer::failOpen(const net::Failure& why) {
    // Bytes left on a kept connection by the answer before read as a garbled answer: that
    // connection is closed by now, and a new one gets the real answer.
    if (why.cause == net::Cause::Garbled && why.reusedConnection && !freshConnection_) {
        freshConnection_ = true;
        begin();
        return;
    }
    if (why.heldBack || mayWaitWithHost(why.cause)) {
        waitWithHost();
        return;
    }
    trouble_ = why.cause;
    CopyResult result = failure(kOpenFailed, kInternetOpenUrlFailed);
    result.cause = openCause(why, url_);
    result.notConnected =
        why.cause == net::Cause::NoConnection || why.cause == net::Cause::ConnectionRefused;
    finish(Outcome::Failed, result);
}

void FileTransfer::onHeaders() {
    headersSeen_ = true;
    status_ = exchange_->status();
    retryAfter_ = exchange_->retryAfter();
    if (status_ == 429 && mayWaitWithHost(net::Cause::HttpStatus)) {
        waitWithHost(); // a range asked for keeps its part: it is asked again after the pause
        return;
    }
    if (const std::optional<Resume> resumed = std::exchange(resume_, std::nullopt)) {
        if (net::continuesAt(net::answerFile(*exchange_), resumed->from, resumed->version)) {
            resumed_ = true; // the rest of the same file: the temporary file goes on
            return;
        }
        if (status_ == 416 && !resumed->brokenBody) {
            // The server's file ends where ours does: it is that short.
            shorterThanHeader_ = true;
            if (acceptDigest()) {
                commit(resumed->lastModified, resumed->answeredOn);
            }
            return;
        }
        if (status_ == 206) { // another range, or another file: the whole file then
            begin();
            return;
        }
        // Anything else is a fresh answer; a 200 brings the whole file again.
        dropBody();
        movieLength_.reset();
        bodyHash_.reset();
        head_.clear();
        sha1_.reset();
        written_ = 0;
        resumedFrom_ = 0;
    }
    const QString status = statusText(status_, exchange_->reason());
    if (status_ == 304) {
        // Unchanged only when we asked, and the file we asked about is still there.
        if (asked_ && modificationTime(fileName_)) {
            finish(Outcome::Unchanged, {true, 0, QString()});
        } else {
            finish(Outcome::Failed,
                   failure(status_, QStringLiteral("The server answered %1 to a request that was "
                                                   "not conditional.")
                                        .arg(status)));
        }
        return;
    }
    if (!bodyIsTheFile(status_)) {
        finish(Outcome::Failed,
               failure(status_,
                       QStringLiteral("The server answered %1 instead of the file.").arg(status)));
        return;
    }
    if (!exchange_->decoded()) {
        finish(
            Outcome::Failed,
            failure(kReadFailed, QStringLiteral("The server sent the file in an encoding this "
                                                "program cannot read (%1).")
                                     .arg(QString::fromStdString(exchange_->contentEncoding()))));
        return;
    }
    checkMovieEnd_ = options_.movie || !exchange_->contentLength() || exchange_->chunked();
    checkDigest_ = !options_.digest.isEmpty() && exchange_->contentEncoding().empty();
    if (checkMovieEnd_) {
        movieLength_ = std::make_unique<MovieLength>();
    }
    if (options_.inMemory) {
        bodyOpen_ = true;
        return;
    }
    // The body goes to a temporary file beside the target, which replaces the target in one
    // rename once all of it has arrived; on failure the temporary file is removed.
    file_ = std::make_unique<ReplacingFile>(fileName_);
    if (!file_->open()) {
        finish(
            Outcome::Failed,
            failure(kWriteFailed, QStringLiteral("The file %1 could not be created: %2.")
                                      .arg(QFileInfo(fileName_).fileName(), file_->errorString())));
    }
}

void FileTransfer::onBytes(const char* data, std::size_t size) {
    written_ += static_cast<long long>(size);
    const QByteArrayView bytes(data, static_cast<qsizetype>(size));
    if (head_.size() < kHeadSize && !resumed_) {
        head_ += bytes.first(std::min(size, std::size_t(kHeadSize - head_.size())));
    }
    if (checkDigest_) {
        sha1_.addData(bytes);
    }
    if (checkMovieEnd_) {
        movieLength_->feed(data, size);
        bodyHash_.addData(bytes);
        if (refuseNoMovie(false)) {
            return; // nothing more of it is written, or read
        }
    }
    if (bodyOpen_) {
        keepInMemory(bytes);
        return;
    }
    if (!file_->write(data, size)) {
        finish(
            Outcome::Failed,
            failure(kWriteFailed, QStringLiteral("The file %1 could not be written: %2.")
                                      .arg(QFileInfo(fileName_).fileName(), file_->errorString())));
    }
}

bool FileTransfer::acceptMovieEnd() {
    const std::optional<Shortfall> shortfall =
        checkMovieEnd_ ? movieLength_->shortfall() : std::nullopt;
    if (!shortfall) {
        return true;
    }
    // Bytes after a resume are new ones: short again, the file broke off again.
    const QByteArray hash = resumed_ ? QByteArray() : bodyHash_.result();
    if (!resumed_ && incompleteHash_ == hash) {
        shorterThanHeader_ = true; // the same bytes twice: that is the server's file
        return true;
    }
    if (!resumed_ && incompleteHash_.isEmpty()) {
        incompleteHash_ = hash;
        // A range of a coded body would be a range of the coded bytes, which we do not keep.
        if (!exchange_->validator().empty() && exchange_->contentEncoding().empty()) {
            resume(false);
        } else {
            begin();
        }
        return false;
    }
    trouble_ = net::Cause::BrokenOff;
    finish(Outcome::Failed, failure(kReadFailed, QStringLiteral("The file arrived incomplete: "
                                                                "%1 of %2 bytes.")
                                                     .arg(shortfall->arrived)
                                                     .arg(shortfall->stated)));
    return false;
}

bool FileTransfer::refuseNoMovie(bool atEnd) {
    if (!options_.movie || resumed_) {
        return false;
    }
    // Until its first bytes tell, a body may still be a movie; at its end it no longer may.
    if (movieLength_->isMovie().value_or(!atEnd)) {
        return false;
    }
    trouble_ = net::Cause::None; // the server's answer, not a fault another try mends
    finish(Outcome::Failed,
           failure(kNotAMovie, QStringLiteral("The server sent %1 instead of a movie.")
                                   .arg(whatCame(head_, exchange_->header("Content-Type")))));
    return true;
}

bool FileTransfer::acceptDigest() {
    if (!checkDigest_) {
        return true;
    }
    const QString arrived = collection::digestOfSha1(sha1_.result());
    if (arrived.compare(options_.digest, Qt::CaseInsensitive) == 0) {
        return true;
    }
    // Once more, on a connection of its own: a proxy's or a kept connection's fault then mends.
    if (!digestAskedAgain_) {
        digestAskedAgain_ = true;
        freshConnection_ = true;
        begin();
        return false;
    }
    trouble_ = net::Cause::None;
    finish(Outcome::Failed,
           failure(kNotTheRecord, QStringLiteral("The archive's answer differs from its own record "
                                                 "of the capture (SHA-1 %1 where it records %2).")
                                      .arg(arrived, options_.digest.toUpper())));
    return false;
}

void FileTransfer::onEnd() {
    if (refuseNoMovie(true)) {
        return;
    }
    if (acceptMovieEnd() && acceptDigest()) {
        commit(exchange_->lastModified(), exchange_->date());
    }
}

void FileTransfer::commit(std::optional<std::int64_t> lastModified,
                          std::optional<std::int64_t> answeredOn) {
    if (bodyOpen_) {
        finish(Outcome::Saved, {true, 0, QString()});
        return;
    }
    // A date later than the answer's own is no file's date; the file then keeps the time of
    // its download, so no later request asks about the future.
    const std::int64_t answeredAt = std::min(answeredOn.value_or(now()), now() + kClockSlack);
    if (lastModified && *lastModified <= answeredAt) {
        file_->setModificationTime(*lastModified);
    }
    if (checkMovieEnd_ && options_.movie) {
        savedDigest_ = bodyHash_.result().toHex();
    }
    if (sameAsOnDisk(lastModified)) {
        finish(Outcome::Unchanged, {true, 0, QString()}); // its temporary file goes
        return;
    }
    if (!file_->commit()) {
        finish(
            Outcome::Failed,
            failure(kWriteFailed, QStringLiteral("The file %1 could not be saved: %2.")
                                      .arg(QFileInfo(fileName_).fileName(), file_->errorString())));
        return;
    }
    finish(Outcome::Saved, {true, 0, QString()});
}

bool FileTransfer::sameAsOnDisk(std::optional<std::int64_t> lastModified) const {
    // A server that ignores If-Modified-Since sends what we have: same date, same bytes.
    if (!asked_ || !checkMovieEnd_ || !lastModified ||
        modificationTime(fileName_) != lastModified || QFileInfo(fileName_).size() != written_) {
        return false;
    }
    return FileDigest(fileName_) == bodyHash_.result().toHex();
}

void FileTransfer::onReadFailure() {
    if (!headersSeen_) {
        const net::Failure why = exchange_->failure(); // a new try replaces exchange_
        failOpen(why);
        return;
    }
    trouble_ = exchange_->failure().cause;
    if (mayResumeBrokenBody()) {
        ++brokenBodyResumes_;
        resume(true);
        return;
    }
    finish(Outcome::Failed,
           failure(kReadFailed,
                   QStringLiteral("The download broke off before the whole file arrived: %1.")
                       .arg(QString::fromStdString(exchange_->error()))));
}

bool FileTransfer::mayResumeBrokenBody() const {
    // A range of a coded body would be a range of the coded bytes, which we do not keep.
    return (trouble_ == net::Cause::BrokenOff || trouble_ == net::Cause::Stalled) &&
           (file_ || bodyOpen_) && exchange_->received() > 0 &&
           exchange_->contentEncoding().empty() && brokenBodyResumes_ < kMostBrokenBodyResumes;
}

void FileTransfer::dropBody() {
    file_.reset();
    body_.clear();
    bodyOpen_ = false;
}

void FileTransfer::keepInMemory(QByteArrayView bytes) {
    if (body_.size() + bytes.size() > *options_.inMemory) {
        finish(Outcome::Failed,
               failure(kReadFailed, QStringLiteral("The answer is larger than the %1 MiB this "
                                                   "program reads of it.")
                                        .arg(*options_.inMemory >> 20)));
        return;
    }
    body_ += bytes;
}

FileTransfer::Outcome FileTransfer::run() {
    blocking_ = true;
    begin();
    std::array<char, kChunkSize> chunk;
    while (outcome_ == Outcome::Running) {
        const net::ReadResult piece = exchange_->read(chunk.data(), chunk.size());
        if (!piece.ok) {
            onReadFailure();
        } else if (piece.count == 0) {
            onEnd();
        } else {
            onBytes(chunk.data(), piece.count);
        }
    }
    return outcome_;
}

void FileTransfer::start() {
    blocking_ = false;
    address_ = net::parseAddress(url_);
    if (!address_) {
        begin(); // the HTTP library says why it is no address
        return;
    }
    enterGate();
}

void FileTransfer::failAtGate(net::Cause cause, long status) {
    if (outcome_ != Outcome::Running) {
        return;
    }
    if (cause == net::Cause::HttpStatus) {
        status_ = status;
        const auto shutOut = net::HostGate::instance().closure(*address_);
        const QString howLong =
            shutOut ? QStringLiteral("%1 minutes, ").arg((shutOut->asked.count() + 59) / 60)
                    : QString();
        finish(Outcome::Failed,
               failure(status, QStringLiteral("The server answered %1 and asked to wait %2longer "
                                              "than the program waits.")
                                   .arg(status)
                                   .arg(howLong)));
        return;
    }
    failOpen({cause, "the server refused the connection"});
}

bool FileTransfer::advance() {
    if (outcome_ != Outcome::Running) {
        return true;
    }
    if (!exchange_) {
        return !(gateTicket_ && !gateTicket_->granted()); // false while waiting its turn
    }
    if (!headersSeen_) {
        if (exchange_->failed()) {
            onReadFailure();
            return outcome_ != Outcome::Running;
        }
        if (!exchange_->hasHeaders()) {
            return false;
        }
        onHeaders();
        if (outcome_ == Outcome::Running && !headersSeen_) {
            return false; // waits with its host, or asked again
        }
    }
    std::array<char, kChunkSize> chunk;
    while (outcome_ == Outcome::Running) {
        const net::Piece piece = exchange_->take(chunk.data(), chunk.size());
        switch (piece.kind) {
        case net::Piece::Kind::Pending:
            return false;
        case net::Piece::Kind::Failed:
            onReadFailure();
            break;
        case net::Piece::Kind::End:
            onEnd();
            break;
        case net::Piece::Kind::Bytes:
            onBytes(chunk.data(), piece.count);
            break;
        }
        if (outcome_ == Outcome::Running && !headersSeen_) {
            return false; // asked again: the new answer's headers come first
        }
    }
    return true;
}

void FileTransfer::cancel() {
    if (outcome_ == Outcome::Running) {
        finish(Outcome::Cancelled, failure(kReadFailed, QStringLiteral("Cancelled.")));
    }
}

} // namespace download
