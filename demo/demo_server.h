#pragma once
// A small media server of our own, so the program can be tried and tested without the game's
// servers. It serves, on 127.0.0.1 only, a stand-in game client and a movie for every file of
// the list, all made by our swf writer, and counts the client's analytics reports.

#include "filelist/game_client.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>

namespace demo {

// One newspaper issue as the stand-in client publishes it.
struct NewsIssue {
    QString crumb; // the crumb's .issue value, e.g. "Issue:246"
    QString path;  // relative to kNewsFolder, e.g. "news/2026/issue246/news246.swf"
};

// What the client publishes at filelist's crumb and news paths.
struct NewsCrumbs {
    std::array<NewsIssue, filelist::kCrumbCount> issues; // crumbs 0 .. 5, newest first
    QString currentNews; // at filelist::currentNewsPath(): the next issue's path
    int newestIssue;     // the number in issues[0].crumb
};
const NewsCrumbs& newsCrumbs();

// Where the client lives, relative to the server's root.
inline constexpr const char* kClientPath = filelist::kClientLoaderPath;
// Where newspaper paths are relative to.
inline constexpr const char* kNewsFolder = filelist::kNewspaperFolder;
// The client reports here, on the server's own root.
inline constexpr const char* kAnalyticsPath = "/analytics";

// As a web archive's captures of the game's servers (Options::archive), the server answers
//   /web/<timestamp>[id_]/<original address>
// for addresses on these original roots: an inexact timestamp with a 302 to the one exact
// capture, "id_" with the original bytes, without it with the archive's HTML page around them,
// and an address never captured with 404.
inline constexpr const char* kArchivedMediaRoot = "http://media.skerrow.example";
inline constexpr const char* kArchivedPlayRoot = "http://play.skerrow.example/";
inline constexpr const char* kArchiveCapture = "20170315120000";
// The timestamp in the roots: inexact, as a user would write it.
inline constexpr const char* kArchiveRootTimestamp = "2017";
// Where the archive answers its capture index (archive_index.h), on the server's root. The
// index lists more captures than kArchiveCapture (older ones of the rooms, and movies that only
// it lists); each is answered at its own timestamp, and an inexact one is redirected to the
// nearest capture of that file.
inline constexpr const char* kIndexPath = "/cdx/search/cdx";

class DemoServer {
public:
    struct Options {
        // How long the client shows its loading screen before it hides it.
        int loadingMs = 1500;
        // How often the client calls its analytics hook (it also calls it once at start).
        int analyticsIntervalMs = 1000;
        // Slow content: content movies are padded to about slowPaddingBytes and sent in pieces of
        // slowChunkBytes with slowChunkDelayMs between them, so a client sees the load climb.
        bool slowContent = false;
        int slowPaddingBytes = 400 * 1024;
        int slowChunkBytes = 16 * 1024;
        int slowChunkDelayMs = 40;
        // A failing server: the first clientFailures requests for the client get this status.
        int clientFailures = 0;
        int clientFailureStatus = 503;
        // Serve as a web archive's captures (see above); mediaRoot() and playRoot() say where.
        bool archive = false;
        // The first archiveBusyAnswers requests to the archive get 503 with Retry-After: 1.
        int archiveBusyAnswers = 0;
        // How long the archive takes before its first byte, for every request.
        int archiveFirstByteDelayMs = 0;
        // The first indexBusyAnswers requests for the index get 429 with Retry-After: 1; after
        // them, the next indexFailures get indexFailureStatus.
        int indexBusyAnswers = 0;
        int indexFailures = 0;
        int indexFailureStatus = 500;
        // At most this many rows a page, whatever the limit asked for (0: the limit), as archives
        // cap their pages.
        int indexPageRows = 0;
        // A rate limit as web archives have one (archive mode only; 0 requests: none): a
        // request that finds rateLimitRequests others within the last rateLimitWindowMs is
        // answered 429 without Retry-After, and for rateLimitPauseMs from then every request is
        // refused: its connection is reset at once, unanswered, and counted (pauseArrivals()).
        int rateLimitRequests = 0;
        int rateLimitWindowMs = 10000;
        int rateLimitPauseMs = 60000;
        // How the limit's 429 says how long the block lasts: not at all, in seconds, or as the
        // HTTP date it ends.
        enum class RetryAfterForm { None, Seconds, Date };
        RetryAfterForm rateLimitRetryAfter = RetryAfterForm::None;
        // During a block, requests are answered 429 (with the Retry-After above, for what is
        // left of it) instead of having their connection reset; each one extends the block by
        // rateLimitBlockExtensionMs, as archives punish a client that keeps asking.
        bool rateLimitBusyDuringBlock = false;
        int rateLimitBlockExtensionMs = 0;
        // Every rateLimitResetEveryTrips-th block (0: none) resets every connection instead,
        // for rateLimitResetMs, as a firewall that shuts a client out.
        int rateLimitResetEveryTrips = 0;
        int rateLimitResetMs = 20000;
        // Called on the server's threads for each request and each analytics report.
        std::function<void(const QString&)> log;
        // Called on the server's threads with the path before a content movie is answered (an
        // archive's too, with its path on the media server); tests hold an answer back in it.
        std::function<void(const QString&)> beforeContent;
    };

    DemoServer();
    explicit DemoServer(Options options);
    ~DemoServer(); // stops
    DemoServer(const DemoServer&) = delete;
    DemoServer& operator=(const DemoServer&) = delete;

    // Binds 127.0.0.1:port (0 picks a free port) and serves in its own thread. Returns false
    // when the port cannot be bound or the server already runs.
    bool start(int port = 0);
    // Stops serving and waits for the server thread; a no-op when not running.
    void stop();

    int port() const; // 0 when not running
    // "http://127.0.0.1:<port>".
    QString root() const;
    // The roots the program uses with this server: root() and root() + "/", or for the archive
    // root() + "/web/2017id_/" + the original roots.
    QString mediaRoot() const;
    QString playRoot() const;

    // The path of every file of the list, e.g. "/play/v2/content/global/rooms/town.swf" (the
    // parts that movies load, catalogue.h's extraMovies(), are served besides).
    QStringList contentPaths() const;

    // Thread-safe: the number of analytics reports received so far.
    int analyticsReports() const;
    // Thread-safe: the path (with query) of every request so far, in order of arrival.
    QStringList requestLog() const;
    // Thread-safe: how many requests asked for exactly this path (query ignored).
    int requestCount(const QString& path) const;
    // Thread-safe, for the rate limit: how many 429 answers began a pause, and for every request
    // that arrived during a pause, how long after the pause began it came (in milliseconds).
    int rateLimitPauses() const;
    QList<qint64> pauseArrivals() const;

    // Thread-safe: the digest the archive's index gives of the capture of path ("/play/...")
    // at timestamp, the base-32 SHA-1 of the bytes served for it; "-" when it gives none.
    QString recordedDigest(const QString& path, const QString& timestamp) const;

    // Thread-safe: content paths answered 404 ("never captured") from now on.
    void setMissing(const QStringList& paths);

private:
    class Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace demo
