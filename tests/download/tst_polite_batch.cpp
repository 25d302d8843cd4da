// Save All's engine against the demo server when it stops answering for a while: a web
// archive's rate limit, and a server whose connections are refused after it answered. The batch
// pauses the host instead of knocking, then resumes, and saves every file.

#include "demo/demo_server.h"
#include "download/batch_save.h"
#include "net/host_gate.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using download::BatchFile;

namespace {

constexpr int kLongWaitMs = 120000;

QString failures(const download::BatchSave& batch) {
    QStringList out;
    for (const BatchFile& file : batch.files()) {
        if (file.state != BatchFile::State::Saved) {
            out.append(file.path + QStringLiteral(": ") + file.result.description);
        }
    }
    return out.join(QStringLiteral("; "));
}

} // namespace

class TestPoliteBatch : public QObject {
    Q_OBJECT

    static constexpr auto kPause = 1500ms;

    std::unique_ptr<QTemporaryDir> folder_;

    std::unique_ptr<download::BatchSave> makeBatch(const demo::DemoServer& server, int files) {
        QStringList addresses;
        for (const QString& path : server.contentPaths().mid(0, files)) {
            addresses.append(server.mediaRoot() + path);
        }
        download::BatchSave::Options options;
        options.mediaRoot = server.mediaRoot();
        options.folder = folder_->path();
        return std::make_unique<download::BatchSave>(options, addresses);
    }

private slots:
    void initTestCase() {
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            qunsetenv(name);
        }
    }
    void init() {
        net::GatePolicy gate;
        gate.busyPause = kPause;
        gate.refusedPause = kPause;
        gate.shortestWindow = kPause;
        net::setGatePolicy(gate);
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(folder_->isValid());
    }
    void cleanup() {
        net::setGatePolicy({});
        net::HostGate::instance().reset();
    }

    // The archive answers 429 without Retry-After after 30 requests, then cuts off every
    // request for as long as the gate pauses. Only requests already on their way beside the
    // busy answer arrive during a pause, at once; then none until it is over.
    void rateLimitedArchiveIsSavedWhole() {
        demo::DemoServer::Options options;
        options.archive = true;
        options.rateLimitRequests = 30;
        options.rateLimitWindowMs = 600000;
        options.rateLimitPauseMs = int(kPause.count());
        demo::DemoServer server(options);
        QVERIFY(server.start());
        const int files = 40; // two requests each: the root's inexact timestamp redirects
        auto batch = makeBatch(server, files);
        QSignalSpy finished(batch.get(), &download::BatchSave::finished);
        batch->start();
        QTRY_VERIFY_WITH_TIMEOUT(batch->serverPauseLeft().has_value(), kLongWaitMs);
        QVERIFY(!batch->serverRefusing()); // "Server busy", not "Can't reach ..."
        QVERIFY(finished.count() == 1 || finished.wait(kLongWaitMs));

        QVERIFY2(batch->count(BatchFile::State::Saved) == files, qPrintable(failures(*batch)));
        const int pauses = server.rateLimitPauses();
        QVERIFY2(pauses >= 2, qPrintable(QString::number(pauses)));
        const QList<qint64> arrivals = server.pauseArrivals();
        // At most each connection's request on its way, and libcurl's one new try of it when
        // the kept-alive connection is found cut.
        const int inFlight = 2 * net::GatePolicy().connectionsPerHost;
        QVERIFY2(arrivals.size() <= pauses * inFlight,
                 qPrintable(QStringLiteral("%1 in %2 pauses").arg(arrivals.size()).arg(pauses)));
        for (const qint64 ms : arrivals) {
            QVERIFY2(ms < 500, qPrintable(QStringLiteral("a request %1 ms into a pause").arg(ms)));
        }
    }

    // The server goes away midway: its connections are refused after it answered, so the
    // host is paused (not the files failed), and the batch resumes once it is back.
    void refusedAfterAnswersPausesThenResumes() {
        demo::DemoServer::Options options;
        options.loadingMs = 0;
        options.beforeContent = [](const QString&) { std::this_thread::sleep_for(40ms); };
        auto server = std::make_unique<demo::DemoServer>(options);
        QVERIFY(server->start());
        const int port = server->port();
        const int files = 60; // enough to outlast the first few answers by far
        auto batch = makeBatch(*server, files);
        QSignalSpy finished(batch.get(), &download::BatchSave::finished);
        batch->start();
        QTRY_VERIFY_WITH_TIMEOUT(server->requestLog().size() >= 8, kLongWaitMs);
        server->stop(); // its port refuses connections now
        const qsizetype askedBefore = server->requestLog().size();
        server.reset();
        QTRY_VERIFY_WITH_TIMEOUT(batch->serverPauseLeft().has_value(), kLongWaitMs);
        QVERIFY(batch->serverRefusing()); // "Can't reach ...", not "Server busy"
        QVERIFY(!batch->isFinished());

        server = std::make_unique<demo::DemoServer>(options);
        QVERIFY(server->start(port));
        QVERIFY(finished.wait(kLongWaitMs));
        QVERIFY2(batch->count(BatchFile::State::Saved) == files, qPrintable(failures(*batch)));
        // What was not saved before the refusal was asked for after it.
        QVERIFY(server->requestLog().size() >= files - askedBefore);
    }

    // A server that answered and then refuses for longer than the gate's pauses: its files fail
    // saying it may be blocking us, never that the machine is offline.
    void refusedForLongSaysTheServerMayBeBlocking() {
        demo::DemoServer::Options options;
        options.loadingMs = 0;
        auto server = std::make_unique<demo::DemoServer>(options);
        QVERIFY(server->start());
        auto first = makeBatch(*server, 1);
        QSignalSpy firstDone(first.get(), &download::BatchSave::finished);
        first->start();
        QVERIFY(firstDone.wait(kLongWaitMs));
        QCOMPARE(first->count(BatchFile::State::Saved), 1);
        auto batch = makeBatch(*server, 3);
        server.reset(); // its port refuses connections now

        QSignalSpy finished(batch.get(), &download::BatchSave::finished);
        batch->start();
        QVERIFY(finished.wait(kLongWaitMs));
        for (const BatchFile& file : batch->files()) {
            QCOMPARE(file.state, BatchFile::State::Failed);
            QVERIFY(!file.result.notConnected);
            QCOMPARE(file.result.cause,
                     QStringLiteral("the server refused connections (it may be blocking this "
                                    "address); try again later"));
        }
    }
};

QTEST_GUILESS_MAIN(TestPoliteBatch)
#include "tst_polite_batch.moc"
