// Save All's engine against a loopback server that misbehaves per file.

#include "download/batch_save.h"
#include "net/host_gate.h"
#include "test_server.h"

#include "test_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <memory>

using download::BatchFile;
using download_test::Step;
using namespace std::chrono_literals;

namespace {

using testfiles::allFiles;
using testfiles::readFile;
using testfiles::writeFile;

constexpr int kLongWaitMs = 60000;
const QByteArray kOldContents = "the file saved before";

// Retries without the seconds of the real back-off.
const download::RetryPolicy kQuickRetries{3, 10ms, 10ms, 30s};

void setModified(const QString& path, qint64 seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

bool noTemporaryFiles(const QString& folder) {
    const QStringList files = allFiles(folder);
    return std::none_of(files.begin(), files.end(),
                        [](const QString& file) { return file.endsWith(QLatin1String(".part")); });
}

bool sumsCheck(const QString& folder) {
    QProcess check;
    check.setWorkingDirectory(folder);
    check.start(QStringLiteral("sha256sum"), {QStringLiteral("--quiet"), QStringLiteral("-c"),
                                              QLatin1String(download::kChecksumFileName)});
    return check.waitForFinished(kLongWaitMs) && check.exitStatus() == QProcess::NormalExit &&
           check.exitCode() == 0;
}

struct Inode {
    ino_t inode;
    qint64 modifiedNs;
    bool operator==(const Inode&) const = default;
};

Inode inodeOf(const QString& path) {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return {info.st_ino, qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

} // namespace

Q_DECLARE_METATYPE(BatchFile::State)
Q_DECLARE_METATYPE(download_test::Step)

class TestBatchSave : public QObject {
    Q_OBJECT

    std::unique_ptr<download_test::TestServer> server_;
    std::unique_ptr<QTemporaryDir> top_;
    int scriptRound_ = 0;

    QString root() const { return server_->url(QStringLiteral("/s")); }
    QString folder() const { return top_->filePath(QStringLiteral("program")); }
    // A name of its own for each test, so the server's script and log stay apart.
    QString unique(const QString& name) {
        return QStringLiteral("r%1/%2").arg(scriptRound_).arg(name);
    }

    std::unique_ptr<download::BatchSave> makeBatch(const QStringList& names,
                                                   download::Timeouts timeouts = {5s, 1s}) {
        QStringList addresses;
        for (const QString& name : names)
            addresses.append(root() + QLatin1Char('/') + name);
        download::BatchSave::Options options;
        options.mediaRoot = root();
        options.folder = folder();
        options.timeouts = timeouts;
        options.retry = kQuickRetries;
        return std::make_unique<download::BatchSave>(options, addresses);
    }

    static bool run(download::BatchSave& batch) {
        QSignalSpy finished(&batch, &download::BatchSave::finished);
        batch.start();
        return batch.isFinished() || finished.wait(kLongWaitMs);
    }

private slots:
    void initTestCase() {
        download_test::clearProxyVariables();
        server_ = std::make_unique<download_test::TestServer>();
    }
    void cleanupTestCase() { server_.reset(); }
    void cleanup() {
        net::setGatePolicy({});
        net::HostGate::instance().reset();
    }
    void init() {
        // A busy answer pauses its host; a short pause keeps the suite quick.
        net::GatePolicy gate;
        gate.busyPause = 200ms;
        gate.refusedPause = 200ms;
        net::setGatePolicy(gate);
        ++scriptRound_;
        top_ = std::make_unique<QTemporaryDir>();
        QVERIFY(top_->isValid());
        QVERIFY(QDir().mkpath(folder()));
    }

    void mirrorPath_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("path"); // "-" for none
        const QString r = "http://media.skerrow.example";
        QTest::newRow("room") << r + "/play/v2/content/global/rooms/town.swf"
                              << "play/v2/content/global/rooms/town.swf";
        QTest::newRow("newspaper") << r + "/play/v2/content/local/en/news/2026/issue246/n.swf"
                                   << "play/v2/content/local/en/news/2026/issue246/n.swf";
        QTest::newRow("other host") << "http://elsewhere.example/play/x.swf"
                                    << "-";
        QTest::newRow("root as a prefix of a longer host") << r + ".evil/play/x.swf"
                                                           << "-";
        QTest::newRow("the root itself") << r << "-";
        QTest::newRow("parent segments") << r + "/play/../../x"
                                         << "-";
        QTest::newRow("absolute path") << r + "//etc/x"
                                       << "-";
        QTest::newRow("dot segment") << r + "/play/./x.swf"
                                     << "-";
        QTest::newRow("backslash") << r + "/play/a\\b"
                                   << "-";
        QTest::newRow("empty segment") << r + "/play//x.swf"
                                       << "-";
        QTest::newRow("trailing slash") << r + "/play/"
                                        << "-";
        QTest::newRow("drive mark") << r + "/C:/x.swf"
                                    << "-";
        QTest::newRow("NUL") << r + QStringLiteral("/play/a") + QChar(u'\0') + "b"
                             << "-";
        QTest::newRow("line end") << r + "/play/a\nb.swf"
                                  << "-";
        QTest::newRow("dots inside a name") << r + "/play/..a..swf"
                                            << "play/..a..swf";
    }
    void mirrorPath() {
        QFETCH(QString, address);
        QFETCH(QString, path);
        const auto mirrored = download::MirrorPath("http://media.skerrow.example", address);
        QCOMPARE(mirrored.value_or("-"), path);
    }

    void outcomePerFile_data() {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<bool>("oldFile"); // dated as the server's file
        QTest::addColumn<BatchFile::State>("state");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("cause");
        using S = BatchFile::State;
        QTest::newRow("whole") << QList{Step::Whole} << false << S::Saved << 1 << "";
        QTest::newRow("404 is final") << QList{Step::NotFound} << true << S::Failed << 1
                                      << "The server answered 404 Not Found instead of the file.";
        QTest::newRow("503 then 200")
            << QList{Step::Busy, Step::Whole} << true << S::Saved << 2 << "";
        QTest::newRow("503 with Retry-After")
            << QList{Step::BusyRetryAfter, Step::Whole} << false << S::Saved << 2 << "";
        QTest::newRow("always 503")
            << QList{Step::Busy} << true << S::Failed << 4 << "The server answered 503";
        QTest::newRow("408 then 200")
            << QList{Step::Status408, Step::Whole} << true << S::Saved << 2 << "";
        QTest::newRow("500 then 200")
            << QList{Step::Status500, Step::Whole} << true << S::Saved << 2 << "";
        QTest::newRow("502 then 200")
            << QList{Step::Status502, Step::Whole} << true << S::Saved << 2 << "";
        QTest::newRow("always 504")
            << QList{Step::Status504} << true << S::Failed << 4 << "The server answered 504";
        QTest::newRow("broken off mid-body, then whole")
            << QList{Step::CutMidBody, Step::Whole} << true << S::Saved << 2 << "";
        QTest::newRow("stall, then whole")
            << QList{Step::Stall, Step::Whole} << true << S::Saved << 2 << "";
        QTest::newRow("body shorter than its Content-Length")
            << QList{Step::Short} << true << S::Failed << 4 << "broke off";
        QTest::newRow("not modified") << QList{Step::Whole} << true << S::Unchanged << 1 << "";
    }
    void outcomePerFile() {
        QFETCH(QList<Step>, steps);
        QFETCH(bool, oldFile);
        QFETCH(BatchFile::State, state);
        QFETCH(int, requests);
        QFETCH(QString, cause);
        const QString name = unique("play/v2/town.swf");
        const QString target = folder() + "/" + name;
        server_->script(name, steps);
        if (oldFile) {
            QVERIFY(writeFile(target, kOldContents));
            // The "not modified" row's file is as new as the server's; the others' older.
            const bool current = state == BatchFile::State::Unchanged;
            setModified(target, download_test::kScriptedLastModified - (current ? 0 : 3600));
        }
        const Inode before = inodeOf(target);
        auto batch = makeBatch({name});

        QVERIFY(run(*batch));

        QCOMPARE(batch->files().size(), std::size_t(1));
        const BatchFile& file = batch->files()[0];
        QCOMPARE(file.state, state);
        QCOMPARE(file.path, name);
        const auto seen = server_->scriptedRequests(name);
        QCOMPARE(seen.size(), requests);
        QCOMPARE(seen[0].conditional, oldFile);
        if (QTest::currentDataTag() == QLatin1String("503 with Retry-After"))
            QVERIFY(seen[1].atMs - seen[0].atMs >= 900); // waited the server's second
        if (state == BatchFile::State::Saved) {
            QCOMPARE(readFile(target), download_test::scriptedBody(name));
            QCOMPARE(inodeOf(target).modifiedNs, download_test::kScriptedLastModified * 1000000000);
        } else if (oldFile) {
            QCOMPARE(readFile(target), kOldContents);
            QCOMPARE(inodeOf(target), before); // not even its time was touched
        }
        if (state == BatchFile::State::Failed)
            QVERIFY2(file.result.cause.contains(cause), qPrintable(file.result.cause));
        QVERIFY(noTemporaryFiles(top_->path()));
        const bool onDisk =
            state == BatchFile::State::Saved || state == BatchFile::State::Unchanged;
        QCOMPARE(QFile::exists(folder() + "/SHA256SUMS"), onDisk);
        if (onDisk)
            QVERIFY(sumsCheck(folder()));
    }

    // Many files side by side: each ends as its own script says, duplicates are fetched once.
    void batchOfManyFilesEndsEachOnItsOwn() {
        QStringList names;
        for (int i = 0; i < 12; ++i) {
            names.append(unique(QStringLiteral("rooms/room%1.swf").arg(i)));
            server_->script(names.last(),
                            i % 4 == 3 ? QList{Step::NotFound} : QList{Step::Busy, Step::Whole});
        }
        names.append(names[0]);
        auto batch = makeBatch(names);

        QVERIFY(run(*batch));

        QCOMPARE(batch->files().size(), std::size_t(12));
        QCOMPARE(batch->count(BatchFile::State::Saved), 9);
        QCOMPARE(batch->count(BatchFile::State::Failed), 3);
        QCOMPARE(server_->scriptedRequests(names[0]).size(), 2);
        // The bodies of the saved files, and those of the error pages besides.
        QVERIFY(batch->bytesReceived() >= 9 * download_test::scriptedBody(names[0]).size());
        QVERIFY(sumsCheck(folder()));
        QVERIFY(noTemporaryFiles(top_->path()));
    }

    // A busy answer pauses every request to its host: those in flight end, then nothing is
    // sent until the pause is over (the server's Retry-After, or the gate's own pause).
    void aBusyAnswerPausesTheWholeHost_data() {
        QTest::addColumn<Step>("busy");
        QTest::addColumn<int>("pauseMs");
        QTest::newRow("without Retry-After") << Step::Busy << 1500;
        QTest::newRow("Retry-After 1") << Step::BusyRetryAfter << 1000;
    }
    void aBusyAnswerPausesTheWholeHost() {
        QFETCH(Step, busy);
        QFETCH(int, pauseMs);
        net::GatePolicy gate;
        gate.busyPause = 1500ms;
        net::setGatePolicy(gate);
        QStringList names;
        for (int i = 0; i < 8; ++i) {
            names.append(unique(QStringLiteral("rooms/room%1.swf").arg(i)));
            server_->script(names.last(), i == 0 ? QList{busy, Step::Whole} : QList{Step::Whole});
        }
        auto batch = makeBatch(names);
        QVERIFY(run(*batch));
        QCOMPARE(batch->count(BatchFile::State::Saved), 8);
        const auto busyAnswer = server_->scriptedRequests(names[0]).first();
        for (const auto& request : server_->scriptedRequests()) {
            if (!request.name.startsWith(QStringLiteral("r%1/").arg(scriptRound_)))
                continue;
            const qint64 after = request.atMs - busyAnswer.atMs;
            // In flight beside it (sent within a moment), or after the pause.
            QVERIFY2(after < 150 || after >= pauseMs - 50,
                     qPrintable(QStringLiteral("%1 at +%2 ms").arg(request.name).arg(after)));
        }
        QVERIFY(server_->scriptedRequests(names[7]).first().atMs - busyAnswer.atMs >= pauseMs - 50);
    }

    void secondRunAsksOnlyWhetherFilesChanged() {
        QStringList names;
        for (int i = 0; i < 6; ++i) {
            names.append(unique(QStringLiteral("books/book%1.swf").arg(i)));
            server_->script(names.last(), {Step::Whole});
        }
        auto first = makeBatch(names);
        QVERIFY(run(*first));
        QCOMPARE(first->count(BatchFile::State::Saved), 6);
        QList<Inode> before;
        for (const QString& name : names)
            before.append(inodeOf(folder() + "/" + name));
        const Inode sumsBefore = inodeOf(folder() + "/SHA256SUMS");
        const QByteArray sums = readFile(folder() + "/SHA256SUMS");
        const auto requestsBefore = server_->scriptedRequests().size();

        auto second = makeBatch(names);
        QVERIFY(run(*second));

        QCOMPARE(second->count(BatchFile::State::Unchanged), 6);
        const auto requests = server_->scriptedRequests().mid(requestsBefore);
        QCOMPARE(requests.size(), 6);
        for (const auto& request : requests)
            QVERIFY2(request.conditional, qPrintable(request.name));
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(inodeOf(folder() + "/" + names[i]), before[i]);
        QCOMPARE(readFile(folder() + "/SHA256SUMS"), sums);
        QVERIFY(inodeOf(folder() + "/SHA256SUMS") != sumsBefore); // written again, atomically
        QVERIFY(sumsCheck(folder()));
    }

    void checksumsKeepOtherLines() {
        const QByteArray other = QByteArray(64, 'a') + "  other/kept.swf\n";
        QVERIFY(writeFile(folder() + "/SHA256SUMS", other));
        const QString name = unique("a.swf");
        server_->script(name, {Step::Whole});
        auto batch = makeBatch({name});
        QVERIFY(run(*batch));
        const QByteArray sums = readFile(folder() + "/SHA256SUMS");
        QVERIFY(sums.startsWith(other));
        QCOMPARE(sums.count('\n'), 2);
        QVERIFY(sums.contains("  " + name.toUtf8() + "\n"));
    }

    void cancelKeepsFinishedFilesAndNothingPartial() {
        QStringList names;
        for (int i = 0; i < 3; ++i) {
            names.append(unique(QStringLiteral("done%1.swf").arg(i)));
            server_->script(names.last(), {Step::Whole});
        }
        const QString stalled = unique("global/stalled.swf");
        server_->script(stalled, {Step::Stall});
        names.append(stalled);
        const QString later = unique("later.swf");
        server_->script(later, {Step::Whole});
        const QString old = folder() + "/" + stalled;
        QVERIFY(writeFile(old, kOldContents));
        setModified(old, 1000);
        auto batch = makeBatch(names, {5s, 30s});
        download::BatchSave& b = *batch;
        b.start();
        QTRY_VERIFY_WITH_TIMEOUT(b.finishedCount() == 3 && b.inFlight() == QStringList{stalled} &&
                                     b.bytesReceived() > 3 * 20000,
                                 kLongWaitMs);

        b.cancel();

        QVERIFY(b.isFinished());
        QVERIFY(b.wasCancelled());
        QCOMPARE(b.count(BatchFile::State::Saved), 3);
        QCOMPARE(b.count(BatchFile::State::Cancelled), 1);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(readFile(folder() + "/" + names[i]), download_test::scriptedBody(names[i]));
        QCOMPARE(readFile(old), kOldContents);
        QVERIFY(noTemporaryFiles(top_->path()));
        QVERIFY(sumsCheck(folder()));
        Q_UNUSED(later);
    }

    // A file size limit makes writes fail for root too, as a full disk would.
    void fullDiskFailsOnlyTheFileThatDoesNotFit() {
        const QString small = unique("small.swf");
        const QString large = unique("large/large.swf");
        server_->script(small, {Step::Whole});
        server_->script(large, {Step::Whole});
        QVERIFY(writeFile(folder() + "/" + large, kOldContents));
        setModified(folder() + "/" + large, 1000); // older than the server's
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        limited.rlim_cur = 64 * 1024; // room for the small file, not for the large one
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        auto batch = makeBatch({large, small});

        const bool ran = run(*batch);

        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, savedSignal);
        QVERIFY(ran);
        QCOMPARE(batch->files()[0].state, BatchFile::State::Failed);
        QCOMPARE(batch->files()[0].result.code, download::kWriteFailed);
        QVERIFY2(batch->files()[0].result.cause.contains("large.swf"),
                 qPrintable(batch->files()[0].result.cause));
        QCOMPARE(readFile(folder() + "/" + large), kOldContents);
        QCOMPARE(batch->files()[1].state, BatchFile::State::Saved);
        QCOMPARE(readFile(folder() + "/" + small), download_test::scriptedBody(small));
        QVERIFY(noTemporaryFiles(top_->path()));
    }

    void unwritablePlacesFailOnlyTheirFile_data() {
        QTest::addColumn<QString>("blocker"); // made before the batch
        QTest::addColumn<QString>("cause");
        QTest::newRow("a folder in the way is a regular file") << "file:x"
                                                               << "folder";
        QTest::newRow("the target is a folder") << "dir:x/y.swf"
                                                << "y.swf";
        QTest::newRow("a folder on the way is a link") << "link:x"
                                                       << "folder";
    }
    void unwritablePlacesFailOnlyTheirFile() {
        QFETCH(QString, blocker);
        QFETCH(QString, cause);
        const QString kind = blocker.section(':', 0, 0);
        const QString where = folder() + "/" + unique(blocker.section(':', 1));
        QTemporaryDir elsewhere;
        if (kind == "file")
            QVERIFY(writeFile(where, kOldContents));
        else if (kind == "dir")
            QVERIFY(QDir().mkpath(where));
        else {
            QVERIFY(QDir().mkpath(QFileInfo(where).absolutePath()));
            QVERIFY(QFile::link(elsewhere.path(), where));
        }
        const QString blocked = unique("x/y.swf");
        const QString fine = unique("fine.swf");
        server_->script(blocked, {Step::Whole});
        server_->script(fine, {Step::Whole});
        auto batch = makeBatch({blocked, fine});

        QVERIFY(run(*batch));

        QCOMPARE(batch->files()[0].state, BatchFile::State::Failed);
        QVERIFY2(batch->files()[0].result.cause.contains(cause),
                 qPrintable(batch->files()[0].result.cause));
        QCOMPARE(batch->files()[1].state, BatchFile::State::Saved);
        QVERIFY(QDir(elsewhere.path()).isEmpty());
        QVERIFY(noTemporaryFiles(top_->path()));
    }

    void addressesOutsideTheRootWriteNothing() {
        const QString fine = unique("fine.swf");
        server_->script(fine, {Step::Whole});
        const QStringList addresses = {root() + "/../../x",
                                       root() + "//etc/x",
                                       root() + "/a\\b",
                                       root() + "/news//x.swf",
                                       server_->url("/elsewhere/x.swf"),
                                       root() + "/" + fine};
        download::BatchSave::Options options;
        options.mediaRoot = root();
        options.folder = folder();
        options.retry = kQuickRetries;
        download::BatchSave batch(options, addresses);
        const auto requestsBefore = server_->scriptedRequests().size();

        QVERIFY(run(batch));

        QCOMPARE(batch.count(BatchFile::State::Failed), 5);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(batch.files()[i].path, QString());
        QCOMPARE(server_->scriptedRequests().size(), requestsBefore + 1); // only the fine one
        QCOMPARE(
            QDir(top_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"program"});
        QCOMPARE(allFiles(folder()), (QStringList{"SHA256SUMS", fine}));
    }
};

QTEST_GUILESS_MAIN(TestBatchSave)
#include "tst_batch_save.moc"
