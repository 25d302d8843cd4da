#pragma once
// A loopback HTTP server for the player's tests, started and stopped by the test itself.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace httplib {
class Server;
struct Response;
} // namespace httplib

namespace loopback {
class ServerThread;
}

class MovieServer {
public:
    MovieServer();
    ~MovieServer();

    // Serves bytes at path; slowChunks > 0 sends them in that many pieces with pauses.
    void serve(const QString& path, const QByteArray& bytes, int slowChunks = 0,
               const QString& contentType = QStringLiteral("application/x-shockwave-flash"));
    // Answers path with a movie's first bytes and then zeros: declaredBytes in all (as its
    // Content-Length) or, with 0, without end (stopping when the client goes, or after 1 GiB).
    void serveEndless(const QString& path, qint64 declaredBytes = 0);
    // How many of those bodies the client stopped reading before their end.
    int endlessBodiesLeft() const { return endlessBodiesLeft_; }
    // Takes requests for path and answers nothing, not even a status line, until it stops.
    void serveSilence(const QString& path);
    // Serves bytes at path gzip-packed, with Content-Encoding: gzip.
    void serveGzipped(const QString& path, const QByteArray& bytes);
    // Answers path with a 302 to location.
    void redirect(const QString& path, const QString& location);
    // The next `times` requests for path get this status (with Retry-After when >= 0) instead;
    // kReset: the connection drops after the first bytes of the body; kCutHalf: after the first
    // half of the file's bytes (a Range from there on gets none); kCutHalfOfRest: after half of
    // what was asked for, the file or the rest of it for a Range; kCutHalfOtherVersion: as
    // kCutHalf, from a file with another ETag than the whole one that follows.
    static constexpr int kReset = -1;
    static constexpr int kCutHalf = -2;
    static constexpr int kCutHalfOtherVersion = -3;
    static constexpr int kCutHalfOfRest = -4;
    void failNext(const QString& path, int times, int status, int retryAfterSeconds = -1);
    // http://127.0.0.1:<port>
    QString root() const;
    QString url(const QString& path) const { return root() + path; }
    int requests() const { return requests_; }
    int requestsFor(const QString& path);
    // Thread-safe: the Range header of each request for path so far ("" when it had none).
    QStringList rangesAsked(const QString& path);
    // Thread-safe: the same for If-Range.
    QStringList ifRangesAsked(const QString& path);
    // From now on path's answers (whole or cut) carry this ETag.
    void setETag(const QString& path, const QByteArray& etag);
    // Thread-safe: the path of every request so far, in order of arrival.
    QStringList requestOrder();
    // The most requests that were being answered at once so far (from their arrival until
    // their answer was written or given up).
    int mostAtOnce() const { return mostAtOnce_; }
    // Thread-safe: the paths being answered when there were mostAtOnce() of them.
    QStringList answeringAtPeak();

private:
    struct Entry {
        std::string bytes;
        int slowChunks = 0;
        std::string contentType;
        std::string redirect;
        std::optional<qint64> endlessBytes; // serveEndless(): declared length, or 0
        bool silent = false;
        bool gzipped = false;
    };
    // The request this thread answers no longer counts as being answered (once per request).
    void answered();
    // Sets `bytes` as the answer's body, handed out `piece` bytes at a time after `pause` each.
    void provide(httplib::Response& response, std::shared_ptr<const std::string> bytes,
                 const std::string& contentType, size_t piece, std::chrono::milliseconds pause);

    std::unique_ptr<httplib::Server> server_;
    std::unique_ptr<loopback::ServerThread> thread_;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::multiset<std::string> answeringNow_;     // under mutex_
    std::atomic<int> mostAtOnce_{0};              // written under mutex_
    QStringList answeringAtPeak_;                 // under mutex_
    QStringList order_;                           // under mutex_
    std::map<std::string, QStringList> ranges_;   // under mutex_
    std::map<std::string, QStringList> ifRanges_; // under mutex_
    std::map<std::string, std::string> etags_;    // under mutex_
    std::atomic<int> endlessBodiesLeft_{0};
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::map<std::string, int> counts_;
    struct Failures {
        int times = 0;
        int status = 0;
        int retryAfterSeconds = -1;
    };
    std::map<std::string, Failures> failures_;
};
