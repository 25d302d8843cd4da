#include "index_browser/index_loader.h"

#include "download/retried_transfer.h"
#include "index_browser/index_texts.h"
#include "ui_base/save_reports.h"
#include "ui_base/texts.h"

namespace ui {

namespace {

// Far more than a page of kIndexPageRows rows takes: an answer beyond it is no index page. Each
// page goes through the one download of the program, which decides how each failure reads, and
// is kept in memory.
constexpr qint64 kMaxPageBytes = qint64(64) << 20;

// "10 000": digits in groups of three, as the index's limits are told.
QString groupedNumber(int number) {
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

IndexLoader::IndexLoader(collection::Collection& collection, Options options, QObject* parent)
    : QObject(parent), collection_(collection), root_(*collection.indexRoot()),
      options_(std::move(options)) {}

IndexLoader::~IndexLoader() {
    transfer_.reset(); // before the session it runs on
}

void IndexLoader::start() {
    ++loading_;
    transfer_.reset();
    state_ = State::Loading;
    failure_.clear();
    pages_ = 0;
    rowsWithoutNewFile_ = 0;
    collection_.beginReading();
    resumeKey_.clear();
    keysSeen_.clear();
    if (!session_) {
        session_ =
            net::Session::openDriven(download::AgentName().toStdString(), [this] { advance(); });
    }
    if (!session_) {
        fail(QStringLiteral("the index could not be asked for here."));
        return;
    }
    request();
}

std::optional<QString> IndexLoader::waiting() const {
    if (!transfer_) {
        return std::nullopt;
    }
    const QString address =
        collection::indexRequest(root_, options_.indexUrl, resumeKey_).toString();
    const auto seconds = [](std::chrono::milliseconds left) { return (left.count() + 999) / 1000; };
    if (const std::optional<std::chrono::milliseconds> left = transfer_->waitLeft()) {
        const download::FileTransfer& last = transfer_->transfer();
        const net::Cause cause = last.trouble() == net::Cause::None && last.status() >= 400
                                     ? net::Cause::HttpStatus
                                     : last.trouble();
        return waitText(address, cause, last.status(), seconds(*left), false);
    }
    return hostWaitText(address, false); // a busy answer's wait is its host's, at the gate
}

void IndexLoader::request() {
    const QUrl address = collection::indexRequest(root_, options_.indexUrl, resumeKey_);
    // Queued: the gate calls back from inside another transfer's end.
    const auto wake = [this] {
        QMetaObject::invokeMethod(
            this, [this] { advance(); }, Qt::QueuedConnection);
    };
    transfer_ = std::make_unique<download::RetriedTransfer>(
        *session_, address.toString(QUrl::FullyEncoded), QString(),
        download::FileTransfer::Options{.timeouts = options_.timeouts,
                                        .conditional = false,
                                        .inMemory = kMaxPageBytes,
                                        .wake = wake},
        options_.retry);
    transfer_->start();
    advance();
}

void IndexLoader::advance() {
    // Busy or cut off for now: asked again after a pause, honouring the server's Retry-After.
    if (!transfer_ || !transfer_->advance()) {
        return;
    }
    const std::unique_ptr<download::RetriedTransfer> done = std::move(transfer_);
    if (done->transfer().outcome() == download::FileTransfer::Outcome::Saved) {
        pageArrived(done->transfer().body());
        return;
    }
    fail(causeOf(done->transfer().result()));
}

void IndexLoader::pageArrived(const QByteArray& page) {
    const collection::CdxReading reading = collection::readCdxPage(page);
    if (!reading.page) {
        fail(text(kTextUnreadableIndexPattern).arg(reading.error.message));
        return;
    }
    ++pages_;
    const int filesBefore = collection_.filesRead();
    const QStringList changed = collection_.addRows(reading.page->rows);
    const qint64 rows = qint64(reading.page->rows.size());
    rowsWithoutNewFile_ =
        collection_.filesRead() > filesBefore
            ? 0
            : rowsWithoutNewFile_ + (rows == 0 ? collection::kIndexPageRows : rows);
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
    request();
}

std::optional<QString> IndexLoader::pastALimit(bool lastPage) const {
    const collection::IndexLimits& limits = options_.limits;
    if (collection_.filesRead() > limits.files) {
        return text(kTextIndexTooManyFilesPattern).arg(groupedNumber(limits.files));
    }
    if (lastPage) {
        return std::nullopt;
    }
    if (rowsWithoutNewFile_ > qint64(limits.pagesWithoutNewFile) * collection::kIndexPageRows) {
        return text(kTextIndexNoNewFilesPattern).arg(limits.pagesWithoutNewFile);
    }
    if (pages_ >= limits.pages) {
        return text(kTextIndexEndlessPattern).arg(groupedNumber(limits.pages));
    }
    return std::nullopt;
}

void IndexLoader::cancel() {
    if (state_ != State::Loading) {
        return;
    }
    ++loading_; // a page whose slot cancelled it is read no further
    transfer_.reset();
    fail(text(kTextIndexCancelled));
}

void IndexLoader::fail(const QString& why) {
    state_ = State::Failed;
    failure_ = why;
    emit finished();
}

} // namespace ui
