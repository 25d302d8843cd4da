#pragma once
// One download of an address into a file: the one place that decides what is kept and how each
// failure reads. A blocking session runs it to its end in run(); a driven session advances it
// step by step, so the caller's event loop keeps running meanwhile.

#include "download/download.h"
#include "download/replacing_file.h"
#include "net/attempts.h"
#include "net/host_gate.h"
#include "net/http.h"
#include "net/same_file.h"

#include <QCryptographicHash>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace download {

class MovieLength;

class FileTransfer {
public:
    enum class Outcome { Running, Saved, Unchanged, Failed, Cancelled };

    struct Options {
        net::Timeouts timeouts;
        // Asks with If-Modified-Since the existing file's time; a 304 then leaves it untouched.
        // A file that is a link, or dated in the future, is asked for whole.
        bool conditional = false;
        // Removes what earlier processes left of their temporary files in the target's folder.
        bool removeStaleParts = true;
        // The body must be a Flash movie, whole as far as its header states (bytes past that are
        // kept as they came); anything else is not kept, nor asked for again.
        bool movie = false;
        // The web archive's record of the body: its SHA-1 in base 32, as a capture index gives
        // it. A body that differs is asked for once more, then not kept. Not checked for a coded
        // answer, whose bytes the archive recorded coded.
        QString digest = {};
        // Keeps the body in memory (body()) instead of writing fileName, up to this many bytes;
        // a longer one fails.
        std::optional<qint64> inMemory = std::nullopt;
        // On a driven session the transfer first waits its turn at its host's gate
        // (net/host_gate.h); this runs when it may go or failed there: call advance() then.
        std::function<void()> wake = {};
    };

    FileTransfer(net::Session session, QString url, QString fileName, Options options);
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
    const CopyResult& result() const { return result_; }
    net::Cause trouble() const { return trouble_; }
    long status() const { return status_; }
    long long received() const;
    std::optional<long long> expected() const;
    // How a failed transfer ended, for net::Attempts to weigh (nothing to weigh unless it
    // failed); a movie that arrived incomplete counts as broken off.
    net::TryEnd end() const;
    // Saved a movie shorter than its header states: two tries brought the same bytes, so the
    // server's file itself is short.
    bool shorterThanHeader() const { return shorterThanHeader_; }
    // For Saved, when the body was checked as a movie: the SHA-256 of the bytes kept, in
    // lower-case hex as SHA256SUMS lists it.
    const QByteArray& savedDigest() const { return savedDigest_; }
    // For Saved with Options::inMemory: the body.
    const QByteArray& body() const { return body_; }

private:
    net::Request request();
    // Asks the server (again): a fresh try of the same transfer.
    void begin();
    // Asks for the rest of the body after the bytes written so far, keeping them; after a
    // broken body or after a movie that ended short of its header.
    void resume(bool brokenBody);
    // A body broken off (reset, cut short, silent) after bringing bytes of the file is asked
    // for from where it broke, a few times at most.
    bool mayResumeBrokenBody() const;
    // Sends the request of this try; a blocking transfer reads its answer's headers at once.
    void sendRequest();
    void commit(std::optional<std::int64_t> lastModified, std::optional<std::int64_t> answeredOn);
    void failOpen(const net::Failure& why);
    void onHeaders();
    void onBytes(const char* data, std::size_t size);
    void onEnd();
    void onReadFailure();
    // A movie whose end the server did not vouch for is checked against its header; true when
    // it may be kept (or another try was begun).
    bool acceptMovieEnd();
    // The body as a whole against the archive's record; true when it may be kept (or another
    // try was begun).
    bool acceptDigest();
    // Fails a body that is no movie; true when it did.
    bool refuseNoMovie(bool atEnd);
    void finish(Outcome outcome, CopyResult result);
    // Forgets what arrived of the body: its temporary file goes, or what memory held.
    void dropBody();
    void keepInMemory(QByteArrayView bytes);
    void failAtGate(net::Cause cause, long status);
    // Takes its turn at the host's gate; once let through, asks (again).
    void enterGate();
    void letThrough();
    // A 429, or a request cut off or refused while its host is paused: reports it to the gate
    // and tells whether to wait for the pause's end (waitWithHost) rather than fail. The file's
    // own retries and their budget are not spent on the host's pause.
    bool mayWaitWithHost(net::Cause cause);
    void waitWithHost();
    // A 200 with the date and the bytes of the file we asked about.
    bool sameAsOnDisk(std::optional<std::int64_t> lastModified) const;

    net::Session session_;
    QString url_;
    QString fileName_;
    Options options_;
    std::unique_ptr<net::Transfer> exchange_; // this try's request and its answer
    std::unique_ptr<ReplacingFile> file_;
    QByteArray body_;       // with Options::inMemory, instead of file_
    bool bodyOpen_ = false; // this answer's body goes to body_
    Outcome outcome_ = Outcome::Running;
    CopyResult result_{false, 0, QString()};
    net::Cause trouble_ = net::Cause::None;
    long status_ = 0;
    std::optional<std::chrono::seconds> retryAfter_;
    bool blocking_ = false;
    bool headersSeen_ = false;
    long long received_ = 0;
    // The request carried If-Modified-Since.
    bool asked_ = false;
    // A garbled answer on a kept connection is asked again once, on a new one.
    bool freshConnection_ = false;
    // Set when the server announced no length the body then met: the movie's header is the check.
    bool checkMovieEnd_ = false;
    std::unique_ptr<MovieLength> movieLength_;
    QCryptographicHash bodyHash_{QCryptographicHash::Sha256};
    // The hash of an earlier try's incomplete movie.
    QByteArray incompleteHash_;
    bool shorterThanHeader_ = false;
    // The body's first bytes, which tell what a body that is no movie is.
    QByteArray head_;
    QCryptographicHash sha1_{QCryptographicHash::Sha1};
    bool checkDigest_ = false; // this answer's body is checked against options_.digest
    bool digestAskedAgain_ = false;
    QByteArray savedDigest_;
    long long written_ = 0;     // body bytes in the temporary file
    long long resumedFrom_ = 0; // body bytes of earlier answers that this one continues
    int brokenBodyResumes_ = 0;
    int hostWaits_ = 0;
    struct Resume {
        long long from;
        std::string validator;
        net::FileVersion version; // of the answer that broke off, as are the two below
        std::optional<std::int64_t> lastModified;
        std::optional<std::int64_t> answeredOn;
        bool brokenBody; // else the body ended, short of its movie header's length
    };
    std::optional<Resume> resume_; // the next answer is to a range request
    bool resumed_ = false;         // the body goes on from an earlier answer
    std::optional<QUrl> address_;  // parsed; nothing for no web address
    std::unique_ptr<net::GateTicket> gateTicket_;
};

} // namespace download
