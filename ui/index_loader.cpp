/*
 * Reads a server's index page by page into a collection. start() resets the state and requests the
 * first page; the session's callback drives advance(), which passes a completed page to
 * pageArrived() or schedules another attempt. Each page names the key of the next, and the loading
 * ends at a page without a key, at a failure or at a limit. Success, failure and cancelling all
 * end in the finished signal, so listeners must look at the state. Rows added before a failure
 * stay in the collection.
 */
#include "ui/index_loader.h"

#include "download/file_transfer.h"
#include "net/retry.h"
#include "ui/index_texts.h"
#include "ui/texts.h"

#include <QFile>
#include <QTimer>

namespace ui {

namespace {

// Each page goes through the one download of the program, which decides how each failure reads;
// it lands in a private folder and is read back from there.
constexpr char kPageFile[] = "/index-page.json";
// Far more than a page of kIndexPageRows rows takes: an answer beyond it is no index page.
constexpr qint64 kMaxPageBytes = qint64(64) << 20;

// "10 000": digits in groups of three, as the index's limits are told.
QString groupedNumber(int number) {
    // Works from the right, so an inserted space does not shift the positions still to come:
    // 1234567 becomes "1234 567", then "1 234 567". Up to three digits stay as they are.
    QString digits = QString::number(number);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) {
        digits.insert(at, u' ');
    }
    return digits;
}

QString causeOf(const download::CopyResult& result) {
    return result.cause.isEmpty() ? result.description : result.cause;
}

} // namespace

QString leftOutText(int captures) {
    if (captures == 0) {
        return {};
    }
    return captures == 1 ? text(kTextOneLeftOut) : text(kTextLeftOutPattern).arg(captures);
}

// The collection must have an index root, as it is dereferenced here without a check, and must
// outlive the loader, which keeps a reference to it.
IndexLoader::IndexLoader(collection::Collection& collection, Options options, QObject* parent)
    : QObject(parent), collection_(collection), root_(*collection.indexRoot()),
      options_(std::move(options)) {}

IndexLoader::~IndexLoader() {
    transfer_.reset(); // before the session it runs on
}

void IndexLoader::start() {
    // Numbers the loadings. A retry timer left from an earlier one compares its number and does
    // nothing, so starting over needs no timer to be stopped.
    ++loading_;
    transfer_.reset();
    state_ = State::Loading;
    failure_.clear();
    pages_ = 0;
    rowsWithoutNewFile_ = 0;
    collection_.beginReading();
    resumeKey_.clear();
    keysSeen_.clear();
    if (!folder_ || !folder_->isValid()) {
        folder_.emplace();
    }
    // The session is opened once and kept for later loadings; a failed opening is tried again at
    // the next start().
    if (!session_) {
        session_ =
            net::Session::openDriven(download::AgentName().toStdString(), [this] { advance(); });
    }
    if (!folder_->isValid() || !session_) {
        fail(QStringLiteral("the index could not be asked for here."));
        return;
    }
    request(0);
}

void IndexLoader::request(int attempt) {
    attempt_ = attempt;
    // The resume key is empty for the first page. A retry passes here with the key unchanged and
    // so asks for the same page again.
    const QUrl address = collection::indexRequest(root_, options_.indexUrl, resumeKey_);
    transfer_ = std::make_unique<download::FileTransfer>(
        *session_, address.toString(QUrl::FullyEncoded), folder_->path() + QLatin1String(kPageFile),
        download::FileTransfer::Options{.timeouts = options_.timeouts, .conditional = false});
    transfer_->start();
    advance();
}

void IndexLoader::advance() {
    if (!transfer_ || !transfer_->advance()) {
        return;
    }
    // Taken out of the member first, because handling the page may call request(), which puts a
    // new transfer there. The finished one lives until this function returns.
    const std::unique_ptr<download::FileTransfer> done = std::move(transfer_);
    if (done->outcome() == download::FileTransfer::Outcome::Saved) {
        pageArrived();
        return;
    }
    // Busy or cut off for now: paused, then asked again, honouring the server's Retry-After.
    const auto retryAfter = done->retryAfter()
                                ? std::optional(std::chrono::seconds(*done->retryAfter()))
                                : std::nullopt;
    // No delay means giving up: either the failure is not a passing one, or the retry policy
    // allows no further attempt.
    const auto delay =
        done->transient() ? net::nextDelay(options_.retry, attempt_, retryAfter) : std::nullopt;
    if (!delay) {
        fail(causeOf(done->result()));
        return;
    }
    QTimer::singleShot(*delay, this, [this, loading = loading_, next = attempt_ + 1] {
        if (loading == loading_ && state_ == State::Loading) {
            request(next);
        }
    });
}

void IndexLoader::pageArrived() {
    QFile page(folder_->path() + QLatin1String(kPageFile));
    if (!page.open(QIODevice::ReadOnly)) {
        fail(text(kTextUnreadableIndexPattern).arg(page.errorString()));
        return;
    }
    // Checked on disk, before readAll() would bring the whole answer into memory.
    if (page.size() > kMaxPageBytes) {
        page.remove();
        fail(text(kTextUnreadableIndexPattern).arg(QStringLiteral("it is far too large")));
        return;
    }
    const collection::CdxReading reading = collection::readCdxPage(page.readAll());
    page.close();
    page.remove();
    if (!reading.page) {
        fail(text(kTextUnreadableIndexPattern).arg(reading.error.message));
        return;
    }
    ++pages_;
    const int filesBefore = collection_.filesRead();
    const QStringList changed = collection_.addRows(reading.page->rows);
    const qint64 rows = qint64(reading.page->rows.size());
    // Any new file sets the count back to zero. An empty page counts as a full one, since adding
    // its zero rows would let an endless run of empty pages go unnoticed.
    rowsWithoutNewFile_ =
        collection_.filesRead() > filesBefore
            ? 0
            : rowsWithoutNewFile_ + (rows == 0 ? collection::kIndexPageRows : rows);
    // Remembered before the signal, as a slot may call start() or cancel(). Both change the
    // number, and this page must then not go on to request the next.
    const quint64 loading = loading_;
    emit filesChanged(changed);
    if (loading != loading_) {
        return; // started over from a slot
    }
    const bool lastPage = reading.page->resumeKey.isEmpty();
    if (const std::optional<QString> limit = pastALimit(lastPage)) {
        fail(*limit);
        return;
    }
    if (lastPage) {
        state_ = State::Done;
        emit finished();
        return;
    }
    if (keysSeen_.contains(reading.page->resumeKey)) {
        fail(text(kTextRepeatedPage)); // it would never end
        return;
    }
    resumeKey_ = reading.page->resumeKey;
    keysSeen_.insert(resumeKey_);
    request(0);
}

std::optional<QString> IndexLoader::pastALimit(bool lastPage) const {
    const collection::IndexLimits& limits = options_.limits;
    // The file limit holds for the last page too. The two checks further down only guard against
    // asking for more, so a last page skips them.
    if (collection_.filesRead() > limits.files) {
        return text(kTextIndexTooManyFilesPattern).arg(groupedNumber(limits.files));
    }
    if (lastPage) {
        return std::nullopt;
    }
    // Exactly the allowed amount still passes: with 3 pages allowed, three full pages without a
    // new file go on and the next row is too many.
    if (rowsWithoutNewFile_ > qint64(limits.pagesWithoutNewFile) * collection::kIndexPageRows) {
        return text(kTextIndexNoNewFilesPattern).arg(limits.pagesWithoutNewFile);
    }
    // Reached, not exceeded: with a limit of 5, the fifth page ends the loading if it names a
    // further one.
    if (pages_ >= limits.pages) {
        return text(kTextIndexEndlessPattern).arg(groupedNumber(limits.pages));
    }
    return std::nullopt;
}

void IndexLoader::cancel() {
    if (state_ != State::Loading) {
        return;
    }
    ++loading_; // a pending retry belongs to the loading that ends here
    transfer_.reset();
    fail(text(kTextIndexCancelled));
}

// State and cause are set before the signal, because slots read them. It can be emitted while
// start() or cancel() is still running.
void IndexLoader::fail(const QString& why) {
    state_ = State::Failed;
    failure_ = why;
    emit finished();
}

} // namespace ui
