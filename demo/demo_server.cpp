#include "demo/demo_server.h"

#include "demo/archive_index.h"
#include "demo/archive_probe.h"
#include "demo/catalogue.h"
#include "demo/movies.h"

#include "collection/saved_path.h"
#include "collection/server_index.h"
#include "net/retry.h"

#include "loopback_http.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>

namespace demo {

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kMovieType = "application/x-shockwave-flash";

// The size is passed along, so a NUL inside the text does not cut it short.
QString fromStd(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The demo's files are made the same way every run, so they carry one date, as a real server's
// unchanged files do; a conditional request about that date gets 304.
constexpr const char* kFilesLastModified = "Mon, 01 Jan 2024 00:00:00 GMT";

// Dates the answer; true when it is a 304 because the asker's copy is as new.
bool answerNotModified(const httplib::Request& req, httplib::Response& res) {
    // Set before the checks, so that the 200 and the 304 both carry the date.
    res.set_header("Last-Modified", kFilesLastModified);
    if (!req.has_header("If-Modified-Since")) {
        return false;
    }
    const auto since = net::parseHttpDate(req.get_header_value("If-Modified-Since"));
    // A date that cannot be parsed counts as no condition at all. Equal dates give 304: an asker
    // that sends back the served Last-Modified gets 304, one that sends 31 Dec 2023 gets the whole
    // file.
    if (!since || *since < net::parseHttpDate(kFilesLastModified)) {
        return false;
    }
    res.status = 304;
    return true;
}

} // namespace

// Holds the server's state and handlers. Three locks split what threads share: logMutex for
// requests, paths and missing; recordMutex for records; rateMutex for the rate limit's fields. The
// code here holds no two of them at once; keep it so, or fix one order for taking them.
class DemoServer::Impl {
public:
    explicit Impl(Options o) : options(std::move(o)) {}

    void log(QString line) {
        if (!options.log) {
            return;
        }
        // Request targets come from clients: no control characters reach a terminal.
        for (QChar& c : line) {
            // A line break is such a character too, so one request stays one line in the log.
            if (c.category() == QChar::Other_Control) {
                c = u'?';
            }
        }
        // Called with no lock held, so the callback may call the server's own getters, but it must
        // cope with calls from several threads at once.
        options.log(line);
    }

    void record(const httplib::Request& req) {
        // Both lists grow under one lock, so the same position in each is the same request: the
        // target keeps the query for requestLog(), the path drops it for requestCount().
        QMutexLocker lock(&logMutex);
        requests.append(fromStd(req.target));
        paths.append(fromStd(req.path));
    }

    // Sleeps for ms unless the server is stopping; false when it is.
    bool pause(int ms) { return runner.pause(std::chrono::milliseconds(ms)); }

    // The content movie as this server sends it: padded when slow.
    QByteArray contentBytes(const ContentItem& item, int version) const {
        // recordOf() takes its digests from these bytes as well, so the padding changes what is
        // served and what the index says of it together.
        return contentMovie(item, options.slowContent ? options.slowPaddingBytes : 0, version);
    }

    // An index row's digest and length: those of the bytes served for a content movie's
    // capture; none for the others, as archives leave some rows without.
    std::pair<QString, QString> recordOf(const IndexRow& row) const {
        const QString none = QStringLiteral("-");
        const std::optional<QString> relative =
            collection::pathOnServer(QUrl(QLatin1String(kArchivedMediaRoot)), QUrl(row.original));
        // Rows on other hosts have no path on the media server, and rows with another status have
        // no movie bytes to digest.
        if (!relative || row.statuscode != QLatin1String("200")) {
            return {none, none};
        }
        const QString path = u'/' + *relative;
        const ContentItem* item = findContentItem(path);
        if (!item || findExtraMovie(path)) {
            return {none, none};
        }
        // The version's digits end where the path's leading slash begins, as in "0/play/v2/...",
        // so no two pairs share a key. Captures of one path with the same version share one entry.
        const QString key = QString::number(capturedVersion(path, row.timestamp)) + path;
        // Held while the movie is built, so two index queries at once do not build the same one
        // twice; the second waits and finds the entry.
        QMutexLocker lock(&recordMutex);
        auto found = records.constFind(key);
        if (found == records.constEnd()) {
            const QByteArray bytes = contentBytes(*item, capturedVersion(path, row.timestamp));
            found = records.insert(
                key, {collection::captureDigest(bytes), QString::number(bytes.size())});
        }
        return *found;
    }

    void serveContent(const ContentItem& item, const httplib::Request& req, httplib::Response& res,
                      int version = 0) {
        res.set_header("Cache-Control", "no-store");
        // Asked before any movie is built, so a 304 costs no generation.
        if (answerNotModified(req, res)) {
            return;
        }
        if (!options.slowContent) {
            const QByteArray movie = contentMovie(item, 0, version);
            if (movie.isEmpty()) {
                res.status = 500;
                return;
            }
            res.set_content(movie.constData(), size_t(movie.size()), kMovieType);
            return;
        }
        // Deliberately slow: small pieces with pauses, so the client's progress climbs.
        auto movie = std::make_shared<QByteArray>(contentBytes(item, version));
        if (movie->isEmpty()) {
            res.status = 500;
            return;
        }
        // At least one byte a piece: with zero the transfer would never move on.
        const size_t chunk = size_t(std::max(1, options.slowChunkBytes));
        const int delayMs = options.slowChunkDelayMs;
        // httplib calls the provider after this handler has returned, so the lambda shares
        // ownership of the bytes; a local array would be gone by then.
        res.set_content_provider(
            size_t(movie->size()), kMovieType,
            [this, movie, chunk, delayMs](size_t offset, size_t length, httplib::DataSink& sink) {
                // The first piece goes out without a wait. At the default sizes a movie of exactly
                // 400 KiB takes 25 pieces with 24 pauses of 40 ms, about a second. Returning false
                // breaks off the transfer, so stopping does not wait for the rest.
                if (offset > 0 && !pause(delayMs)) {
                    return false;
                }
                // length is what is still to send, so the last piece may be shorter than the
                // others.
                const size_t n = std::min(chunk, length);
                return sink.write(movie->constData() + offset, n);
            });
    }

    void serveClient(const httplib::Request& req, httplib::Response& res) {
        // fetch_sub gives the value before the subtraction: with clientFailures = 2 the first two
        // requests see 2 and 1 and fail, the third sees 0 and is served. Being atomic, it hands
        // simultaneous requests different values. Archive requests for the client's original bytes
        // draw on the same count.
        if (clientFailuresLeft.fetch_sub(1) > 0) {
            res.status = options.clientFailureStatus;
            return;
        }
        if (clientBytes.isEmpty()) {
            res.status = 500;
            return;
        }
        res.set_header("Cache-Control", "no-store");
        if (answerNotModified(req, res)) {
            return;
        }
        res.set_content(clientBytes.constData(), size_t(clientBytes.size()), kMovieType);
    }

    void countReport(const httplib::Request& req, httplib::Response& res) {
        // The number is taken once from the increment, so two reports at the same moment still log
        // different numbers.
        const int n = ++reports;
        log(QStringLiteral("analytics report %1: %2").arg(n).arg(fromStd(req.target)));
        res.set_header("Cache-Control", "no-store");
        res.set_content("received=1", "application/x-www-form-urlencoded");
    }

    void serveArchive(const httplib::Request& req, httplib::Response& res) {
        // Without archive mode the 404 comes at once; with it, a delay cut short because the
        // server is stopping ends in the same 404.
        if (!options.archive || !pause(options.archiveFirstByteDelayMs)) {
            return static_cast<void>(res.status = 404);
        }
        if (archiveBusyLeft.fetch_sub(1) > 0) {
            res.status = 503;
            res.set_header("Retry-After", "1");
            return;
        }
        // The groups come from the route's pattern: timestamp, optional "id_", scheme, host with
        // any port, path.
        const std::string timestamp = req.matches[1];
        const bool originalBytes = req.matches[2].length() > 0;
        const QString origin =
            fromStd(req.matches[3]) + QStringLiteral("://") + fromStd(req.matches[4]).toLower();
        QString path = fromStd(req.matches[5]);
        // The media server however the address was recorded ("www.", ":80").
        const QUrl recorded(origin + path);
        const std::optional<QString> onMedia =
            recorded.hasQuery()
                ? std::nullopt
                : collection::pathOnServer(QUrl(QLatin1String(kArchivedMediaRoot)), recorded);
        if (onMedia) {
            // From here on, media addresses are in the one form that the catalogue, the index and
            // the missing list use, whichever way the host was written.
            path = u'/' + *onMedia;
        }
        const std::string exact = exactCapture(path, fromStd(timestamp));
        // The redirect comes before any check that the file exists, so an unknown address with an
        // inexact timestamp is redirected first and gets its 404 at the exact one. It cannot loop:
        // exactCapture() returns its own results unchanged.
        if (timestamp != exact) {
            std::string to = req.target;
            to.replace(5, timestamp.size(), exact);
            res.set_redirect(to);
            return;
        }
        QByteArray bytes;
        const char* type = kMovieType;
        if (onMedia || origin + QLatin1Char('/') == QLatin1String(kArchivedPlayRoot)) {
            // Ahead of the test for "id_", so a report counts with or without it.
            if (path == QLatin1String(kAnalyticsPath)) {
                return countReport(req, res);
            }
            if (path == QLatin1String(kClientPath)) {
                if (!originalBytes) {
                    return archivePage(res);
                }
                return serveClient(req, res);
            }
            const ContentItem* item = findContentItem(path);
            // A part takes precedence over a list entry at the same path, as in the plain content
            // route.
            if (const ExtraMovie* extra = findExtraMovie(path)) {
                item = &extra->item;
            }
            if (item && !isMissing(path)) {
                if (!originalBytes) {
                    return archivePage(res);
                }
                // Runs before the answer is decided, so it is called even when that turns out to
                // be a 304.
                if (options.beforeContent) {
                    options.beforeContent(path);
                }
                // The version follows the exact capture's timestamp, which is how two captures of
                // one room can differ in their bytes.
                return serveContent(*item, req, res, capturedVersion(path, fromStd(exact)));
            }
            // Paths outside the catalogue come here, and so do those marked missing; without a
            // probe file either kind ends in the 404 below.
            bytes = archiveProbe(path, QLatin1String(kArchivedMediaRoot));
            if (path.endsWith(QLatin1String(".txt"))) {
                type = "text/plain";
            }
        }
        if (bytes.isEmpty()) {
            return static_cast<void>(res.status = 404); // never captured
        }
        if (!originalBytes) {
            return archivePage(res);
        }
        if (answerNotModified(req, res)) {
            return;
        }
        res.set_content(bytes.constData(), size_t(bytes.size()), type);
    }

    // The capture a request for path at timestamp is answered from: that one when the index
    // holds it, else the index's nearest; the one capture for what the index does not list.
    static std::string exactCapture(const QString& path, const QString& timestamp) {
        const QStringList captures = capturesOf(path);
        // Paths the index does not list, the client's or the probe's for instance, share one
        // capture, so their redirects have a fixed target.
        if (captures.isEmpty()) {
            return kArchiveCapture;
        }
        if (captures.contains(timestamp)) {
            return timestamp.toStdString();
        }
        const QString asked = collection::padTimestamp(timestamp).value_or(QString());
        // The list is not empty here. The first capture stands until nearerCapture() prefers
        // another one to it.
        QString nearest = captures.first();
        for (const QString& capture : captures) {
            if (collection::nearerCapture(capture, nearest, asked)) {
                nearest = capture;
            }
        }
        return nearest.toStdString();
    }

    void serveIndex(const httplib::Request& req, httplib::Response& res) {
        if (!options.archive || !pause(options.archiveFirstByteDelayMs)) {
            return static_cast<void>(res.status = 404);
        }
        // The busy answers are used up before the failures are touched. With indexBusyAnswers = 2
        // and indexFailures = 1, requests one and two get 429, the third gets indexFailureStatus
        // and the fourth gets rows.
        if (indexBusyLeft.fetch_sub(1) > 0) {
            res.status = 429;
            res.set_header("Retry-After", "1");
            return;
        }
        if (indexFailuresLeft.fetch_sub(1) > 0) {
            return static_cast<void>(res.status = options.indexFailureStatus);
        }
        // Kept encoded, so an escaped "&" inside the url parameter stays part of its value instead
        // of starting a new parameter.
        const QUrlQuery query(QUrl(fromStd(req.target)).query(QUrl::FullyEncoded));
        const QByteArray json = indexAnswer(query, options.indexPageRows,
                                            [this](const IndexRow& row) { return recordOf(row); });
        res.set_header("Cache-Control", "no-store");
        res.set_content(json.constData(), size_t(json.size()), "application/json");
    }

    // The rate limit's verdict on a request that arrives now, and the block's end.
    enum class Admission { Serve, Busy, Refused };
    // A sliding window with a block behind it, decided under one lock so that simultaneous
    // requests are counted one after the other. blockEnd is written only for Busy; callers must
    // not read it for the other verdicts.
    Admission admit(std::chrono::steady_clock::time_point* blockEnd) {
        using std::chrono::milliseconds;
        const std::lock_guard lock(rateMutex);
        const auto now = std::chrono::steady_clock::now();
        // pauseEnds means nothing until the first block has set pauseBegan. Later pauseBegan stays
        // set, and the comparison with now tells whether the block is over.
        if (pauseBegan && now < pauseEnds) {
            // Noted for busy and refused arrivals alike, measured from the start of the block,
            // which extensions do not move.
            pauseArrivalsMs.append(
                std::chrono::duration_cast<milliseconds>(now - *pauseBegan).count());
            if (resetting || !options.rateLimitBusyDuringBlock) {
                return Admission::Refused;
            }
            // Extensions add up: with a pause of 60000 ms and an extension of 5000, two requests
            // during the block move its end to 70000 ms after its start.
            pauseEnds += milliseconds(options.rateLimitBlockExtensionMs);
            *blockEnd = pauseEnds;
            return Admission::Busy;
        }
        // Times are appended in order, so the oldest is in front. One exactly a window old no
        // longer counts.
        while (!recent.empty() && now - recent.front() >= milliseconds(options.rateLimitWindowMs)) {
            recent.pop_front();
        }
        // With a limit of 3 in 10000 ms, requests at 0, 1000 and 2000 are served and one at 3000
        // starts a block; had it come at 10000, the first would have dropped out and it would be
        // served.
        if (int(recent.size()) >= options.rateLimitRequests) {
            // The client starts with its full allowance after the block, however short the block
            // is.
            recent.clear();
            pauseBegan = now;
            ++pauses;
            // With rateLimitResetEveryTrips = 3 the third, sixth and ninth blocks reset
            // connections. The test for more than zero also keeps the remainder from dividing by
            // zero.
            resetting = options.rateLimitResetEveryTrips > 0 &&
                        pauses % options.rateLimitResetEveryTrips == 0;
            pauseEnds =
                now + milliseconds(resetting ? options.rateLimitResetMs : options.rateLimitPauseMs);
            *blockEnd = pauseEnds;
            // The request that trips the limit gets a 429 even when the block is a resetting one;
            // the resets begin with the next arrival.
            return Admission::Busy;
        }
        // Only served requests fill the window.
        recent.push_back(now);
        return Admission::Serve;
    }

    // The Retry-After of a 429 for a block that ends then, in the form the options ask for.
    void setRetryAfter(httplib::Response& res, std::chrono::steady_clock::time_point end) const {
        using Form = Options::RetryAfterForm;
        // Rounded up, so that 1.2 seconds left are announced as 2 and a client that waits as told
        // does not come back early.
        const auto left =
            std::chrono::ceil<std::chrono::seconds>(end - std::chrono::steady_clock::now());
        // The block may have ended since admit() looked; a negative wait would be no valid header.
        const long long seconds = std::max<long long>(0, left.count());
        if (options.rateLimitRetryAfter == Form::Seconds) {
            res.set_header("Retry-After", std::to_string(seconds));
        } else if (options.rateLimitRetryAfter == Form::Date) {
            // The block's end is on the steady clock, which has no calendar date, so the seconds
            // left are added to the system clock's time.
            res.set_header("Retry-After", net::formatHttpDate(std::chrono::system_clock::now() +
                                                              std::chrono::seconds(seconds)));
        }
    }

    // Resets the connection a request came on, unanswered. httplib does not hand its socket to
    // handlers, so it is found among the process's sockets by the two ends' ports.
    void resetConnection(const httplib::Request& req) const {
        const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files);
        for (const QString& name : fds) {
            const int fd = name.toInt();
            sockaddr_in local{}, peer{};
            socklen_t localSize = sizeof local, peerSize = sizeof peer;
            // Descriptors that are no IPv4 sockets drop out here. Testing the local port also
            // passes over the client's own end when client and server share a process, since there
            // the two ports are the other way round.
            if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
                local.sin_family != AF_INET || ntohs(local.sin_port) != runner.port() ||
                getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
                ntohs(peer.sin_port) != req.remote_port) {
                continue;
            }
            // No lingering: httplib's close of it then resets the connection.
            const linger reset{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            // Makes httplib's later write of the answer fail. The descriptor is not closed here,
            // because httplib still owns it and its number could otherwise be reused under it.
            shutdown(fd, SHUT_RDWR);
            return;
        }
    }

    // What an archive shows without "id_": its own page around the capture.
    static void archivePage(httplib::Response& res) {
        res.set_content("<html><body>archived page</body></html>", "text/html");
    }

    void setUpRoutes() {
        // In seconds: an idle connection gives its worker thread back soon.
        http.set_keep_alive_timeout(1);
        // Answers go out at once: on a reused connection Nagle's algorithm would hold each one
        // back for the client's delayed acknowledgement (about 40 ms a file).
        http.set_tcp_nodelay(true);
        // Address reuse for a quick restart, but no port sharing: a second server on a port
        // that is taken must fail instead of splitting the requests with the first.
        http.set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        // Runs before routing, so requests that end in 404 or are refused are recorded too.
        // Unhandled passes the request on to the routes; Handled sends the answer as it stands.
        http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            if (!options.archive || options.rateLimitRequests <= 0) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            std::chrono::steady_clock::time_point blockEnd;
            switch (admit(&blockEnd)) {
            case Admission::Serve:
                return httplib::Server::HandlerResponse::Unhandled;
            case Admission::Busy:
                res.status = 429;
                setRetryAfter(res, blockEnd);
                break;
            case Admission::Refused:
                log(QStringLiteral("refused during the rate limit's pause: %1")
                        .arg(fromStd(req.target)));
                resetConnection(req);
                res.status = 429; // never arrives
                break;
            }
            return httplib::Server::HandlerResponse::Handled;
        });
        http.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
            log(QStringLiteral("%1 %2 -> %3")
                    .arg(fromStd(req.method), fromStd(req.target))
                    .arg(res.status));
        });

        http.Get(kIndexPath, [this](const httplib::Request& req, httplib::Response& res) {
            serveIndex(req, res);
        });
        http.Get(R"(/web/([0-9]+)(id_)?/(https?)://([^/]+)(/[^?]*))",
                 [this](const httplib::Request& req, httplib::Response& res) {
                     serveArchive(req, res);
                 });

        const auto client = [this](const httplib::Request& req, httplib::Response& res) {
            serveClient(req, res);
        };
        http.Get(kClientPath, client);

        const auto analytics = [this](const httplib::Request& req, httplib::Response& res) {
            countReport(req, res);
        };
        http.Get(kAnalyticsPath, analytics);
        http.Post(kAnalyticsPath, analytics);

        // Registered last because httplib takes the first pattern that matches: an exact route
        // under this prefix must come before it.
        http.Get(R"(/play/v2/.+)", [this](const httplib::Request& req, httplib::Response& res) {
            const ContentItem* item = findContentItem(fromStd(req.path));
            if (const ExtraMovie* extra = findExtraMovie(fromStd(req.path))) {
                item = &extra->item;
            }
            if (!item || isMissing(fromStd(req.path))) {
                res.status = 404;
                return;
            }
            if (options.beforeContent) {
                options.beforeContent(fromStd(req.path));
            }
            // Without a timestamp there is no capture to choose, so the plain version 0 is served.
            serveContent(*item, req, res);
        });
    }

    // Must stay ahead of the counters below: members are initialised in the order of declaration,
    // and the counters read their start values from it. In the same way http comes before the
    // runner that refers to it.
    Options options;
    httplib::Server http;
    loopback::ServerThread runner{http};
    // Written by start() before the server listens and only read by handlers after that, so it
    // needs no lock.
    QByteArray clientBytes;
    std::atomic<int> reports{0};
    // This counter and the three below are set once, on construction; stopping and starting again
    // does not refill them.
    std::atomic<int> clientFailuresLeft{options.clientFailures};
    std::atomic<int> archiveBusyLeft{options.archiveBusyAnswers};
    std::atomic<int> indexBusyLeft{options.indexBusyAnswers};
    std::atomic<int> indexFailuresLeft{options.indexFailures};

    bool isMissing(const QString& path) const {
        QMutexLocker lock(&logMutex);
        return missing.contains(path);
    }
    QStringList missing; // guarded by logMutex

    mutable std::mutex rateMutex;
    std::deque<std::chrono::steady_clock::time_point> recent; // within the window
    std::optional<std::chrono::steady_clock::time_point> pauseBegan;
    std::chrono::steady_clock::time_point pauseEnds;
    bool resetting = false; // this block resets connections
    int pauses = 0;
    QList<qint64> pauseArrivalsMs;

    mutable QMutex logMutex;
    // Each version's digest and length, made once: by version and path.
    mutable QMutex recordMutex;
    mutable QHash<QString, std::pair<QString, QString>> records;
    QStringList requests;
    QStringList paths;
};

DemoServer::DemoServer() : DemoServer(Options{}) {}

// The routes capture the address of Impl, which stays the same for as long as d_ holds it.
DemoServer::DemoServer(Options options) : d_(std::make_unique<Impl>(std::move(options))) {
    d_->setUpRoutes();
}

DemoServer::~DemoServer() {
    // Ends the serving while Impl is still whole, as the handlers use its members.
    stop();
}

bool DemoServer::start(int port) {
    // A server that already runs is turned away before bind() is tried, so its port stays as it
    // is.
    if (d_->runner.running() || d_->runner.bind(port) <= 0) {
        return false;
    }
    // The archive's client reports to the original host, as the real one was made to.
    const QString reportRoot = d_->options.archive ? QLatin1String(kArchivedMediaRoot) : root();
    // Made between bind and listen: the movie may contain the port, which is known only after
    // binding when 0 was asked for, and no request can be answered before listen().
    d_->clientBytes = clientMovie({d_->options.loadingMs, d_->options.analyticsIntervalMs,
                                   reportRoot + QLatin1String(kAnalyticsPath), reportRoot});
    return d_->runner.listen();
}

void DemoServer::stop() {
    d_->runner.stop();
}

int DemoServer::port() const {
    return d_->runner.port();
}

QString DemoServer::root() const {
    return QStringLiteral("http://%1:%2").arg(QLatin1String(kHost)).arg(port());
}

QStringList DemoServer::contentPaths() const {
    QStringList out;
    for (const ContentItem& item : contentItems()) {
        out.append(item.path);
    }
    return out;
}

int DemoServer::analyticsReports() const {
    return d_->reports.load();
}

QStringList DemoServer::requestLog() const {
    QMutexLocker lock(&d_->logMutex);
    // Copies the list under the lock, so the caller can read it while requests go on arriving.
    return d_->requests;
}

QString DemoServer::recordedDigest(const QString& path, const QString& timestamp) const {
    // Builds a row with status 200 itself, so it gives a digest for a catalogue file even at a
    // timestamp the index does not hold. Parts and unknown paths give "-".
    return d_
        ->recordOf({QLatin1String(kArchivedMediaRoot) + path, timestamp, QLatin1String(kMovieType),
                    QStringLiteral("200")})
        .first;
}

void DemoServer::setMissing(const QStringList& paths) {
    QMutexLocker lock(&d_->logMutex);
    // Replaces the earlier list rather than adding to it; an empty list makes the files available
    // again.
    d_->missing = paths;
}

QString DemoServer::mediaRoot() const {
    if (!d_->options.archive) {
        return root();
    }
    // Has no slash at the end, so a path such as "/play/v2/..." is appended directly; playRoot()
    // ends with one. With its inexact timestamp, a file's address under it is answered by a
    // redirect first.
    return root() + QStringLiteral("/web/%1id_/").arg(QLatin1String(kArchiveRootTimestamp)) +
           QLatin1String(kArchivedMediaRoot);
}

QString DemoServer::playRoot() const {
    if (!d_->options.archive) {
        return root() + QLatin1Char('/');
    }
    return root() + QStringLiteral("/web/%1id_/").arg(QLatin1String(kArchiveRootTimestamp)) +
           QLatin1String(kArchivedPlayRoot);
}

int DemoServer::rateLimitPauses() const {
    const std::lock_guard lock(d_->rateMutex);
    return d_->pauses;
}

QList<qint64> DemoServer::pauseArrivals() const {
    const std::lock_guard lock(d_->rateMutex);
    // The times of successive blocks follow each other without a mark, and each block counts from
    // its own start, so values can drop from one to the next.
    return d_->pauseArrivalsMs;
}

int DemoServer::requestCount(const QString& path) const {
    QMutexLocker lock(&d_->logMutex);
    // Compares whole paths: a file fetched through the archive counts under its "/web/..." path,
    // and a redirected request under each of the two addresses.
    return int(d_->paths.count(path));
}

} // namespace demo
