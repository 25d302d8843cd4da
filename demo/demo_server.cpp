#include "demo_server.h"

#include "catalogue.h"
#include "movies.h"

#include <httplib.h>

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/socket.h>

namespace demo {

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kMovieType = "application/x-shockwave-flash";

QString fromStd(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace

class DemoServer::Impl {
public:
    explicit Impl(Options o) : options(std::move(o)) {}

    void log(QString line) {
        if (!options.log)
            return;
        // Request targets come from clients: no control characters reach a terminal.
        for (QChar& c : line)
            if (c.category() == QChar::Other_Control)
                c = u'?';
        options.log(line);
    }

    void record(const httplib::Request& req) {
        QMutexLocker lock(&logMutex);
        requests.append(fromStd(req.target));
        paths.append(fromStd(req.path));
    }

    // Sleeps for ms unless the server is stopping; false when it is.
    bool pause(int ms) {
        std::unique_lock lock(stopMutex);
        return !stopCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
    }

    void serveContent(const ContentItem& item, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        if (!options.slowContent) {
            const QByteArray movie = contentMovie(item);
            if (movie.isEmpty()) {
                res.status = 500;
                return;
            }
            res.set_content(movie.constData(), size_t(movie.size()), kMovieType);
            return;
        }
        // Deliberately slow: small pieces with pauses, so the client's progress climbs.
        auto movie = std::make_shared<QByteArray>(contentMovie(item, options.slowPaddingBytes));
        if (movie->isEmpty()) {
            res.status = 500;
            return;
        }
        const size_t chunk = size_t(std::max(1, options.slowChunkBytes));
        const int delayMs = options.slowChunkDelayMs;
        res.set_content_provider(
            size_t(movie->size()), kMovieType,
            [this, movie, chunk, delayMs](size_t offset, size_t length, httplib::DataSink& sink) {
                if (offset > 0 && !pause(delayMs))
                    return false;
                const size_t n = std::min(chunk, length);
                return sink.write(movie->constData() + offset, n);
            });
    }

    void setUpRoutes() {
        http.set_keep_alive_timeout(1);
        // Address reuse for a quick restart, but no port sharing: a second server on a port
        // that is taken must fail instead of splitting the requests with the first.
        http.set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            record(req);
            return httplib::Server::HandlerResponse::Unhandled;
        });
        http.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
            log(QStringLiteral("%1 %2 -> %3")
                    .arg(fromStd(req.method), fromStd(req.target))
                    .arg(res.status));
        });

        const auto client = [this](const httplib::Request&, httplib::Response& res) {
            if (clientFailuresLeft.fetch_sub(1) > 0) {
                res.status = options.clientFailureStatus;
                return;
            }
            if (clientBytes.isEmpty()) {
                res.status = 500;
                return;
            }
            res.set_header("Cache-Control", "no-store");
            res.set_content(clientBytes.constData(), size_t(clientBytes.size()), kMovieType);
        };
        http.Get(kClientPath, client);

        const auto analytics = [this](const httplib::Request& req, httplib::Response& res) {
            const int n = ++reports;
            log(QStringLiteral("analytics report %1: %2").arg(n).arg(fromStd(req.target)));
            res.set_header("Cache-Control", "no-store");
            res.set_content("received=1", "application/x-www-form-urlencoded");
        };
        http.Get(kAnalyticsPath, analytics);
        http.Post(kAnalyticsPath, analytics);

        http.Get(R"(/play/v2/content/.+)",
                 [this](const httplib::Request& req, httplib::Response& res) {
                     const ContentItem* item = findContentItem(fromStd(req.path));
                     if (!item || isMissing(fromStd(req.path))) {
                         res.status = 404;
                         return;
                     }
                     serveContent(*item, res);
                 });
    }

    Options options;
    httplib::Server http;
    std::thread thread;
    int boundPort = 0;
    QByteArray clientBytes;
    std::atomic<int> reports{0};
    std::atomic<bool> listenEnded{false};
    std::atomic<int> clientFailuresLeft{options.clientFailures};

    bool isMissing(const QString& path) const {
        QMutexLocker lock(&logMutex);
        return missing.contains(path);
    }
    QStringList missing; // guarded by logMutex

    mutable QMutex logMutex;
    QStringList requests;
    QStringList paths;

    std::mutex stopMutex;
    std::condition_variable stopCv;
    bool stopping = false;
};

DemoServer::DemoServer() : DemoServer(Options{}) {}

DemoServer::DemoServer(Options options) : d(std::make_unique<Impl>(std::move(options))) {
    d->setUpRoutes();
}

DemoServer::~DemoServer() {
    stop();
}

bool DemoServer::start(int port) {
    if (d->thread.joinable())
        return false;
    const bool bound = port == 0 ? (port = d->http.bind_to_any_port(kHost)) > 0
                                 : d->http.bind_to_port(kHost, port);
    if (!bound)
        return false;
    d->boundPort = port;
    {
        std::lock_guard lock(d->stopMutex);
        d->stopping = false;
    }
    d->clientBytes = clientMovie({d->options.loadingMs, d->options.analyticsIntervalMs,
                                  root() + QLatin1String(kAnalyticsPath)});
    d->listenEnded = false;
    d->thread = std::thread([this] {
        d->http.listen_after_bind();
        d->listenEnded = true;
    });
    // stop() only takes effect once the accept loop runs, so wait for it here.
    while (!d->http.is_running() && !d->listenEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!d->http.is_running()) {
        d->thread.join();
        d->boundPort = 0;
        return false;
    }
    return true;
}

void DemoServer::stop() {
    if (!d->thread.joinable())
        return;
    {
        std::lock_guard lock(d->stopMutex);
        d->stopping = true;
    }
    d->stopCv.notify_all();
    d->http.stop();
    d->thread.join();
    d->boundPort = 0;
}

int DemoServer::port() const {
    return d->boundPort;
}

QString DemoServer::root() const {
    return QStringLiteral("http://%1:%2").arg(QLatin1String(kHost)).arg(d->boundPort);
}

QStringList DemoServer::contentPaths() const {
    QStringList out;
    for (const ContentItem& item : contentItems())
        out.append(item.path);
    return out;
}

int DemoServer::analyticsReports() const {
    return d->reports.load();
}

QStringList DemoServer::requestLog() const {
    QMutexLocker lock(&d->logMutex);
    return d->requests;
}

void DemoServer::setMissing(const QStringList& paths) {
    QMutexLocker lock(&d->logMutex);
    d->missing = paths;
}

int DemoServer::requestCount(const QString& path) const {
    QMutexLocker lock(&d->logMutex);
    return int(d->paths.count(path));
}

} // namespace demo
