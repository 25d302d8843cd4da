// Listing and saving the server index without a window, against the demo archive.

#include "demo/archive_index.h"
#include "demo/catalogue.h"
#include "demo/demo_server.h"
#include "net/host_gate.h"
#include "ui/index_commands.h"

#include "index_expectations.h"
#include "test_files.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace std::chrono_literals;

using testindex::expectedListing;

namespace {

const QString kTown = QStringLiteral("play/v2/content/global/rooms/town.swf");

struct Run {
    int code;
    QString out;
    QString err;
};

} // namespace

class TestIndexCommands : public QObject {
    Q_OBJECT

    std::unique_ptr<demo::DemoServer> server_;
    std::unique_ptr<QTemporaryDir> folder_;

    void startArchive(demo::DemoServer::Options options = {}) {
        options.archive = true;
        server_ = std::make_unique<demo::DemoServer>(options);
        QVERIFY(server_->start());
    }

    ui::IndexCommandOptions options(const QString& mediaRoot) const {
        ui::IndexCommandOptions o;
        o.mediaRoot = mediaRoot;
        o.saveFolder = folder_->path();
        o.timeouts = {5s, 10s};
        o.retry.firstDelay = 10ms; // a server's Retry-After is still waited for
        o.retry.longestDelay = 10ms;
        return o;
    }

    template <class Command> Run run(Command command, const ui::IndexCommandOptions& o) {
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        const int code = command(o, outStream, errStream);
        return {code, out, err};
    }

private slots:
    void initTestCase() {
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            qunsetenv(name);
        }
    }
    void init() { folder_ = std::make_unique<QTemporaryDir>(); }
    void cleanup() {
        server_.reset();
        net::HostGate::instance().reset();
    }

    void listsTheIndexSortedByPath_data() {
        QTest::addColumn<int>("pageRows");
        QTest::addColumn<int>("busyAnswers");
        QTest::newRow("one page") << 0 << 0;
        QTest::newRow("pages of 25") << 25 << 0;
        QTest::newRow("pages of 1") << 1 << 0;
        QTest::newRow("429 twice first") << 25 << 2;
    }

    void listsTheIndexSortedByPath() {
        QFETCH(int, pageRows);
        QFETCH(int, busyAnswers);
        demo::DemoServer::Options serverOptions;
        serverOptions.indexPageRows = pageRows;
        serverOptions.indexBusyAnswers = busyAnswers;
        startArchive(serverOptions);
        const Run listed = run(ui::listIndex, options(server_->mediaRoot()));
        QCOMPARE(listed.err, QString());
        QCOMPARE(listed.code, 0);
        QCOMPARE(listed.out, expectedListing(server_->root()).join(u'\n') + u'\n');
        const int rows = int(demo::archiveIndex().size());
        const int pages = pageRows == 0 ? 1 : (rows + pageRows - 1) / pageRows;
        // Each busy answer was paused for and asked again.
        QCOMPARE(server_->requestCount(QLatin1String(demo::kIndexPath)), pages + busyAnswers);
    }

    void noIndexForAPlainRoot() {
        demo::DemoServer plain;
        QVERIFY(plain.start());
        const Run listed = run(ui::listIndex, options(plain.mediaRoot()));
        QCOMPARE(listed.code, 1);
        QCOMPARE(listed.out, QString());
        QCOMPARE(listed.err,
                 QStringLiteral("no index: %1 is not a web archive root\n").arg(plain.mediaRoot()));
        QCOMPARE(run(ui::saveIndex, options(plain.mediaRoot())).code, 1);
        QVERIFY(QDir(folder_->path()).isEmpty());
    }

    void anIndexThatCannotBeHad_data() {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("cause");
        QTest::newRow("refused") << false << "could not connect to the server";
        QTest::newRow("not found") << true << "The server answered 404";
    }

    void anIndexThatCannotBeHad() {
        QFETCH(bool, reachable);
        QFETCH(QString, cause);
        startArchive();
        demo::DemoServer elsewhere; // a plain server has no index: 404
        QVERIFY(elsewhere.start());
        const QString indexUrl = elsewhere.root() + QLatin1String(demo::kIndexPath);
        if (!reachable) {
            elsewhere.stop(); // nothing listens there any more
        }
        ui::IndexCommandOptions o = options(server_->mediaRoot());
        o.indexUrl = indexUrl;
        for (const auto command : {ui::listIndex, ui::saveIndex}) {
            const Run failed = run(command, o);
            QCOMPARE(failed.code, 1);
            QCOMPARE(failed.out, QString());
            QVERIFY2(failed.err.contains(cause), qPrintable(failed.err));
        }
        QCOMPARE(server_->requestCount(QLatin1String(demo::kIndexPath)), 0);
        QVERIFY(QDir(folder_->path()).isEmpty());
    }

    void savesEveryIndexedFile() {
        demo::DemoServer::Options serverOptions;
        serverOptions.indexPageRows = 30;
        startArchive(serverOptions);
        const QStringList listing = expectedListing(server_->root());
        const Run saved = run(ui::saveIndex, options(server_->mediaRoot()));
        QCOMPARE(saved.code, 0);
        QCOMPARE(saved.out,
                 QStringLiteral("Saved %1 files, 0 unchanged, 0 not saved.\n").arg(listing.size()));
        QCOMPARE(saved.err.count(u'\n'), listing.size()); // a line per file
        QVERIFY2(
            saved.err.contains(QStringLiteral("/%1 %2 saved\n").arg(listing.size()).arg(kTown)),
            qPrintable(saved.err));

        QStringList expected{QStringLiteral("SHA256SUMS")};
        for (const QString& line : listing) {
            expected.append(line.section(u'\t', 0, 0));
        }
        expected.sort();
        QCOMPARE(testfiles::allFiles(folder_->path()), expected);
        QVERIFY(testfiles::checksumsHold(folder_->path()));
        // A part that only an old capture holds: the bytes of that capture.
        for (const demo::ExtraMovie& extra : demo::extraMovies()) {
            httplib::Client http("127.0.0.1", server_->port());
            const auto capture = http.Get(
                QStringLiteral("/web/%1id_/%2%3")
                    .arg(extra.captured, QLatin1String(demo::kArchivedMediaRoot), extra.item.path)
                    .toStdString());
            QVERIFY(capture && capture->status == 200);
            QCOMPARE(testfiles::readFile(folder_->path() + extra.item.path),
                     QByteArray::fromStdString(capture->body));
        }
    }

    // Against an archive's rate limit: standard error tells the pause and the pace; a block
    // longer than the program waits ends the run with one sentence, the rest of the files
    // unasked.
    void tellsTheServersPauseAndPace_data() {
        QTest::addColumn<int>("blockMs");
        QTest::addColumn<int>("code");
        QTest::newRow("a short block") << 1000 << 0;
        QTest::newRow("a block of an hour") << 3600000 << 1;
    }
    void tellsTheServersPauseAndPace() {
        QFETCH(int, blockMs);
        QFETCH(int, code);
        demo::DemoServer::Options serverOptions;
        serverOptions.rateLimitRequests = 20;
        serverOptions.rateLimitWindowMs = 1000;
        serverOptions.rateLimitPauseMs = blockMs;
        serverOptions.rateLimitRetryAfter = demo::DemoServer::Options::RetryAfterForm::Seconds;
        serverOptions.rateLimitBusyDuringBlock = true;
        startArchive(serverOptions);
        const Run saved = run(ui::saveIndex, options(server_->mediaRoot()));
        QCOMPARE(saved.code, code);
        QVERIFY(server_->rateLimitPauses() >= 1);
        const QString headline = saved.out.section(u'\n', 0, 0);
        if (code == 0) {
            QVERIFY2(saved.err.contains(QLatin1String("\nserver busy, waiting 1 s\n")),
                     qPrintable(saved.err));
            QVERIFY2(saved.err.contains(QRegularExpression(
                         QStringLiteral("\npacing to \\d+ requests a minute\n"))),
                     qPrintable(saved.err));
            QVERIFY2(headline.endsWith(QLatin1String(" 0 not saved.")), qPrintable(headline));
            return;
        }
        const QRegularExpression shutOut(QStringLiteral(
            "the server asked to wait 60 minutes; saved so far: \\d+ of \\d+ files; run again "
            "after \\d\\d:\\d\\d"));
        QVERIFY2(headline.contains(shutOut), qPrintable(headline));
        QCOMPARE(headline.count(QLatin1String("asked to wait")), 1);
        QVERIFY2(saved.out.section(u'\n', 1, 1).contains(shutOut), qPrintable(saved.out));
        // Nothing more was sent once the archive asked for an hour: only what was on its way.
        QVERIFY2(server_->pauseArrivals().size() <= 8,
                 qPrintable(QString::number(server_->pauseArrivals().size())));
    }

    void cancellingKeepsWholeFilesOnly() {
        demo::DemoServer::Options serverOptions;
        serverOptions.archiveFirstByteDelayMs = 200; // each file takes a while
        startArchive(serverOptions);
        // As Ctrl+C would, once the index is in and some files are on their way.
        QTimer::singleShot(900, [] { ui::cancelIndexSave(); });
        const Run saved = run(ui::saveIndex, options(server_->mediaRoot()));
        QCOMPARE(saved.code, 1);
        QVERIFY2(saved.out.startsWith(QLatin1String("Cancelled: saved ")), qPrintable(saved.out));
        QVERIFY2(saved.out.contains(QLatin1String(": The SWF file was not saved: the saving was "
                                                  "cancelled.\n")),
                 qPrintable(saved.out));
        const QStringList files = testfiles::allFiles(folder_->path());
        QVERIFY(files.size() < expectedListing(server_->root()).size());
        for (const QString& file : files) {
            QVERIFY2(file == QLatin1String("SHA256SUMS") || file.endsWith(QLatin1String(".swf")),
                     qPrintable(file));
        }
        if (files.contains(QStringLiteral("SHA256SUMS"))) {
            QVERIFY(testfiles::checksumsHold(folder_->path()));
        }
    }

    void aFileNotSavedIsNamedWithItsCause() {
        startArchive();
        server_->setMissing({u'/' + kTown});
        const Run saved = run(ui::saveIndex, options(server_->mediaRoot()));
        const int files = int(expectedListing(server_->root()).size());
        QCOMPARE(saved.code, 1);
        QCOMPARE(saved.out,
                 QStringLiteral("Saved %1 files, 0 unchanged, 1 not saved.\n"
                                "%2: The SWF file was not saved: The server answered 404 Not "
                                "Found instead of the file.\n")
                     .arg(files - 1)
                     .arg(kTown));
        QVERIFY(!QFile::exists(folder_->path() + u'/' + kTown));
        QVERIFY(testfiles::checksumsHold(folder_->path()));
    }
};

QTEST_GUILESS_MAIN(TestIndexCommands)

#include "tst_index_commands.moc"
