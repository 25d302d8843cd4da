/*
 * Answers index queries and capture downloads over loopback with data the test supplies. The
 * constructor registers both routes and then starts the server thread; from then on the handlers
 * run off the test's thread and share with it an atomic request count and a mutex-guarded count
 * per path. The static helpers build index pages in the JSON form that an answering function can
 * return as its body.
 */
#include "cdx_server.h"

#include "loopback_http.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <chrono>
#include <thread>

CdxServer::CdxServer(Answering answering, Captures captures)
    : server_(std::make_unique<httplib::Server>()), captures_(std::move(captures)),
      captureRequests_(std::make_unique<QHash<QString, int>>()),
      captureMutex_(std::make_unique<std::mutex>()) {
    server_->Get(R"(/web/([0-9]+)id_/http://media\.skerrow\.example/(.*))",
                 [this](const httplib::Request& request, httplib::Response& response) {
                     const QString path = QString::fromStdString(request.matches[2]);
                     const QString exact = QString::fromStdString(request.matches[1]) + u'/' + path;
                     {
                         // Counted before the lookup, so a request that ends in 404 counts too.
                         std::lock_guard lock(*captureMutex_);
                         ++(*captureRequests_)[path];
                     }
                     // For timestamp 20170315120000 and path play/a.swf, the key
                     // 20170315120000/play/a.swf is tried first, then play/a.swf alone.
                     auto found = captures_.constFind(exact);
                     if (found == captures_.constEnd()) {
                         found = captures_.constFind(path);
                     }
                     if (found == captures_.constEnd()) {
                         response.status = 404;
                         return;
                     }
                     response.set_content(found->toStdString(), "application/x-shockwave-flash");
                 });
    server_->Get("/cdx", [this, answering = std::move(answering)](const httplib::Request& request,
                                                                  httplib::Response& response) {
        const QString key = request.has_param("resumeKey")
                                ? QString::fromStdString(request.get_param_value("resumeKey"))
                                : QString();
        // The post-increment hands out 0 first; requests() already reads 1 while that answer is
        // being made.
        const Answer answer = answering(requests_++, key);
        if (answer.delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(answer.delayMs));
        }
        // Only the header is set; the test must pack the body itself if the two are to match.
        if (!answer.contentEncoding.isEmpty()) {
            response.set_header("Content-Encoding", answer.contentEncoding.toStdString());
        }
        // The body as it stands: for a JSON type the server would pack each answer itself,
        // which would cost the benchmark more than the reading it measures.
        response.set_content(answer.body.toStdString(), "application/octet-stream");
    });
    server_->set_write_timeout(60, 0);
    thread_ = std::make_unique<loopback::ServerThread>(*server_);
    port_ = thread_->start();
}

CdxServer::~CdxServer() {
    // Stopping here, before any member goes, matters: the captures, counts and mutex the handlers
    // use are declared after thread_ and so are destroyed before it.
    thread_->stop();
}

int CdxServer::captureRequests(const QString& path) const {
    std::lock_guard lock(*captureMutex_);
    // A path never asked for gives 0 and adds no entry.
    return captureRequests_->value(path);
}

QString CdxServer::indexUrl() const {
    return QStringLiteral("http://127.0.0.1:%1/cdx").arg(port_);
}

QString CdxServer::mediaRoot() const {
    return QStringLiteral("http://127.0.0.1:%1/web/2017id_/http://media.skerrow.example")
        .arg(port_);
}

QStringList CdxServer::fields() {
    return {"original", "timestamp", "mimetype", "statuscode", "digest", "length"};
}

QByteArray CdxServer::page(const QList<QStringList>& rows, const QString& resumeKey) {
    QJsonArray table{QJsonArray::fromStringList(fields())};
    for (const QStringList& row : rows) {
        table.append(QJsonArray::fromStringList(row));
    }
    // An empty row parts the key from the rows: header, rows, [], ["key"].
    if (!resumeKey.isEmpty()) {
        table.append(QJsonArray());
        table.append(QJsonArray{resumeKey});
    }
    return QJsonDocument(table).toJson(QJsonDocument::Compact);
}

QStringList CdxServer::movieRow(const QString& path, const QString& timestamp,
                                const QString& digest) {
    // The values must keep the order of fields(), which heads the page.
    return {QStringLiteral("http://media.skerrow.example/") + path,
            timestamp,
            QStringLiteral("application/x-shockwave-flash"),
            QStringLiteral("200"),
            digest,
            QStringLiteral("1234")};
}
