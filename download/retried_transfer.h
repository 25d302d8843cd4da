#pragma once
// One address fetched into a file on a driven session, asked again after a failure that may
// pass (net::Attempts: the program's back-off, the server's Retry-After, the policy's budget of
// waiting). For the callers that fetch one file at a time: Save and the capture index's pages.

#include "download/file_transfer.h"
#include "net/attempts.h"

#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

namespace download {

class RetriedTransfer {
public:
    // options.wake runs when advance() is due outside the session's activity (after a turn at
    // the host's gate, or when a wait to ask again is over); the owner queues it.
    RetriedTransfer(net::Session session, QString url, QString fileName,
                    FileTransfer::Options options, net::RetryPolicy policy);
    ~RetriedTransfer();
    RetriedTransfer(const RetriedTransfer&) = delete;
    RetriedTransfer& operator=(const RetriedTransfer&) = delete;

    void start();
    // After each activity of the session and each wake: true once the last try has ended.
    bool advance();
    // Stops at once; nothing of it is kept.
    void cancel();

    // The last try; once advance() returned true, its outcome and result are the request's.
    const FileTransfer& transfer() const { return *transfer_; }
    // While it waits to ask again: how long yet.
    std::optional<std::chrono::milliseconds> waitLeft() const;

private:
    void tryAgain();

    net::Session session_;
    QString url_;
    QString fileName_;
    FileTransfer::Options options_;
    net::Attempts attempts_;
    std::unique_ptr<FileTransfer> transfer_;
    QTimer wait_;
    bool done_ = false;
};

} // namespace download
