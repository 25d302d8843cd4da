/*
 * Runs one FileTransfer at a time; after a failure a single-shot timer, not advance(), replaces it
 * with a fresh one. The owner calls start(), then advance() until it returns true.
 */
#include "download/retried_transfer.h"

namespace download {

RetriedTransfer::RetriedTransfer(net::Session session, QString url, QString fileName,
                                 FileTransfer::Options options, net::RetryPolicy policy)
    : session_(std::move(session)), url_(std::move(url)), fileName_(std::move(fileName)),
      options_(std::move(options)), attempts_(policy) {
    wait_.setSingleShot(true);
    QObject::connect(&wait_, &QTimer::timeout, [this] { tryAgain(); });
    transfer_ = std::make_unique<FileTransfer>(session_, url_, fileName_, options_);
    options_.removeStaleParts = false; // the first try does it, for all of them
}

RetriedTransfer::~RetriedTransfer() = default;

void RetriedTransfer::start() {
    transfer_->start();
}

bool RetriedTransfer::advance() {
    if (done_) {
        return true;
    }
    // During a wait transfer_ is still the failed try; asking it again would count the same
    // failure twice.
    if (wait_.isActive() || !transfer_->advance()) {
        return false;
    }
    if (transfer_->outcome() == FileTransfer::Outcome::Failed) {
        // Without a delay the failure falls through to done_ and stays readable through
        // transfer().
        if (const auto delay = attempts_.afterFailure(transfer_->end())) {
            wait_.start(*delay);
            return false;
        }
    }
    done_ = true;
    return true;
}

void RetriedTransfer::tryAgain() {
    // Destroys the previous try, so references obtained from transfer() earlier dangle.
    transfer_ = std::make_unique<FileTransfer>(session_, url_, fileName_, options_);
    transfer_->start();
    if (options_.wake) {
        options_.wake();
    }
}

void RetriedTransfer::cancel() {
    // Stopped first, or a pending wait would start another try after the cancel.
    wait_.stop();
    transfer_->cancel();
    done_ = true;
}

std::optional<std::chrono::milliseconds> RetriedTransfer::waitLeft() const {
    if (!wait_.isActive()) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(wait_.remainingTime());
}

} // namespace download
