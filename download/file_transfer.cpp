#include "download/file_transfer.h"

#include "net/address.h"

#include <QFileInfo>
#include <QUrl>

#include <sys/stat.h>

#include <array>

namespace download {

namespace {

// The transfer buffer: each piece is written as soon as it arrives.
constexpr std::size_t kChunkSize = 4096;

const QString kInternetOpenUrlFailed =
    QStringLiteral("An error occurred calling InternetOpenUrl function");

// The address as it goes on the wire; one that is no web address goes as written, and the
// HTTP library refuses it.
std::string wireAddress(const QString& url) {
    const std::optional<QUrl> address = net::parseAddress(url);
    return address ? net::wireAddress(*address).toStdString() : url.toStdString();
}

Result failure(long code, QString description) {
    return {false, code, description, description};
}

QString openCause(const internet::Failure& failure) {
    return net::causeSentence(failure.trouble, QString::fromStdString(failure.text));
}

// The existing file's modification time, when fileName is a regular file.
std::optional<std::int64_t> modificationTime(const QString& fileName) {
    struct stat existing {};
    if (::stat(QFile::encodeName(fileName).constData(), &existing) != 0 ||
        !S_ISREG(existing.st_mode))
        return std::nullopt;
    return static_cast<std::int64_t>(existing.st_mtim.tv_sec);
}

} // namespace

FileTransfer::FileTransfer(internet::Session session, QString url, QString fileName,
                           Options options)
    : session_(std::move(session)), url_(std::move(url)), fileName_(std::move(fileName)),
      options_(options) {}

FileTransfer::~FileTransfer() = default;

long long FileTransfer::received() const {
    return connection_ ? connection_->received() : received_;
}

std::optional<long long> FileTransfer::expected() const {
    return connection_ && connection_->hasHeaders() ? connection_->contentLength() : std::nullopt;
}

bool FileTransfer::transient() const {
    const bool answeredBefore = address_ && net::HostGate::instance().answeredBefore(*address_);
    return outcome_ == Outcome::Failed &&
           net::isTransient(status_ >= 400 ? net::Cause::HttpStatus : trouble_, status_,
                            answeredBefore);
}

void FileTransfer::finish(Outcome outcome, Result result) {
    if (gateTicket_ && gateTicket_->granted()) {
        // What the host said decides whether its gate pauses it.
        if (status_ > 0)
            gateTicket_->answered(status_, retryAfter_
                                               ? std::optional(std::chrono::seconds(*retryAfter_))
                                               : std::nullopt);
        else if (trouble_ == internet::Trouble::ConnectionRefused)
            gateTicket_->refused();
    }
    gateTicket_.reset();
    outcome_ = outcome;
    result_ = std::move(result);
    file_.reset(); // an uncommitted temporary file goes with it
    if (connection_)
        received_ = connection_->received();
    connection_.reset();
}

internet::Request FileTransfer::request() const {
    internet::Request request{wireAddress(url_), options_.timeouts, std::nullopt};
    if (options_.conditional)
        request.ifModifiedSince = modificationTime(fileName_);
    return request;
}

void FileTransfer::failOpen(const internet::Failure& why) {
    trouble_ = why.trouble;
    Result result = failure(kOpenFailed, kInternetOpenUrlFailed);
    result.cause = openCause(why);
    result.notConnected = why.trouble == internet::Trouble::NoConnection ||
                          why.trouble == internet::Trouble::ConnectionRefused;
    finish(Outcome::Failed, result);
}

void FileTransfer::onHeaders() {
    headersSeen_ = true;
    status_ = connection_->status();
    retryAfter_ = connection_->retryAfter();
    if (status_ == 304 && options_.conditional) {
        finish(Outcome::Unchanged, {true, 0, QString()});
        return;
    }
    if (status_ >= 400) {
        QString text = QString::number(status_);
        if (!connection_->reason().empty())
            text += QLatin1Char(' ') + QString::fromStdString(connection_->reason());
        finish(Outcome::Failed,
               failure(status_,
                       QStringLiteral("The server answered %1 instead of the file.").arg(text)));
        return;
    }
    // The body goes to a temporary file beside the target, which replaces the target in one
    // rename once all of it has arrived; on failure the temporary file is removed.
    file_ = std::make_unique<ReplacingFile>(fileName_);
    if (!file_->open())
        finish(
            Outcome::Failed,
            failure(kWriteFailed, QStringLiteral("The file %1 could not be created: %2.")
                                      .arg(QFileInfo(fileName_).fileName(), file_->errorString())));
}

void FileTransfer::onBytes(const char* data, std::size_t size) {
    if (!file_->write(data, size))
        finish(
            Outcome::Failed,
            failure(kWriteFailed, QStringLiteral("The file %1 could not be written: %2.")
                                      .arg(QFileInfo(fileName_).fileName(), file_->errorString())));
}

void FileTransfer::onEnd() {
    if (const auto modified = connection_->lastModified())
        file_->setModificationTime(*modified);
    if (!file_->commit()) {
        finish(
            Outcome::Failed,
            failure(kWriteFailed, QStringLiteral("The file %1 could not be saved: %2.")
                                      .arg(QFileInfo(fileName_).fileName(), file_->errorString())));
        return;
    }
    finish(Outcome::Saved, {true, 0, QString()});
}

void FileTransfer::onReadFailure() {
    if (!headersSeen_) {
        failOpen(connection_->failure());
        return;
    }
    trouble_ = connection_->failure().trouble;
    finish(Outcome::Failed,
           failure(kReadFailed,
                   QStringLiteral("The download broke off before the whole file arrived: %1.")
                       .arg(QString::fromStdString(connection_->error()))));
}

FileTransfer::Outcome FileTransfer::run() {
    internet::Failure why;
    connection_ = internet::Connection::open(session_, request(), &why);
    if (!connection_) {
        failOpen(why);
        return outcome_;
    }
    onHeaders();
    std::array<char, kChunkSize> chunk;
    while (outcome_ == Outcome::Running) {
        const internet::ReadResult piece = connection_->read(chunk.data(), chunk.size());
        if (!piece.ok)
            onReadFailure();
        else if (piece.count == 0)
            onEnd();
        else
            onBytes(chunk.data(), piece.count);
    }
    return outcome_;
}

void FileTransfer::start() {
    address_ = net::parseAddress(url_);
    if (!address_) {
        begin(); // the HTTP library says why it is no address
        return;
    }
    gateTicket_ = net::HostGate::instance().enter(
        *address_, net::Priority::Other,
        [this] {
            begin();
            if (options_.wake)
                options_.wake();
        },
        [this](net::Cause cause, long status) {
            gateTicket_.reset();
            failAtGate(cause, status);
            if (options_.wake)
                options_.wake();
        });
    if (gateTicket_->granted())
        begin();
}

void FileTransfer::failAtGate(net::Cause cause, long status) {
    if (outcome_ != Outcome::Running)
        return;
    if (cause == net::Cause::HttpStatus) {
        status_ = status;
        finish(Outcome::Failed,
               failure(status, QStringLiteral("The server answered %1 and asked to wait longer "
                                              "than the program waits.")
                                   .arg(status)));
        return;
    }
    failOpen({cause, "the server refused the connection"});
}

void FileTransfer::begin() {
    internet::Failure why;
    connection_ = internet::Connection::start(session_, request(), &why);
    if (!connection_)
        failOpen(why);
}

bool FileTransfer::advance() {
    if (outcome_ != Outcome::Running)
        return true;
    if (!connection_)
        return !(gateTicket_ && !gateTicket_->granted()); // false while waiting its turn
    if (!headersSeen_) {
        if (connection_->failed()) {
            onReadFailure();
            return true;
        }
        if (!connection_->hasHeaders())
            return false;
        onHeaders();
    }
    std::array<char, kChunkSize> chunk;
    while (outcome_ == Outcome::Running) {
        const internet::Piece piece = connection_->take(chunk.data(), chunk.size());
        switch (piece.kind) {
        case internet::Piece::Kind::Pending:
            return false;
        case internet::Piece::Kind::Failed:
            onReadFailure();
            break;
        case internet::Piece::Kind::End:
            onEnd();
            break;
        case internet::Piece::Kind::Bytes:
            onBytes(chunk.data(), piece.count);
            break;
        }
    }
    return true;
}

void FileTransfer::cancel() {
    if (outcome_ == Outcome::Running)
        finish(Outcome::Cancelled, failure(kReadFailed, QStringLiteral("Cancelled.")));
}

} // namespace download
