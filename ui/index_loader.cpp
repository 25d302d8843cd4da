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

QString causeOf(const download::CopyResult& result) {
    return result.cause.isEmpty() ? result.description : result.cause;
}

} // namespace

IndexLoader::IndexLoader(filelist::IndexRoot root, Options options, QObject* parent)
    : QObject(parent), root_(std::move(root)), options_(std::move(options)) {}

IndexLoader::~IndexLoader() {
    transfer_.reset(); // before the session it runs on
}

void IndexLoader::start() {
    ++loading_;
    transfer_.reset();
    state_ = State::Loading;
    failure_.clear();
    pages_ = 0;
    resumeKey_.clear();
    keysSeen_.clear();
    if (!folder_ || !folder_->isValid()) {
        folder_.emplace();
    }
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
    const QUrl address = filelist::indexRequest(root_, options_.indexUrl, resumeKey_);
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
    const std::unique_ptr<download::FileTransfer> done = std::move(transfer_);
    if (done->outcome() == download::FileTransfer::Outcome::Saved) {
        pageArrived();
        return;
    }
    // Busy or cut off for now: paused, then asked again, honouring the server's Retry-After.
    const auto retryAfter = done->retryAfter()
                                ? std::optional(std::chrono::seconds(*done->retryAfter()))
                                : std::nullopt;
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
    if (page.size() > kMaxPageBytes) {
        page.remove();
        fail(text(kTextUnreadableIndexPattern).arg(QStringLiteral("it is far too large")));
        return;
    }
    const filelist::CdxReading reading = filelist::readCdxPage(page.readAll());
    page.close();
    page.remove();
    if (!reading.page) {
        fail(text(kTextUnreadableIndexPattern).arg(reading.error.message));
        return;
    }
    ++pages_;
    const quint64 loading = loading_;
    emit rowsArrived(reading.page->rows);
    if (loading != loading_) {
        return; // started over from a slot
    }
    if (reading.page->resumeKey.isEmpty()) {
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

void IndexLoader::cancel() {
    if (state_ != State::Loading) {
        return;
    }
    ++loading_; // a pending retry belongs to the loading that ends here
    transfer_.reset();
    fail(text(kTextIndexCancelled));
}

void IndexLoader::fail(const QString& why) {
    state_ = State::Failed;
    failure_ = why;
    emit finished();
}

} // namespace ui
