#pragma once
// A loopback web archive's capture index whose every answer the test writes, for the tests and
// benchmarks of reading an index: pages without end, hostile rows, slow or oddly encoded
// answers. Captures are served only when the test gives their bytes.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace httplib {
class Server;
} // namespace httplib

namespace loopback {
class ServerThread;
}

class CdxServer {
public:
    struct Answer {
        QByteArray body;
        QByteArray contentEncoding = {}; // sent as it stands; empty: none
        int delayMs = 0;                 // before the answer
    };
    // Called on the server's thread for each request, counted from 0, with the resume key it
    // asked for ("" for the first page).
    using Answering = std::function<Answer(int request, const QString& resumeKey)>;

    // The bytes of each capture under the original root, by timestamp and path
    // ("20170315120000/play/a.swf"), or by path alone for every timestamp ("play/a.swf"); other
    // captures are not found.
    using Captures = QHash<QString, QByteArray>;

    explicit CdxServer(Answering answering, Captures captures = {});
    ~CdxServer();
    CdxServer(const CdxServer&) = delete;
    CdxServer& operator=(const CdxServer&) = delete;

    // Where it answers: http://127.0.0.1:<port>/cdx
    QString indexUrl() const;
    // An archive root on this server for the original root http://media.skerrow.example.
    QString mediaRoot() const;
    int requests() const { return requests_; }
    // How often a capture of path was asked for.
    int captureRequests(const QString& path) const;

    // The fields every page() names, in its order.
    static QStringList fields();
    // A page as a CDX server writes it: the header of fields(), the rows (each given as many
    // fields as the header, or fewer or more to be malformed), then the resume key if any.
    static QByteArray page(const QList<QStringList>& rows, const QString& resumeKey = QString());
    // A row of a movie on the original root at path (from the root, "play/a.swf").
    static QStringList movieRow(const QString& path, const QString& timestamp = "20170315120000",
                                const QString& digest = "-");

private:
    std::unique_ptr<httplib::Server> server_;
    std::unique_ptr<loopback::ServerThread> thread_;
    int port_ = 0;
    std::atomic<int> requests_{0};
    Captures captures_;
    std::unique_ptr<QHash<QString, int>> captureRequests_;
    std::unique_ptr<std::mutex> captureMutex_;
};
