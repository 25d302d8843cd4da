#pragma once
// One download of an address into a file: the one place that decides what is kept and how each
// failure reads. A blocking session runs it to its end in run(); a driven session advances it
// step by step, so the caller's event loop keeps running meanwhile.

#include "download/download.h"
#include "download/internet.h"
#include "download/replacing_file.h"
#include "net/host_gate.h"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace download {

class FileTransfer {
public:
    enum class Outcome { Running, Saved, Unchanged, Failed, Cancelled };

    struct Options {
        Timeouts timeouts;
        // Asks with If-Modified-Since the existing file's time; a 304 then leaves it untouched.
        bool conditional = false;
        // On a driven session the transfer first waits its turn at its host's gate
        // (net/host_gate.h); this runs when it may go or failed there: call advance() then.
        std::function<void()> wake = {};
    };

    FileTransfer(internet::Session session, QString url, QString fileName, Options options);
    ~FileTransfer();
    FileTransfer(const FileTransfer&) = delete;
    FileTransfer& operator=(const FileTransfer&) = delete;

    // On a blocking session: the whole transfer.
    Outcome run();
    // On a driven session: starts the transfer; call advance() after each activity of the
    // session until it returns true.
    void start();
    bool advance();
    // Stops at once; nothing of it is kept.
    void cancel();

    Outcome outcome() const { return outcome_; }
    // Ok for Saved and Unchanged; otherwise the failure as CopyURLToFile reports it.
    const Result& result() const { return result_; }
    internet::Trouble trouble() const { return trouble_; }
    long status() const { return status_; }
    std::optional<std::int64_t> retryAfter() const { return retryAfter_; }
    long long received() const;
    std::optional<long long> expected() const;
    // A failure that another try may mend (net::isTransient).
    bool transient() const;

private:
    internet::Request request() const;
    void failOpen(const internet::Failure& why);
    void onHeaders();
    void onBytes(const char* data, std::size_t size);
    void onEnd();
    void onReadFailure();
    void finish(Outcome outcome, Result result);
    void begin();
    void failAtGate(net::Cause cause, long status);

    internet::Session session_;
    QString url_;
    QString fileName_;
    Options options_;
    std::unique_ptr<internet::Connection> connection_;
    std::unique_ptr<ReplacingFile> file_;
    Outcome outcome_ = Outcome::Running;
    Result result_{false, 0, QString()};
    internet::Trouble trouble_ = internet::Trouble::None;
    long status_ = 0;
    std::optional<std::int64_t> retryAfter_;
    bool headersSeen_ = false;
    long long received_ = 0;
    std::optional<QUrl> address_; // parsed; nothing for no web address
    std::unique_ptr<net::GateTicket> gateTicket_;
};

} // namespace download
