/*
 * Puts saved folders behind Qt's network interface. createRequest() returns the plain network
 * reply, a CopyReply fed from a folder, or a CopyReply that follows a network reply and turns to
 * the folder when the connection fails. Such a failure marks the server unreachable, so later
 * requests skip it until the mark expires. Both kinds of CopyReply end in finishWith(), and
 * savedCopyCause() afterwards reads from the reply why the copy could not answer. The shared state
 * has no lock and must stay on one thread.
 */
#include "player/saved_copy_network.h"
#include "player/allowed_roots.h"
#include "player/saved_copy.h"

#include "swf/swf.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <vector>

namespace player {

namespace {

constexpr qint64 kMaxCopyBytes = swf::Limits{}.maxMovieBytes;

// After a failed connection the server's addresses come from the copy for this long before the
// network is tried again.
constexpr int kUnreachableMs = 30'000;

// Marks a reply that failed in the copy with its SavedFile::Outcome.
constexpr auto kOutcomeAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 19);

// The local movie's own root: no server, answered from its folder alone.
const QString kLocalMovieRoot = QStringLiteral("http://local-movie.skerrow.example");

struct CopyEntry {
    QString root;
    QString folder;
    bool always = false; // never the network for its addresses
};

struct CopyState {
    std::vector<CopyEntry> copies;
    bool offline = false;
    int answers = 0;                            // from the copies, this run
    QHash<QString, QDeadlineTimer> unreachable; // by host:port
};

CopyState& state() {
    static CopyState copies;
    return copies;
}

struct Match {
    CopyEntry entry;
    QString path;
};

// Entries are tried in list order and the first root that covers url wins. The result owns its
// copy of the entry, which a CopyReply keeps while the list may change.
std::optional<Match> matchOf(const QUrl& url) {
    for (const CopyEntry& entry : state().copies) {
        if (std::optional<QString> path = savedPathOf(entry.root, url)) {
            return Match{entry, *path};
        }
    }
    return std::nullopt;
}

// The scheme is left out and a missing port is written as 0, so a host Games without a port gives
// games:0.
QString serverKey(const QUrl& url) {
    return url.host().toLower() + QLatin1Char(':') + QString::number(url.port(0));
}

// A server counts as unreachable only while its timer runs. Nothing removes an expired entry here;
// the next failure overwrites it and setSavedCopy() clears the table.
bool knownUnreachable(const QUrl& url) {
    const auto found = state().unreachable.constFind(serverKey(url));
    return found != state().unreachable.constEnd() && !found->hasExpired();
}

// Only failures to reach the server count. Any HTTP status, even 500, means it was reached, and
// errors outside the list, such as a cancel, do not bring in the copy.
bool isConnectFailure(const QNetworkReply& reply) {
    if (reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        return false; // the server answered
    }
    switch (reply.error()) {
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError: // no route to the host
        return true;
    default:
        return false;
    }
}

// A reply given from a saved copy: at once, or, with an inner reply, that reply's answer unless
// its server cannot be reached, and the copy's then.
class CopyReply : public QNetworkReply {
public:
    CopyReply(const QNetworkRequest& request, QNetworkAccessManager::Operation op,
              std::optional<Match> match, QNetworkReply* inner, QObject* parent)
        : QNetworkReply(parent), match_(std::move(match)), inner_(inner) {
        setRequest(request);
        setUrl(request.url());
        setOperation(op);
        // Unbuffered keeps QIODevice from holding a second buffer, so reads go straight to
        // readData() and body_.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        if (inner_) {
            follow();
        } else {
            // The answer waits for the event loop, so that the caller has the reply and can
            // connect to its signals before they are emitted.
            QTimer::singleShot(0, this, [this] { answerFromCopy(); });
        }
    }
    // The inner reply stays the manager's child: the manager deletes all its replies, found
    // recursively, when it goes, so one reply must not own another.
    ~CopyReply() override {
        // Disconnecting comes first because abort() emits finished at once, and follow()'s handler
        // would otherwise run on a reply that is being destroyed. The QPointer is null if the
        // manager has already deleted the inner reply.
        if (inner_) {
            inner_->disconnect(this);
            inner_->abort();
            inner_->deleteLater();
        }
    }

    void abort() override {
        if (isFinished()) {
            return;
        }
        // The inner reply's finished signal runs follow()'s handler, which ends this reply with
        // the same error. A cancel is not a connect failure, so the copy is not read.
        if (inner_) {
            inner_->abort(); // finishes it, and this with it
            return;
        }
        // With no inner reply the folder answer may still be queued; answerFromCopy() sees the
        // finished state and does nothing.
        finishWith(OperationCanceledError, QStringLiteral("Operation canceled"));
    }
    qint64 bytesAvailable() const override {
        return body_.size() - read_ + QNetworkReply::bytesAvailable();
    }
    bool isSequential() const override { return true; }

protected:
    // Hands out body_ from read_ onwards. With 10 bytes held and a maxSize of 4, calls return 4, 4
    // and 2, then -1 once the reply is finished.
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = std::min<qint64>(maxSize, body_.size() - read_);
        if (n <= 0) {
            // 0 tells the reader that more may come, -1 that the data has ended.
            return isFinished() ? -1 : 0;
        }
        std::copy_n(body_.constData() + read_, n, data);
        read_ += n;
        // Everything has been read, so the memory is released and the offset returns to 0, ready
        // for the next chunk that follow() appends.
        if (read_ == body_.size()) {
            body_.clear();
            read_ = 0;
        }
        return n;
    }

private:
    void follow() {
        connect(inner_, &QNetworkReply::socketStartedConnecting, this,
                &QNetworkReply::socketStartedConnecting);
        connect(inner_, &QNetworkReply::requestSent, this, &QNetworkReply::requestSent);
        connect(inner_, &QNetworkReply::uploadProgress, this, &QNetworkReply::uploadProgress);
        connect(inner_, &QNetworkReply::downloadProgress, this, &QNetworkReply::downloadProgress);
        // Headers and status are copied before the signal is passed on, so that its handlers find
        // them on this reply.
        connect(inner_, &QNetworkReply::metaDataChanged, this, [this] {
            for (const auto& [name, value] : inner_->rawHeaderPairs()) {
                setRawHeader(name, value);
            }
            for (auto attribute : {QNetworkRequest::HttpStatusCodeAttribute,
                                   QNetworkRequest::HttpReasonPhraseAttribute,
                                   QNetworkRequest::RedirectionTargetAttribute}) {
                setAttribute(attribute, inner_->attribute(attribute));
            }
            emit metaDataChanged();
        });
        connect(inner_, &QNetworkReply::readyRead, this, [this] {
            if (inner_->isOpen()) {
                body_ += inner_->readAll();
            }
            emit readyRead();
        });
        // Collects the remaining bytes first, then decides between the inner result and the copy.
        // After a connect failure this reply stays unfinished until answerFromCopy() ends it, so
        // the caller sees one finish and no error from the network attempt.
        connect(inner_, &QNetworkReply::finished, this, [this] {
            if (inner_->isOpen()) { // an aborted reply is closed
                body_ += inner_->readAll();
            }
            if (isConnectFailure(*inner_) && match_) {
                // Later requests to this host and port now go straight to the copy instead of each
                // waiting for its own failed connection.
                state().unreachable.insert(serverKey(url()), QDeadlineTimer(kUnreachableMs));
                answerFromCopy();
                return;
            }
            finishWith(inner_->error(), inner_->errorString());
        });
    }

    void answerFromCopy() {
        if (isFinished()) {
            return;
        }
        const SavedFile file =
            match_ ? SavedCopy(match_->entry.folder, kMaxCopyBytes).read(match_->path)
                   : SavedFile{};
        if (file.outcome != SavedFile::Outcome::Found) {
            // As a server's 404, which no transfer asks again for.
            setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 404);
            // The 404 is the same for a missing, damaged or too large file; this attribute keeps
            // them apart for savedCopyCause().
            setAttribute(kOutcomeAttribute, int(file.outcome));
            emit metaDataChanged();
            finishWith(ContentNotFoundError, QStringLiteral("Not in the saved copy"));
            return;
        }
        ++state().answers;
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
        setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QByteArrayLiteral("OK"));
        setHeader(QNetworkRequest::ContentTypeHeader,
                  QMimeDatabase()
                      .mimeTypeForFile(QFileInfo(match_->path), QMimeDatabase::MatchExtension)
                      .name());
        setHeader(QNetworkRequest::ContentLengthHeader, file.bytes.size());
        // The body must be in place before the signals below, because a readyRead handler may read
        // it at once.
        body_ = file.bytes;
        read_ = 0;
        emit metaDataChanged();
        emit downloadProgress(body_.size(), body_.size());
        emit readyRead();
        finishWith(NoError, QString());
    }

    // The error is set before the finished state and signal, so that handlers of finished can read
    // it. Success emits no errorOccurred.
    void finishWith(NetworkError error, const QString& text) {
        if (error != NoError) {
            setError(error, text);
            emit errorOccurred(error);
        }
        setFinished(true);
        emit finished();
    }

    std::optional<Match> match_;
    QPointer<QNetworkReply> inner_;
    QByteArray body_;
    qint64 read_ = 0;
};

} // namespace

bool answeredFromSavedCopy(const QUrl& url) {
    // Offline the result is true whether or not a copy holds url; a request without a match then
    // ends as not in the copy.
    if (state().offline) {
        return true;
    }
    const std::optional<Match> match = matchOf(url);
    return match && (match->entry.always || knownUnreachable(url));
}

bool standInForServer(const QUrl& url) {
    if (!matchOf(url)) {
        return false;
    }
    // Has the same effect as a connect failure seen by follow(), and restarts the full period if
    // the server was already marked.
    state().unreachable.insert(serverKey(url), QDeadlineTimer(kUnreachableMs));
    return true;
}

QNetworkReply* SavedCopyNetwork::createRequest(Operation op, const QNetworkRequest& request,
                                               QIODevice* outgoingData) {
    const QUrl url = request.url();
    std::optional<Match> match = matchOf(url);
    const bool fromCopy =
        state().offline || (match && (match->entry.always || knownUnreachable(url)));
    // Offline, match may be empty here; the CopyReply then answers 404 without opening a folder.
    if (fromCopy) {
        return new CopyReply(request, op, std::move(match), nullptr, this);
    }
    QNetworkReply* inner = QNetworkAccessManager::createRequest(op, request, outgoingData);
    // No copy could stand in, so the caller gets Qt's own reply without a wrapper.
    if (!match) {
        return inner;
    }
    return new CopyReply(request, op, std::move(match), inner, this);
}

std::optional<LoadFailure> savedCopyCause(const QNetworkReply* reply,
                                          std::optional<LoadFailure> failure) {
    if (!failure || !reply) {
        return failure;
    }
    // Only answerFromCopy() sets this attribute, and only on failure. A real server's 404 lacks it
    // and keeps the transfer's own failure.
    const QVariant outcome = reply->attribute(kOutcomeAttribute);
    if (!outcome.isValid()) {
        return failure;
    }
    switch (SavedFile::Outcome(outcome.toInt())) {
    case SavedFile::Outcome::Damaged:
        return LoadFailure{LoadFailure::Cause::DamagedCopy};
    case SavedFile::Outcome::TooLarge:
        return LoadFailure{LoadFailure::Cause::TooLarge};
    // Covers NotInCopy, as Found is not stored in the attribute.
    default:
        return LoadFailure{LoadFailure::Cause::NotInSavedCopy};
    }
}

void setSavedCopy(const QString& root, const QString& folder) {
    std::vector<CopyEntry>& copies = state().copies;
    std::erase_if(copies, [&](const CopyEntry& entry) { return entry.root == root; });
    state().unreachable.clear(); // a new copy tries its server afresh
    // An empty folder leaves the root without a copy, since its old entry is already gone.
    if (!folder.isEmpty()) {
        copies.push_back(CopyEntry{root, folder, false});
    }
}

void setOffline(bool offline) {
    state().offline = offline;
}

int savedCopyAnswers() {
    return state().answers;
}

QString localMovieAddress(const QString& filePath) {
    const QFileInfo file(filePath);
    std::vector<CopyEntry>& copies = state().copies;
    std::erase_if(copies, [](const CopyEntry& entry) { return entry.root == kLocalMovieRoot; });
    // The entry is marked always, so addresses under this root are read from the movie's directory
    // and never sent to the network.
    copies.push_back(CopyEntry{kLocalMovieRoot, file.absolutePath(), true});
    allowRoot(kLocalMovieRoot);
    QUrl address(kLocalMovieRoot);
    address.setPath(QLatin1Char('/') + file.fileName());
    return address.toString(QUrl::FullyEncoded);
}

} // namespace player
