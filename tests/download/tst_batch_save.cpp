// Save All's engine against a loopback server that misbehaves per file.

#include "collection/server_index.h"
#include "download/batch_save.h"
#include "download/checksums.h"
#include "net/host_gate.h"
#include "test_server.h"

#include "test_files.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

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

// Bound for waits that normally end far sooner. Only a failing test reaches it: run() then returns
// false and its QVERIFY reports that, where an unbounded wait would hang the suite.
constexpr int kLongWaitMs = 60000;
// A movie of 29 bytes, as its header states.
const QByteArray kOldContents("FWS\x0a\x1d\x00\x00\x00the file saved before", 29);

// Retries without the seconds of the real back-off.
const download::RetryPolicy kQuickRetries{3, 10ms, 10ms, 30s, 30s};

// Sets access and modification time alike, to a whole second with zero nanoseconds, so that
// modifiedNs can be compared exactly. A link is followed and the file behind it dated. A QCOMPARE
// that fails in here marks the test as failed but returns from this helper only; the caller runs
// on.
void setModified(const QString& path, qint64 seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Goes by the suffix alone, so a .part file counts whoever made it. An empty folder passes.
bool noTemporaryFiles(const QString& folder) {
    const QStringList files = allFiles(folder);
    return std::none_of(files.begin(), files.end(),
                        [](const QString& file) { return file.endsWith(QLatin1String(".part")); });
}

// Tells whether a file was touched at all. A file replaced by renaming another over it shows a
// different inode number, and one rewritten in place shows a different time. Equal values
// therefore mean more than equal bytes: neither happened.
struct Inode {
    ino_t inode;
    qint64 modifiedNs;
    bool operator==(const Inode&) const = default;
};

// Follows links, so for a link it describes the file behind it.
Inode inodeOf(const QString& path) {
    // Zeroed because the result of stat is not checked: a path that does not exist gives {0, 0}.
    // outcomePerFile relies on this when it asks about a target that has not been written yet.
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    // The cast comes before the multiplication to keep the product in 64 bits. 1577880000 s
    // becomes 1577880000000000000 ns, well below the limit of about 9.2e18, and the year 2100 used
    // in faultFront still fits.
    return {info.st_ino, qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

} // namespace

// Data rows travel from addColumn to QFETCH through Qt's meta-type system, which has to know both
// enums. The macro must stand at global scope, before the first use of the types.
Q_DECLARE_METATYPE(BatchFile::State)
Q_DECLARE_METATYPE(download_test::Step)

class TestBatchSave : public QObject {
    Q_OBJECT

    std::unique_ptr<download_test::TestServer> server_;
    // Replaced by init() for each test and data row, which deletes the previous folder. The batch
    // saves into "program" below it, not into it, so a file that escapes the batch's folder still
    // lands where noTemporaryFiles(top_->path()) and the directory listing can find it.
    std::unique_ptr<QTemporaryDir> top_;
    // Raised by init() before each test or data row and built into the paths by unique().
    int scriptRound_ = 0;

    // The address that stands for the media root. What follows it in an address is both the NAME
    // the server looks up in its scripts and, once unescaped, the file's path below folder().
    QString root() const { return server_->url(QStringLiteral("/s")); }
    QString folder() const { return top_->filePath(QStringLiteral("program")); }
    // A name of its own for each test, so the server's script and log stay apart.
    QString unique(const QString& name) {
        // In round 7, "play/v2/town.swf" becomes "r7/play/v2/town.swf". The name goes in last on
        // purpose: names such as "Current%20Issue.swf" contain what arg() reads as a place marker,
        // and a further arg() after it could replace part of the name.
        return QStringLiteral("r%1/%2").arg(scriptRound_).arg(name);
    }

    // The settings that most tests share: the loopback root, the round's own folder and retries
    // after 10 ms. A test that needs another budget, concurrency or digest changes the returned
    // copy before it makes the batch.
    download::BatchSave::Options batchOptions(net::Timeouts timeouts = {5s, 1s}) const {
        download::BatchSave::Options options;
        options.mediaRoot = root();
        options.folder = folder();
        options.timeouts = timeouts;
        options.retry = kQuickRetries;
        return options;
    }

    // Returns a batch that has not started. Its files() follow the order of the names, with
    // duplicates merged, and the tests index it on that basis.
    std::unique_ptr<download::BatchSave> makeBatch(const QStringList& names,
                                                   const download::BatchSave::Options& options) {
        QStringList addresses;
        for (const QString& name : names) {
            // Names are joined as they are, without escaping, so a test can hand over "%20" or
            // "%25" exactly as an address would spell it.
            addresses.append(root() + QLatin1Char('/') + name);
        }
        return std::make_unique<download::BatchSave>(options, addresses);
    }
    std::unique_ptr<download::BatchSave> makeBatch(const QStringList& names,
                                                   net::Timeouts timeouts = {5s, 1s}) {
        return makeBatch(names, batchOptions(timeouts));
    }

    // Starts the batch and runs the event loop until it ends; false means that it did not end
    // within kLongWaitMs.
    static bool run(download::BatchSave& batch) {
        // The spy must exist before start(), or a signal sent early would be missed.
        QSignalSpy finished(&batch, &download::BatchSave::finished);
        batch.start();
        // isFinished() is asked first because a batch with nothing to fetch, such as one with only
        // a reserved name, may end inside start(). The spy's wait() counts only signals that
        // arrive during the wait, so it would then sit out the full minute and report failure.
        return batch.isFinished() || finished.wait(kLongWaitMs);
    }

private slots:
    // One server serves the whole run. Its log therefore still holds the requests of earlier
    // tests, which is why tests that read the complete log either note its size first or skip
    // names that are not theirs.
    void initTestCase() {
        download_test::clearProxyVariables();
        server_ = std::make_unique<download_test::TestServer>();
    }
    void cleanupTestCase() { server_.reset(); }
    // The gate belongs to the process and all tests talk to the same host. Without the reset, a
    // pause or shut-out that one test provoked would hold back the requests of the next. Qt calls
    // this after each data row, also when the row failed.
    void cleanup() {
        net::setGatePolicy({});
        net::HostGate::instance().reset();
    }
    void init() {
        // A busy answer pauses its host; a short pause keeps the suite quick.
        net::GatePolicy gate;
        // These pauses apply to each test unless it sets its own policy, as
        // aBusyAnswerPausesTheWholeHost does. They must be in force before a batch sends its first
        // request.
        gate.busyPause = 200ms;
        gate.refusedPause = 200ms;
        gate.shortestWindow = 200ms;
        net::setGatePolicy(gate);
        // Has to change before any name is made: the same test's next data row uses the same file
        // names, and only the round keeps its script and its request count apart from the previous
        // row's.
        ++scriptRound_;
        top_ = std::make_unique<QTemporaryDir>();
        // A QVERIFY that fails in init() makes Qt skip the test function, so no test runs without
        // its folder.
        QVERIFY(top_->isValid());
        QVERIFY(QDir().mkpath(folder()));
    }

    // Each row gives the server's steps, the last of which repeats, and what must come of them.
    // The request counts follow from kQuickRetries: three retries after the first try make four
    // requests at most, as long as no try asks again for the rest of a broken body.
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
        // A single step repeats without end, so the count shows where the batch gives up: the
        // first request and three retries make 4.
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
        // Each try asks once more for the rest, which breaks off at once.
        QTest::newRow("body shorter than its Content-Length")
            << QList{Step::Short} << true << S::Failed << 8 << "broke off";
        // The server would send the whole body here, but the old file carries the server's own
        // date, so the conditional request is answered with 304 and one request is enough.
        QTest::newRow("not modified") << QList{Step::Whole} << true << S::Unchanged << 1 << "";
        // A 429 is about the client's pace: the file waits with its host, and neither its
        // retries (3) nor their budget are spent on it.
        QTest::newRow("429 four times, then whole")
            << QList{Step::TooMany, Step::TooMany, Step::TooMany, Step::TooMany, Step::Whole}
            << true << S::Saved << 5 << "";
        QTest::newRow("429 without Retry-After, then whole")
            << QList{Step::TooManyNoWait, Step::Whole} << false << S::Saved << 2 << "";
        // The rest of a cut body is asked for after the pause that met its range request.
        QTest::newRow("cut, a 429 to the rest, then the rest")
            << QList{Step::CutTagged, Step::TooMany, Step::WholeTagged} << false << S::Saved << 3
            << "";
    }
    // Runs one file through its script and then compares three accounts of it: what the batch
    // reports, which requests the server logged, and what lies on disk. The further checks apply
    // only to the rows whose steps or tag call for them.
    void outcomePerFile() {
        QFETCH(QList<Step>, steps);
        QFETCH(bool, oldFile);
        QFETCH(BatchFile::State, state);
        QFETCH(int, requests);
        QFETCH(QString, cause);
        // The folders in the name do not exist beforehand in rows without an old file, so the
        // batch has to make them.
        const QString name = unique("play/v2/town.swf");
        const QString target = folder() + "/" + name;
        server_->script(name, steps);
        if (oldFile) {
            QVERIFY(writeFile(target, kOldContents));
            // The "not modified" row's file is as new as the server's; the others' older.
            const bool current = state == BatchFile::State::Unchanged;
            // An hour older, 1577876400 against the server's 1577880000, makes the conditional
            // request fetch the body; the same second makes it answer 304. This has to come after
            // writeFile, since writing sets the time anew.
            setModified(target, download_test::kScriptedLastModified - (current ? 0 : 3600));
        }
        // Rows without an old file get zeros here and never compare them.
        const Inode before = inodeOf(target);
        auto batch = makeBatch({name});

        QVERIFY(run(*batch));

        QCOMPARE(batch->files().size(), std::size_t(1));
        const BatchFile& file = batch->files()[0];
        // Prints the batch's own explanation when the state is wrong, which tells more than the
        // two enum values would.
        QVERIFY2(file.state == state, qPrintable(file.result.cause));
        QCOMPARE(file.path, name);
        const auto seen = server_->scriptedRequests(name);
        QCOMPARE(seen.size(), requests);
        // The first request asks If-Modified-Since exactly when there is a file to ask about.
        QCOMPARE(seen[0].conditional, oldFile);
        if (QTest::currentDataTag() == QLatin1String("503 with Retry-After")) {
            // The back-off of 10 ms alone would put the second request far earlier. The 100 ms of
            // slack below the server's full second allow for the request times being taken at
            // arrival.
            QVERIFY(seen[1].atMs - seen[0].atMs >= 900); // waited the server's second
        }
        if (steps.contains(Step::TooMany) || steps.contains(Step::TooManyNoWait)) {
            // Being told to slow down is not a failed try. Five requests in the longest of these
            // rows still count as one attempt, although kQuickRetries allows only three retries.
            QCOMPARE(file.attempts, 1); // all of it one try
        }
        if (steps.contains(Step::CutTagged)) {
            // With kCutPiece at 6000 this is "bytes=6000-". The request answered with 429 and the
            // one after it must name the same offset: the refusal neither loses the 6000 bytes
            // already received nor adds to them.
            const QString rest = QStringLiteral("bytes=%1-").arg(download_test::kCutPiece);
            QCOMPARE(seen[1].range, rest);
            QCOMPARE(seen[2].range, rest);
            QVERIFY(seen[2].atMs - seen[1].atMs >= 900); // after the server's second
        }
        if (QTest::currentDataTag() == QLatin1String("broken off mid-body, then whole")) {
            // Asked for from where it broke, at once (the same try).
            const qsizetype half = download_test::scriptedBody(name).size() / 2;
            // The offset equals the bytes that had arrived before the connection closed. The next
            // step answers that range with the rest, and the comparison with the whole body below
            // shows that the two parts were joined without a gap or an overlap.
            QCOMPARE(seen[1].range, QStringLiteral("bytes=%1-").arg(half));
            QCOMPARE(file.attempts, 1);
        }
        if (state == BatchFile::State::Saved) {
            QCOMPARE(readFile(target), download_test::scriptedBody(name));
            if (!steps.contains(Step::WholeTagged)) { // the tagged answers carry no date
                // The saved file carries the server's date, to the second and with no fraction.
                // Later runs depend on it, because this date is what they send as
                // If-Modified-Since.
                QCOMPARE(inodeOf(target).modifiedNs,
                         download_test::kScriptedLastModified * 1000000000);
            }
        } else if (oldFile) {
            // Covers failures as well as the unchanged row: the old bytes stay, and so do the
            // inode and the time, so the file was not rewritten with equal contents either.
            QCOMPARE(readFile(target), kOldContents);
            QCOMPARE(inodeOf(target), before); // not even its time was touched
        }
        if (state == BatchFile::State::Failed) {
            QVERIFY2(file.result.cause.contains(cause), qPrintable(file.result.cause));
        }
        QVERIFY(noTemporaryFiles(top_->path()));
        const bool onDisk =
            state == BatchFile::State::Saved || state == BatchFile::State::Unchanged;
        // A failed file adds no line, not even when an old copy of it remains on disk. With one
        // file in the batch that means there is no checksum file at all.
        QCOMPARE(QFile::exists(folder() + "/SHA256SUMS"), onDisk);
        if (onDisk) {
            QVERIFY(testfiles::checksumsHold(folder()));
        }
    }

    // A server that answers wrongly per file: what is on disk afterwards, and what the batch
    // says of it.
    void faultFront_data() {
        // The file's name also selects its body: "movie" or ".swf" makes a movie, "cws" and "zws"
        // a packed one, and "short" one whose header claims 10000 bytes more than it holds.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QList<Step>>("steps");
        // What is there before: "none", "old" (older than the server's), "link" (to a file
        // outside, dated as the server's), "future" (a file dated 2100).
        QTest::addColumn<QString>("before");
        QTest::addColumn<BatchFile::State>("state");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("bytes"); // "body", "old", "none"
        // True where the batch keeps a movie that ends before its header says it should. Such a
        // file is saved but marked, since asking again brought nothing more.
        QTest::addColumn<bool>("shorter");  // saved shorter than its header states
        QTest::addColumn<QString>("cause");
        using S = BatchFile::State;
        const QString notAsked = "The server answered 304 Not Modified to a request that was not "
                                 "conditional.";
        QTest::newRow("304 to a request that asked nothing, file gone")
            << "town.swf" << QList{Step::NotModified} << "none" << S::Failed << 1 << "none" << false
            << notAsked;
        // The link's file has the server's date, so asking about it would make the 304 look valid.
        // The batch must not ask, and then a 304 is an answer to nothing and the file fails.
        QTest::newRow("304 about a link") << "town.swf" << QList{Step::NotModified} << "link"
                                          << S::Failed << 1 << "none" << false << notAsked;
        QTest::newRow("204 keeps the old file")
            << "town.swf" << QList{Step::NoContent} << "old" << S::Failed << 1 << "old" << false
            << "The server answered 204 No Content instead of the file.";
        QTest::newRow("205 makes no file")
            << "town.swf" << QList{Step::ResetContent} << "none" << S::Failed << 1 << "none"
            << false << "The server answered 205 Reset Content instead of the file.";
        // What is saved, hashed and compared is the decoded body, while the Content-Length of this
        // answer counts the coded bytes. The two lengths must not be held against each other.
        QTest::newRow("gzip body is decoded")
            << "town.swf" << QList{Step::Gzip} << "old" << S::Saved << 1 << "body" << false << "";
        QTest::newRow("deflate body is decoded") << "movie.swf" << QList{Step::Deflate} << "none"
                                                 << S::Saved << 1 << "body" << false << "";
        QTest::newRow("unknown coding keeps the old file")
            << "town.swf" << QList{Step::UnknownCoding} << "old" << S::Failed << 1 << "old" << false
            << "The server sent the file in an encoding this program cannot read "
               "(x-squeezed).";
        // Without a Content-Length the closing of the connection is the regular end of the body,
        // so the transfer itself looks complete. Only the length in the movie's header reveals
        // that half is missing. The second answer ignores the requested range and sends
        // everything, which must replace the first half and not be added to it.
        QTest::newRow("movie cut without a length, then whole")
            << "movie.swf" << QList{Step::CutNoLength, Step::WholeNoLength} << "old" << S::Saved
            << 2 << "body" << false << "";
        // The header of a packed movie states its unpacked length. Comparing that with the bytes
        // received would make even a complete file look short, so the cut can only be found by
        // unpacking.
        QTest::newRow("zlib-packed movie cut, then whole")
            << "cws-movie.swf" << QList{Step::CutNoLength, Step::WholeNoLength} << "none"
            << S::Saved << 2 << "body" << false << "";
        QTest::newRow("LZMA-packed movie cut, then whole")
            << "zws-movie.swf" << QList{Step::CutNoLength, Step::WholeNoLength} << "none"
            << S::Saved << 2 << "body" << false << "";
        // Here the second answer honours the range, so the saved file consists of the first half
        // from one answer and the rest from another.
        QTest::newRow("movie cut without a length, then the rest")
            << "movie.swf" << QList{Step::CutNoLength, Step::Whole} << "old" << S::Saved << 2
            << "body" << false << "";
        // The first answer already holds all there is, though the header promises 10000 bytes
        // more. The second request asks from the end of the body, where the server has nothing
        // left, and the batch then accepts the file as it is.
        QTest::newRow("short movie: no bytes after its end")
            << "short-movie.swf" << QList{Step::WholeNoLength, Step::Whole} << "none" << S::Saved
            << 2 << "body" << true << "";
        // The chunked body ends with its proper closing chunk, so HTTP reports no error at all;
        // again the movie's header is the only sign that something is missing.
        QTest::newRow("movie in chunks ended early, then whole")
            << "movie.swf" << QList{Step::HalfChunked, Step::Whole} << "old" << S::Saved << 2
            << "body" << false << "";
        // The server ignores the range and sends the same bytes once more. Two equal answers
        // settle that the file itself is short and the connection was not at fault, so it is saved
        // after 2 requests instead of using up the retries.
        QTest::newRow("movie shorter than its header, the same twice")
            << "short-movie.swf" << QList{Step::WholeNoLength} << "none" << S::Saved << 2 << "body"
            << true << "";
        QTest::newRow("movie shorter than its header, with its length announced")
            << "short-movie.swf" << QList{Step::Whole} << "none" << S::Saved << 2 << "body" << true
            << "";
        // Builds the sentence that the batch must give word for word, because faultFront compares
        // causes for equality.
        const auto sent = [](const char* what) {
            return QStringLiteral("The server sent %1 instead of a movie.").arg(what);
        };
        QTest::newRow("HTML page with 200 keeps the old file")
            << "town.swf" << QList{Step::HtmlPage} << "old" << S::Failed << 1 << "old" << false
            << sent("an HTML page");
        QTest::newRow("empty answer makes no file")
            << "town.swf" << QList{Step::EmptyBody} << "none" << S::Failed << 1 << "none" << false
            << sent("an empty answer");
        QTest::newRow("PNG image keeps the old file")
            << "town.swf" << QList{Step::PngImage} << "old" << S::Failed << 1 << "old" << false
            << sent("a PNG image");
        // The name yields a body that is no movie. It is turned down for its content after one
        // request: the cut is not noticed and would not matter, as the rest could not make a movie
        // of it.
        QTest::newRow("no movie, cut without a length, makes no file")
            << "town.txt" << QList{Step::CutNoLength} << "none" << S::Failed << 1 << "none" << false
            << sent("something that is not a movie (application/x-shockwave-flash)");
        // The link is to be replaced by a regular file. Writing through it would change a file
        // outside the batch's folder, and asking about it would use the date of that outside file.
        QTest::newRow("link out of the folder is replaced, not asked about")
            << "book.swf" << QList{Step::Whole} << "link" << S::Saved << 1 << "body" << false << "";
        QTest::newRow("Last-Modified in the future is not the file's date")
            << "town.swf" << QList{Step::FutureDate} << "none" << S::Saved << 1 << "body" << false
            << "";
        QTest::newRow("file dated in the future is asked for whole")
            << "town.swf" << QList{Step::Whole} << "future" << S::Saved << 1 << "body" << false
            << "";
    }
    // Sets up what is on disk, runs one file through its script, and checks the result down to the
    // exact cause and the exact bytes of SHA256SUMS. Where outcomePerFile asks whether a transfer
    // recovers, this asks whether an answer that looks successful is really the file.
    void faultFront() {
        QFETCH(QString, file);
        QFETCH(QList<Step>, steps);
        QFETCH(QString, before);
        QFETCH(BatchFile::State, state);
        QFETCH(int, requests);
        QFETCH(QString, bytes);
        QFETCH(bool, shorter);
        QFETCH(QString, cause);
        const QString name = unique("rooms/" + file);
        const QString target = folder() + "/" + name;
        server_->script(name, steps);
        // A folder apart from top_, so the link leads out of everything the batch may write to. It
        // is removed when the test returns.
        QTemporaryDir elsewhere;
        const QString outside = elsewhere.filePath("outside.swf");
        if (before == "old" || before == "future") {
            QVERIFY(writeFile(target, kOldContents));
            // 1577876400 is an hour before the server's date. A date in 2100 would get 304 for any
            // version of the file, so such a copy must be asked for whole.
            setModified(target, before == "old" ? download_test::kScriptedLastModified - 3600
                                                : 4102444800); // 2100-01-01
        } else if (before == "link") {
            QVERIFY(writeFile(outside, kOldContents));
            // Dates the outside file like the server's, so a batch that wrongly asked about the
            // link would get a 304 and leave the link in place.
            setModified(outside, download_test::kScriptedLastModified);
            // QFile::link makes no folders on the way, so the target's folder has to exist first.
            QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
            QVERIFY(QFile::link(outside, target));
        }
        // Taken in whole seconds, like the file's time further down. A start at 100.9 counts as
        // 100 and a file written at 100.95 as 100 too, so rounding cannot make the file look older
        // than the start.
        const qint64 startedAt = QDateTime::currentSecsSinceEpoch();
        auto batch = makeBatch({name});

        QVERIFY(run(*batch));

        const BatchFile& result = batch->files()[0];
        QVERIFY2(result.state == state, qPrintable(result.result.cause));
        QCOMPARE(result.shorterThanHeader, shorter);
        if (state == BatchFile::State::Failed) {
            QCOMPARE(result.result.cause, cause);
        }
        const auto seen = server_->scriptedRequests(name);
        QCOMPARE(seen.size(), requests);
        // Only the ordinary older file may be asked about. For a missing file, a link or a future
        // date, a 304 would leave the batch without a usable file.
        QCOMPARE(seen[0].conditional, before == "old"); // never about a link or the future
        const QByteArray body = download_test::scriptedBody(name);
        // A movie cut short is asked for again from where it broke, if its answer had a date.
        if (requests == 2 && file.contains("movie") && state == BatchFile::State::Saved) {
            // After a first answer that held the whole body the batch asks from its end, where
            // only the header's claim suggests more. After a cut answer it asks from the middle.
            // For a body of 20000 bytes that would be "bytes=20000-" or "bytes=10000-".
            QCOMPARE(seen[1].range,
                     QStringLiteral("bytes=%1-")
                         .arg(steps[0] == Step::WholeNoLength || steps[0] == Step::Whole
                                  ? body.size()
                                  : body.size() / 2));
        }
        if (bytes == "none") {
            // In the row with the link, the link itself may stay after the failure. What must not
            // appear is a regular file in its place.
            QVERIFY(!QFileInfo::exists(target) || QFileInfo(target).isSymLink());
        } else {
            // readFile would follow a link and could find the right bytes in the outside file, so
            // the link has to be ruled out separately.
            QVERIFY(!QFileInfo(target).isSymLink());
            const QByteArray expected = bytes == "body" ? body : kOldContents;
            QCOMPARE(readFile(target), expected);
        }
        if (state == BatchFile::State::Saved) {
            const qint64 modified = inodeOf(target).modifiedNs / 1000000000;
            if (steps == QList{Step::FutureDate}) {
                // A Last-Modified in 2100 is dropped and the file keeps the time of its writing.
                // If it were dated 2100, the next run could not ask about it, as the "future" row
                // shows.
                QVERIFY2(modified >= startedAt && modified <= QDateTime::currentSecsSinceEpoch(),
                         qPrintable(QString::number(modified)));
            } else {
                QCOMPARE(modified, download_test::kScriptedLastModified);
            }
        }
        if (before == "link") {
            // Bytes and date of the outside file are as before: the batch replaced the link and
            // did not write through it.
            QCOMPARE(readFile(outside), kOldContents);
            QCOMPARE(inodeOf(outside).modifiedNs,
                     download_test::kScriptedLastModified * 1000000000);
        }
        QVERIFY(noTemporaryFiles(top_->path()));
        const bool onDisk = state == BatchFile::State::Saved;
        QCOMPARE(QFile::exists(folder() + "/SHA256SUMS"), onDisk);
        if (onDisk) {
            // Compares the entire checksum file: 64 hex digits, two spaces, the path below the
            // folder, a line end, and no further line.
            QCOMPARE(readFile(folder() + "/SHA256SUMS"),
                     QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() + "  " +
                         name.toUtf8() + "\n");
            QVERIFY(testfiles::checksumsHold(folder()));
        }
    }

    // The archive's record of a capture against what it sends: a body that differs is asked for
    // once more, then not kept; a coded body is not held to it.
    void archiveDigest_data() {
        // The digest is what an archive recorded for the capture, the steps are what it sends now.
        // Two requests in a row mean that the batch asked once more, either after a mismatch or
        // for the rest of a cut body.
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QString>("digest"); // "body", or "other" for another body's
        QTest::addColumn<BatchFile::State>("state");
        QTest::addColumn<int>("requests");
        using S = BatchFile::State;
        QTest::newRow("matches") << QList{Step::Whole} << "body" << S::Saved << 1;
        QTest::newRow("differs once")
            << QList{Step::Changed, Step::Whole} << "body" << S::Saved << 2;
        QTest::newRow("differs twice") << QList{Step::Changed} << "body" << S::Failed << 2;
        // The digest covers the joined file. Neither the first 6000 bytes nor the rest would match
        // it alone, so it can only be checked at the end.
        QTest::newRow("cut, then the rest matches")
            << QList{Step::CutTagged, Step::WholeTagged} << "body" << S::Saved << 2;
        // The recorded digest belongs to another body, yet the file is saved after one request,
        // which proves that the check was left out and did not merely happen to pass.
        QTest::newRow("gzip-coded: not checked") << QList{Step::Gzip} << "other" << S::Saved << 1;
    }
    // An older copy lies on disk from the start, so the failing row can show that a body with the
    // wrong digest never replaces it.
    void archiveDigest() {
        QFETCH(QList<Step>, steps);
        QFETCH(QString, digest);
        QFETCH(BatchFile::State, state);
        QFETCH(int, requests);
        const QString name = unique("rooms/town.swf");
        const QString target = folder() + "/" + name;
        QVERIFY(writeFile(target, kOldContents));
        setModified(target, download_test::kScriptedLastModified - 3600);
        server_->script(name, steps);
        download::BatchSave::Options options = batchOptions();
        const QByteArray body = download_test::scriptedBody(name);
        const QString recorded =
            collection::captureDigest(digest == "body" ? body : download_test::changedBody(name));
        // Digests are looked up by the full address, not by the path. Handing it over in lower
        // case shows that case does not matter, and the message below must nevertheless spell it
        // as captureDigest does.
        options.digests.insert(root() + "/" + name, recorded.toLower()); // any case
        auto batch = makeBatch({name}, options);

        QVERIFY(run(*batch));

        const BatchFile& file = batch->files()[0];
        QVERIFY2(file.state == state, qPrintable(file.result.cause));
        QCOMPARE(server_->scriptedRequests(name).size(), requests);
        if (state == BatchFile::State::Saved) {
            QCOMPARE(readFile(target), body);
            QVERIFY(testfiles::checksumsHold(folder()));
        } else {
            // The message names both digests, the one of the bytes received and the recorded one,
            // so a reader can tell a changed capture from a damaged record.
            QCOMPARE(
                file.result.cause,
                QStringLiteral("The archive's answer differs from its own record of the "
                               "capture (SHA-1 %1 where it records %2).")
                    .arg(collection::captureDigest(download_test::changedBody(name)), recorded));
            QCOMPARE(readFile(target), kOldContents); // untouched
            QVERIFY(!QFile::exists(folder() + "/SHA256SUMS"));
        }
        QVERIFY(noTemporaryFiles(top_->path()));
    }

    // A copy on disk is only "unchanged" when it still is what SHA256SUMS says; a damaged one
    // is fetched whole, and no line blesses bytes that were not checked.
    void damagedCopyIsFetchedAgain_data() {
        // The state before the run: a listed and sound copy, a listed copy with one bit changed,
        // and two copies that SHA256SUMS does not mention. All carry the server's date, so the
        // date alone would call each of them unchanged.
        QTest::addColumn<QString>("before"); // "intact", "damaged", "unlisted", "unlisted no movie"
        QTest::addColumn<BatchFile::State>("state");
        QTest::addColumn<bool>("conditional");
        QTest::addColumn<bool>("listed"); // afterwards
        using S = BatchFile::State;
        QTest::newRow("intact") << "intact" << S::Unchanged << true << true;
        QTest::newRow("damaged, its date kept") << "damaged" << S::Saved << false << true;
        QTest::newRow("unlisted movie") << "unlisted" << S::Unchanged << true << true;
        // The 304 keeps this file as it is, but nothing vouches for its contents: it has no
        // earlier line and is no movie. So it counts as unchanged and still gets no line.
        QTest::newRow("unlisted, no movie") << "unlisted no movie" << S::Unchanged << true << false;
    }
    void damagedCopyIsFetchedAgain() {
        QFETCH(QString, before);
        QFETCH(BatchFile::State, state);
        QFETCH(bool, conditional);
        QFETCH(bool, listed);
        const QString name = unique("rooms/town.swf");
        const QString target = folder() + "/" + name;
        const QByteArray body = download_test::scriptedBody(name);
        QByteArray onDisk = before == "unlisted no movie" ? QByteArray("not a movie") : body;
        QVERIFY(writeFile(target, onDisk));
        // The line holds the digest of the sound body, also in the "damaged" row, where the file
        // is altered only afterwards.
        if (!before.startsWith("unlisted")) {
            QVERIFY(writeFile(folder() + "/SHA256SUMS",
                              QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() +
                                  "  " + name.toUtf8() + "\n"));
        }
        if (before == "damaged") {
            // Changes one bit in the middle of the file and keeps its size. Together with the
            // restored date below, that leaves the digest as the only sign of the damage.
            onDisk[100] = char(onDisk[100] ^ 1);
            QVERIFY(writeFile(target, onDisk));
        }
        // Comes after the last write to the file, because each write sets the time to now.
        setModified(target, download_test::kScriptedLastModified);
        server_->script(name, {Step::Whole});
        auto batch = makeBatch({name});

        QVERIFY(run(*batch));

        const BatchFile& file = batch->files()[0];
        QVERIFY2(file.state == state, qPrintable(file.result.cause));
        QCOMPARE(file.damagedOnDisk, before == "damaged");
        // A damaged copy must be requested without If-Modified-Since: its date is still the
        // server's, so the answer would be 304 and the damage would stay.
        QCOMPARE(server_->scriptedRequests(name).at(0).conditional, conditional);
        QCOMPARE(readFile(target), before == "damaged" ? body : onDisk);
        const QByteArray sums = readFile(folder() + "/SHA256SUMS");
        QCOMPARE(sums.contains(name.toUtf8()), listed);
        // In the row that ends unlisted there is no line that could hold, so the check is waived
        // there.
        QVERIFY(testfiles::checksumsHold(folder()) || !listed);
    }

    // Names this program keeps for its own files are never saved over, nor fetched.
    void reservedNamesAreNotSaved_data() {
        // unique() puts each of these below a folder of the round, so the first row too asks for
        // the name in a subfolder. The name is reserved at any depth and in any case, not only
        // where the batch keeps its own checksum file.
        QTest::addColumn<QString>("path");
        QTest::newRow("checksum file's name") << "SHA256SUMS";
        QTest::newRow("checksum file in a folder, other case") << "play/sha256sums";
        QTest::newRow("a temporary file's name") << "play/.x.swf.abc123.part";
    }
    void reservedNamesAreNotSaved() {
        QFETCH(QString, path);
        // A sound checksum file with a real entry is there beforehand, so the test can see that a
        // batch in which nothing was saved leaves it byte for byte the same.
        QVERIFY(writeFile(folder() + "/other.swf", kOldContents));
        const QByteArray sums =
            QCryptographicHash::hash(kOldContents, QCryptographicHash::Sha256).toHex() +
            "  other.swf\n";
        QVERIFY(writeFile(folder() + "/SHA256SUMS", sums));
        const QString name = unique(path);
        server_->script(name, {Step::Whole});
        auto batch = makeBatch({name});

        QVERIFY(run(*batch));

        const BatchFile& file = batch->files()[0];
        QCOMPARE(file.state, BatchFile::State::Failed);
        // The refusal comes before any request: the file has a flag of its own, no path and no
        // entry in the server's log, although the server would have served it.
        QVERIFY(file.reservedName);
        QVERIFY(file.path.isEmpty());
        QVERIFY(server_->scriptedRequests(name).isEmpty());
        QCOMPARE(readFile(folder() + "/SHA256SUMS"), sums);
        QVERIFY(!QFile::exists(folder() + "/" + name));
    }

    // Bytes past a Content-Length wait on the kept connection: the next file asked on it gets
    // its own answer, on a new connection, and the message never blames the address.
    void bytesPastTheLengthDoNotSpoilTheNextFile() {
        // Two files go one after the other over the same connection, and the first answer is
        // followed by bytes that belong to no answer. The second file must not take those bytes
        // for its own reply.
        const QString first = unique("first.swf");
        const QString second = unique("second.swf");
        server_->script(first, {Step::Excess});
        server_->script(second, {Step::Whole});
        download::BatchSave::Options options = batchOptions();
        options.concurrency = 1; // one connection, kept from the first answer to the second
        auto batch = makeBatch({first, second}, options);

        QVERIFY(run(*batch));

        for (const QString& name : {first, second}) {
            QVERIFY2(batch->files()[name == first ? 0 : 1].result.cause.isEmpty(),
                     qPrintable(batch->files()[name == first ? 0 : 1].result.cause));
            // The first file ends at its Content-Length and does not contain the 1000 extra bytes.
            QCOMPARE(readFile(folder() + "/" + name), download_test::scriptedBody(name));
        }
        QCOMPARE(server_->scriptedRequests(first).size(), 1);
        QCOMPARE(server_->scriptedRequests(second).size(), 2); // on the kept connection, then anew
        QCOMPARE(batch->count(BatchFile::State::Saved), 2);
        QVERIFY(testfiles::checksumsHold(folder()));
    }

    // Retry-After is honoured every time, but all the waits of one file share one budget.
    void retryAfterWaitsShareOneBudget() {
        const QString name = unique("busy.swf");
        server_->script(name, {Step::BusyRetryAfter});
        download::BatchSave::Options options = batchOptions();
        // The last value is the budget for all waits of one file. Two waits of 1 s make 2 s and
        // fit into 2.5 s; a third would make 3 s. So the file fails after 3 requests, although the
        // three retries would have allowed a fourth.
        options.retry = {3, 10ms, 10ms, 30s, 2500ms};
        auto batch = makeBatch({name}, options);
        QList<download::WaitingFile> seenWaiting;
        QTimer watch;
        watch.setInterval(50);
        // Runs inside the event loop of run() and keeps the first list that is not empty. The
        // lambda holds references to batch and seenWaiting; both are declared before the timer and
        // so outlive it.
        connect(&watch, &QTimer::timeout, [&] {
            if (seenWaiting.isEmpty()) {
                seenWaiting = batch->waiting();
            }
        });
        watch.start();

        QVERIFY(run(*batch));

        const auto seen = server_->scriptedRequests(name);
        QCOMPARE(seen.size(), 3); // the third 1 s wait would pass the 2.5 s
        QVERIFY(seen[1].atMs - seen[0].atMs >= 900);
        QVERIFY(seen[2].atMs - seen[1].atMs >= 900);
        QCOMPARE(batch->files()[0].state, BatchFile::State::Failed);
        // The cause is the server's last answer and not the used-up budget, since that is what a
        // reader can act on.
        QCOMPARE(batch->files()[0].result.cause,
                 QStringLiteral("The server answered 503 Service Unavailable instead of the "
                                "file."));
        QCOMPARE(seenWaiting.size(), 1);
        QCOMPARE(seenWaiting[0].path, name);
        // The list is caught during a wait of one second, so part of a second left has to read as
        // 1 and not as 0.
        QCOMPARE(seenWaiting[0].secondsLeft, 1);
    }

    // A server that ignores If-Modified-Since: an answer with the bytes and the date of the
    // file on disk changes nothing, not even the file's time; anything else is saved.
    void identicalAnswerIsUnchanged_data() {
        // Only bytes and date together make a file unchanged. With equal bytes but an older date
        // the file is saved once more, so that it takes the server's date and a later run can ask
        // about it.
        QTest::addColumn<bool>("sameBytes");
        QTest::addColumn<bool>("sameDate");
        QTest::addColumn<BatchFile::State>("state");
        QTest::newRow("same bytes and date") << true << true << BatchFile::State::Unchanged;
        QTest::newRow("same bytes, older on disk") << true << false << BatchFile::State::Saved;
        QTest::newRow("other bytes, same date") << false << true << BatchFile::State::Saved;
    }
    void identicalAnswerIsUnchanged() {
        QFETCH(bool, sameBytes);
        QFETCH(bool, sameDate);
        QFETCH(BatchFile::State, state);
        const QString name = unique("rooms/town.swf");
        const QString target = folder() + "/" + name;
        const QByteArray body = download_test::scriptedBody(name);
        QByteArray onDisk = body;
        if (!sameBytes) {
            // Alters the last byte only and keeps the size, so a comparison of sizes or of the
            // beginning would miss it.
            onDisk[onDisk.size() - 1] = char(onDisk.back() ^ 1);
        }
        QVERIFY(writeFile(target, onDisk));
        setModified(target, download_test::kScriptedLastModified - (sameDate ? 0 : 3600));
        const Inode before = inodeOf(target);
        server_->script(name, {Step::IgnoresSince});
        auto batch = makeBatch({name});

        QVERIFY(run(*batch));

        const BatchFile& file = batch->files()[0];
        QVERIFY2(file.state == state, qPrintable(file.result.cause));
        // The batch did ask the question; it is the server that answered 200 all the same. The
        // state therefore rests on comparing the body received, not on a 304.
        QVERIFY(server_->scriptedRequests(name)[0].conditional);
        QCOMPARE(readFile(target), body);
        if (state == BatchFile::State::Unchanged) {
            QCOMPARE(inodeOf(target), before); // not rewritten
        } else {
            // With equal bytes it is the new date, and perhaps a new inode, that shows the file
            // was saved again.
            QVERIFY(inodeOf(target) != before);
        }
        QVERIFY(noTemporaryFiles(top_->path()));
        QVERIFY(testfiles::checksumsHold(folder()));
    }

    // A Retry-After longer than the program waits ends the batch's use of the host: the file
    // that heard it and every file after it fail with one sentence, the later ones unasked.
    void longWaitShutsTheHostOut_data() {
        QTest::addColumn<Step>("answer");
        QTest::addColumn<int>("minutes");
        QTest::newRow("in seconds") << Step::TooManyHour << 60;
        QTest::newRow("as a date") << Step::TooManyDate << 120;
    }
    void longWaitShutsTheHostOut() {
        QFETCH(Step, answer);
        QFETCH(int, minutes);
        QStringList names;
        for (int i = 0; i < 8; ++i) {
            names.append(unique(QStringLiteral("rooms/room%1.swf").arg(i)));
            // The first file hears the long wait while files 1 to 3 are still being answered, half
            // a second later. Files 4 to 7 would be served at once, so a request to any of them
            // would show that the shut-out had failed.
            server_->script(names.last(), {i == 0  ? answer
                                           : i < 4 ? Step::SlowWhole
                                                   : Step::Whole});
        }
        auto batch = makeBatch(names);

        QVERIFY(run(*batch));

        // One sentence for the whole batch, which states the wait in minutes: a Retry-After of
        // 3600 s reads as 60.
        const QString sentence = batch->shutOut();
        QVERIFY2(sentence.startsWith(QStringLiteral("the server asked to wait %1 minutes; saved "
                                                    "so far: ")
                                         .arg(minutes)),
                 qPrintable(sentence));
        QVERIFY2(sentence.contains(QStringLiteral(" of 8 files; run again after ")),
                 qPrintable(sentence));
        QCOMPARE(batch->files()[0].result.cause, sentence);
        // Files 1 to 3 were already under way when the host was shut out, so nothing is claimed
        // about them here. The later four must fail with the batch's sentence and without a single
        // request.
        for (int i = 4; i < 8; ++i) {
            QCOMPARE(batch->files()[i].state, BatchFile::State::Failed);
            QCOMPARE(batch->files()[i].result.cause, sentence);
            QCOMPARE(server_->scriptedRequests(names[i]).size(), 0);
        }
        QCOMPARE(server_->scriptedRequests(names[0]).size(), 1);
    }

    // Many files side by side: each ends as its own script says, duplicates are fetched once.
    void batchOfManyFilesEndsEachOnItsOwn() {
        // Every fourth file, numbers 3, 7 and 11, is missing on the server; the other nine are
        // busy once and then served. That gives the 3 failed and 9 saved files expected below.
        QStringList names;
        for (int i = 0; i < 12; ++i) {
            names.append(unique(QStringLiteral("rooms/room%1.swf").arg(i)));
            server_->script(names.last(),
                            i % 4 == 3 ? QList{Step::NotFound} : QList{Step::Busy, Step::Whole});
        }
        // A thirteenth address equal to the first. The batch must still hold 12 files, and the
        // first file must still see just its 2 requests, the busy answer and the whole body.
        names.append(names[0]);
        auto batch = makeBatch(names);

        QVERIFY(run(*batch));

        QCOMPARE(batch->files().size(), std::size_t(12));
        QCOMPARE(batch->count(BatchFile::State::Saved), 9);
        QCOMPARE(batch->count(BatchFile::State::Failed), 3);
        QCOMPARE(server_->scriptedRequests(names[0]).size(), 2);
        // The bodies of the saved files, and those of the error pages besides.
        QVERIFY(batch->bytesReceived() >= 9 * download_test::scriptedBody(names[0]).size());
        QVERIFY(testfiles::checksumsHold(folder()));
        QVERIFY(noTemporaryFiles(top_->path()));
    }

    // A busy answer pauses every request to its host: those in flight end, then nothing is
    // sent until the pause is over (the server's Retry-After, or the gate's own pause). The
    // other files of the first four take half a second, so that none ends before the busy
    // answer is heard, even on a busy machine: only those four go before the pause ends.
    void aBusyAnswerPausesTheWholeHost_data() {
        // pauseMs is a lower bound: the test fails on requests that come too early and does not
        // mind a longer pause.
        QTest::addColumn<Step>("busy");
        QTest::addColumn<int>("pauseMs");
        QTest::newRow("without Retry-After") << Step::Busy << 1500;
        QTest::newRow("Retry-After 1") << Step::BusyRetryAfter << 1000;
    }
    void aBusyAnswerPausesTheWholeHost() {
        QFETCH(Step, busy);
        QFETCH(int, pauseMs);
        net::GatePolicy gate;
        // Replaces the 200 ms from init(). The longer pause stands out clearly from the half
        // second of the slow answers, so a request sent when one of those ends would be recognised
        // as too early.
        gate.busyPause = 1500ms;
        gate.shortestWindow = 1500ms;
        net::setGatePolicy(gate);
        QStringList names;
        for (int i = 0; i < 8; ++i) {
            names.append(unique(QStringLiteral("rooms/room%1.swf").arg(i)));
            const Step first = i == 0 ? busy : i < 4 ? Step::SlowWhole : Step::Whole;
            server_->script(names.last(), i == 0 ? QList{busy, Step::Whole} : QList{first});
        }
        auto batch = makeBatch(names);
        QVERIFY(run(*batch));
        QCOMPARE(batch->count(BatchFile::State::Saved), 8);
        // Times are measured from the arrival of the busy request. The pause starts a little
        // later, when its answer is read, which can only lengthen the distances measured.
        const auto busyAnswer = server_->scriptedRequests(names[0]).first();
        // Every request but the first four (the busy one and the three slow ones beside it)
        // waits out the pause: the busy file's own second try too.
        QStringList early;
        bool busySeen = false;
        for (const auto& request : server_->scriptedRequests()) {
            const qsizetype file = names.indexOf(request.name);
            // Leaves out requests of earlier tests, which the shared log still holds, and files 1
            // to 3, which were sent together with the busy one.
            if (file < 0 || (file > 0 && file < 4)) {
                continue;
            }
            // std::exchange returns the old value, so the first request of file 0 is skipped as
            // the one that caused the pause, and its second request is checked like the others.
            if (file == 0 && !std::exchange(busySeen, true)) {
                continue; // the busy answer itself
            }
            const qint64 after = request.atMs - busyAnswer.atMs;
            // Allows 50 ms for timer accuracy: with a pause of 1500 ms, a request at +1449 ms is
            // too early and one at +1450 ms is not.
            if (after < pauseMs - 50) {
                early.append(QStringLiteral("%1 at +%2 ms").arg(request.name).arg(after));
            }
        }
        QVERIFY2(early.isEmpty(), qPrintable(early.join(", ")));
    }

    // The second batch starts with nothing but the folder to go by: the files' dates supply
    // If-Modified-Since and SHA256SUMS vouches for their contents.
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
        for (const QString& name : names) {
            before.append(inodeOf(folder() + "/" + name));
        }
        const Inode sumsBefore = inodeOf(folder() + "/SHA256SUMS");
        const QByteArray sums = readFile(folder() + "/SHA256SUMS");
        // The log only grows, so everything past this count belongs to the second run.
        const auto requestsBefore = server_->scriptedRequests().size();

        auto second = makeBatch(names);
        QVERIFY(run(*second));

        QCOMPARE(second->count(BatchFile::State::Unchanged), 6);
        const auto requests = server_->scriptedRequests().mid(requestsBefore);
        QCOMPARE(requests.size(), 6);
        for (const auto& request : requests) {
            QVERIFY2(request.conditional, qPrintable(request.name));
        }
        for (int i = 0; i < names.size(); ++i) {
            // Same inode and same time for each file: a 304 must not lead to rewriting it or
            // dating it again.
            QCOMPARE(inodeOf(folder() + "/" + names[i]), before[i]);
        }
        QCOMPARE(readFile(folder() + "/SHA256SUMS"), sums);
        QVERIFY(inodeOf(folder() + "/SHA256SUMS") != sumsBefore); // written again, atomically
        QVERIFY(testfiles::checksumsHold(folder()));
    }

    // A copy that an earlier version saved at its address's path as written is moved to its
    // path once, with its SHA256SUMS line, and found unchanged: nothing is fetched again.
    void anEarlierCopyIsMovedOnce_data() {
        // Each row holds an address as written and the path it stands for. The "%25" row guards
        // against unescaping twice: "p%25q" is kept as "p%q", which contains a percent sign of its
        // own.
        QTest::addColumn<QString>("escaped"); // as the address writes it: the earlier path
        QTest::addColumn<QString>("path");    // where it is kept now, as the server names it
        QTest::newRow("%20") << "News/Current%20Issue.swf"
                             << "News/Current Issue.swf";
        QTest::newRow("%25") << "rooms/p%25q.swf"
                             << "rooms/p%q.swf";
        QTest::newRow("non-ASCII")
            << "books/caf%C3%A9.swf" << QStringLiteral("books/caf\u00e9.swf");
    }
    // Saves a file the regular way, then turns the folder back into what the earlier naming would
    // have left, and lets a second batch find it.
    void anEarlierCopyIsMovedOnce() {
        QFETCH(QString, escaped);
        QFETCH(QString, path);
        const QString earlier = unique(escaped);
        const QString kept = unique(path);
        // The server looks up scripts by the unescaped path, so the script goes under the kept
        // name although the batch is given the escaped one.
        server_->script(kept, {Step::Whole});
        auto first = makeBatch({earlier});
        QVERIFY(run(*first));
        QCOMPARE(first->count(BatchFile::State::Saved), 1);
        QVERIFY(QFileInfo::exists(folder() + "/" + kept));
        // As the earlier version left it.
        QVERIFY(QFile::rename(folder() + "/" + kept, folder() + "/" + earlier));
        QByteArray sums = readFile(folder() + "/SHA256SUMS");
        // Matching the two spaces before and the line end after the path replaces the whole entry
        // and no part of a longer path. The folder is then consistent under the old name, which
        // the check below confirms before the second run.
        sums.replace("  " + kept.toUtf8() + "\n", "  " + earlier.toUtf8() + "\n");
        QVERIFY(writeFile(folder() + "/SHA256SUMS", sums));
        QVERIFY(testfiles::checksumsHold(folder()));
        const Inode before = inodeOf(folder() + "/" + earlier);
        const auto requestsBefore = server_->scriptedRequests().size();

        auto second = makeBatch({earlier});
        QVERIFY(run(*second));

        QCOMPARE(second->count(BatchFile::State::Unchanged), 1);
        QCOMPARE(second->files().front().path, kept);
        const auto requests = server_->scriptedRequests().mid(requestsBefore);
        QCOMPARE(requests.size(), 1);
        // The date came along with the file, so the batch could ask whether it had changed and did
        // not need to fetch it.
        QVERIFY(requests.front().conditional);
        // Same inode and time as at the earlier path: the file was renamed, not copied or fetched.
        QCOMPARE(inodeOf(folder() + "/" + kept), before);
        QVERIFY(!QFileInfo::exists(folder() + "/" + earlier));
        const QByteArray after = readFile(folder() + "/SHA256SUMS");
        QVERIFY(after.contains("  " + kept.toUtf8() + "\n"));
        QVERIFY(!after.contains(earlier.toUtf8()));
        QVERIFY(testfiles::checksumsHold(folder()));
    }

    // A copy at the path wins: one at the earlier path beside it is left as it is.
    void anEarlierCopyDoesNotReplaceTheCopy() {
        // Both spellings exist on disk at the start of the second run. Moving the earlier one
        // would overwrite a good copy with other bytes, so it must stay where it is.
        const QString earlier = unique("News/Current%20Issue.swf");
        const QString kept = unique("News/Current Issue.swf");
        server_->script(kept, {Step::Whole});
        auto first = makeBatch({earlier});
        QVERIFY(run(*first));
        QCOMPARE(first->count(BatchFile::State::Saved), 1);
        QVERIFY(writeFile(folder() + "/" + earlier, kOldContents));
        auto second = makeBatch({earlier});
        QVERIFY(run(*second));
        QCOMPARE(second->count(BatchFile::State::Unchanged), 1);
        QCOMPARE(readFile(folder() + "/" + kept), download_test::scriptedBody(kept));
        QCOMPARE(readFile(folder() + "/" + earlier), kOldContents);
        QVERIFY(testfiles::checksumsHold(folder()));
    }

    // Lines of files that are still there, outside this batch, stay as they are.
    void checksumsKeepOtherLines() {
        // The batch never mentions this file, yet its line has to survive, since the file is there
        // and the line can still be checked.
        QVERIFY(writeFile(folder() + "/other/kept.swf", kOldContents));
        const QByteArray other =
            QCryptographicHash::hash(kOldContents, QCryptographicHash::Sha256).toHex() +
            "  other/kept.swf\n";
        QVERIFY(writeFile(folder() + "/SHA256SUMS", other));
        const QString name = unique("a.swf");
        server_->script(name, {Step::Whole});
        auto batch = makeBatch({name});
        QVERIFY(run(*batch));
        const QByteArray sums = readFile(folder() + "/SHA256SUMS");
        // Existing lines keep their place at the top and the batch's line is added after them.
        QVERIFY(sums.startsWith(other));
        QCOMPARE(sums.count('\n'), 2);
        QVERIFY(sums.contains("  " + name.toUtf8() + "\n"));
        QVERIFY(testfiles::checksumsHold(folder()));
    }

    // Whatever SHA256SUMS held before, afterwards it holds one line per file that is there, as
    // sha256sum writes it, and `sha256sum -c` passes.
    void checksumsAreExactAfterABatch_data() {
        // Works on the text of the checksum file: what is there before and the exact bytes
        // expected afterwards. Each expected text ends with the line for a.swf, the one batch file
        // that exists, after whatever other lines deserve to stay.
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        const auto h = [](const char* text) {
            return QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex();
        };
        // Has the length of a SHA-256 digest in hex, so the line is well formed and only its value
        // is wrong. It must be replaced for that reason, not dropped as unreadable.
        const QByteArray wrong(64, '0');
        const QByteArray ours = h("A") + "  a.swf\n";
        QTest::newRow("none before") << QByteArray() << ours;
        QTest::newRow("a batch path twice with wrong digests")
            << wrong + "  a.swf\n" + wrong + " *a.swf\n"
            << ours;
        QTest::newRow("CR line end") << h("B") + "  b.swf\r\n" << h("B") + "  b.swf\n" + ours;
        QTest::newRow("binary mark") << h("B") + " *b.swf\n" << h("B") + "  b.swf\n" + ours;
        QTest::newRow("upper-case digits") << h("B").toUpper() + "  b.swf\n"
                                           << h("B") + "  b.swf\n" + ours;
        QTest::newRow("another path twice") << h("B") + "  b.swf\n" + h("B") + "  b.swf\n"
                                            << h("B") + "  b.swf\n" + ours;
        QTest::newRow("escaped names")
            << "\\" + h("W") + "  we\\\\ird.swf\n\\" + h("N") + "  line\\nend.swf\n"
            << "\\" + h("W") + "  we\\\\ird.swf\n\\" + h("N") + "  line\\nend.swf\n" + ours;
        // missing.swf is known only from the old file, while gone.swf is also among the entries
        // passed to UpdateChecksums with a digest. Neither exists on disk, so neither may have a
        // line.
        QTest::newRow("file gone") << h("X") + "  missing.swf\n" + h("G") + "  gone.swf\n" << ours;
        // The link leads to a.swf and the digest would match, but the line is dropped all the
        // same: only regular files are listed.
        QTest::newRow("a link is no file of ours") << h("A") + "  link.swf\n" << ours;
        // The last line has no line end and still counts; it is written back with one. The other
        // lines vanish, because they hold no digest or name a path that is absolute, climbs out or
        // is not in its plain form.
        QTest::newRow("no checksum lines, or paths out of the folder")
            << "not a line\n" + h("A") + "  ../a.swf\n" + h("A") + "  /etc/hostname\n" + h("C") +
                   "  dir//c.swf\n" + h("C") + "  dir/c.swf"
            << h("C") + "  dir/c.swf\n" + ours;
    }
    void checksumsAreExactAfterABatch() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        // The same files exist in every row, listed or not. The "none before" row thereby shows
        // that files which nobody hashed, such as b.swf, are not added just because they are
        // there.
        for (const auto& [path, bytes] : {std::pair{"a.swf", "A"},
                                          {"b.swf", "B"},
                                          {"dir/c.swf", "C"},
                                          {"we\\ird.swf", "W"},
                                          {"line\nend.swf", "N"}}) {
            QVERIFY(writeFile(folder() + "/" + path, bytes));
        }
        QVERIFY(QFile::link(folder() + "/a.swf", folder() + "/link.swf"));
        // An empty value stands for no checksum file at all, not for an empty one.
        if (!before.isEmpty()) {
            QVERIFY(writeFile(folder() + "/SHA256SUMS", before));
        }

        const auto sha256 = [](const char* bytes) {
            return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
        };
        // Calls the update directly, without a batch or a server. gone.swf is given a digest but
        // was never written, as if it had disappeared between saving and listing.
        const download::ChecksumUpdate update = download::UpdateChecksums(
            folder(), {{"a.swf", sha256("A")}, {"gone.swf", sha256("G")}}, true);

        QVERIFY2(update.written && update.error.isEmpty(), qPrintable(update.error));
        QCOMPARE(readFile(folder() + "/SHA256SUMS"), after);
        QVERIFY(testfiles::checksumsHold(folder()));
        QVERIFY(noTemporaryFiles(folder()));
    }

    // A checksum file past all reason is left alone, and the batch says why.
    void hugeChecksumFileIsLeftAsItIs() {
        const QString sums = folder() + "/SHA256SUMS";
        {
            // The block closes the file before its inode and time are noted, so nothing about it
            // changes afterwards through this handle.
            QFile file(sums);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(100 * 1024 * 1024)); // sparse: made at once
        }
        const Inode before = inodeOf(sums);
        const QString name = unique("a.swf");
        server_->script(name, {Step::Whole});
        auto batch = makeBatch({name});

        QVERIFY(run(*batch));

        // The failure to update the list does not touch the file's own result: it is saved, and
        // the problem is reported for the batch as a whole.
        QCOMPARE(batch->count(BatchFile::State::Saved), 1);
        QCOMPARE(batch->checksumError(),
                 QStringLiteral("the one there is larger than 64 MiB and was left as it is"));
        QCOMPARE(inodeOf(sums), before);
        QCOMPARE(QFileInfo(sums).size(), 100 * 1024 * 1024);
        QVERIFY(noTemporaryFiles(top_->path()));
    }

    // Waits until three files have ended and the fourth hangs in the middle of its body, then
    // cancels. What had ended must stay, and the hanging file must leave its old copy as it was.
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
        // 1000 seconds after 1970 is older than the server's date, so the server sends a body,
        // which then stalls, and no 304.
        setModified(old, 1000);
        // Longer timeouts than usual: the stalled transfer has to be still open when cancel()
        // comes, and with the usual short value it could have failed by itself before.
        auto batch = makeBatch(names, {5s, 30s});
        download::BatchSave& b = *batch;
        b.start();
        QTRY_VERIFY_WITH_TIMEOUT(b.finishedCount() == 3 && b.inFlight() == QStringList{stalled} &&
                                     b.bytesReceived() > 3 * 20000,
                                 kLongWaitMs);

        b.cancel();

        // Checked straight after cancel(), with no event loop in between: cancelling has to be
        // complete when the call returns, checksums included.
        QVERIFY(b.isFinished());
        QVERIFY(b.wasCancelled());
        QCOMPARE(b.count(BatchFile::State::Saved), 3);
        QCOMPARE(b.count(BatchFile::State::Cancelled), 1);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(readFile(folder() + "/" + names[i]), download_test::scriptedBody(names[i]));
        }
        QCOMPARE(readFile(old), kOldContents);
        QVERIFY(noTemporaryFiles(top_->path()));
        QVERIFY(testfiles::checksumsHold(folder()));
        Q_UNUSED(later);
    }

    // A batch in a process of its own, started and waited for until every file but the
    // stalled one has ended.
    bool startChild(QProcess& child, const QStringList& names) {
        // Passes the child's error output on to the test's own, where it helps to explain a
        // failure. Its standard output stays separate, as the "ready" line is read from there.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The arguments are the media root, the folder and then the names. The child talks to this
        // process's server, so scripts and request log work as for a batch in this process.
        child.start(QStringLiteral(BATCH_CHILD), QStringList{root(), folder()} + names);
        if (!child.waitForStarted(kLongWaitMs)) {
            return false;
        }
        QByteArray said;
        // Output may arrive in pieces, so it is collected until the whole line is there. The loop
        // also ends when the child exits early, and the final check then returns false.
        while (!said.contains("ready\n") && child.state() == QProcess::Running) {
            if (child.waitForReadyRead(kLongWaitMs)) {
                said += child.readAllStandardOutput();
            } else {
                return false;
            }
        }
        return said.contains("ready\n");
    }

    // The stalled name comes last, so callers can take the first three as those that must be
    // complete.
    QStringList namesWithOneStalled(const QString& stalledName) {
        QStringList names;
        for (int i = 0; i < 3; ++i) {
            names.append(unique(QStringLiteral("rooms/done%1.swf").arg(i)));
            server_->script(names.last(), {Step::Whole});
        }
        names.append(stalledName);
        server_->script(stalledName, {Step::Stall});
        return names;
    }

    // A batch killed outright leaves its temporary file; the next run removes it.
    void killedBatchLeavesNothingAfterTheNextRun() {
        // SIGKILL cannot be handled, so the child gets no chance to clean up, and its temporary
        // file is certain to remain for the second run.
        const QString stalled = unique("rooms/stalled.swf");
        const QStringList names = namesWithOneStalled(stalled);
        QProcess first;
        QVERIFY(startChild(first, names));
        QVERIFY(!noTemporaryFiles(folder())); // the stalled file's, midway

        ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
        QVERIFY(first.waitForFinished(kLongWaitMs));
        QCOMPARE(first.exitStatus(), QProcess::CrashExit);
        QVERIFY(!noTemporaryFiles(folder()));
        // From now on the file is served whole, so the second run can complete it.
        server_->script(stalled, {Step::Whole});
        QProcess second;
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The second run is a process of its own for a reason: the file left behind is younger
        // than this test's process, and staleTemporaryFilesOfOursOnlyAreRemoved expects a batch to
        // spare files that could be its own process's. A process started after the kill can tell
        // that the file is not its own.
        second.start(QStringLiteral(BATCH_CHILD), QStringList{root(), folder()} + names);
        QVERIFY(second.waitForFinished(kLongWaitMs));

        QCOMPARE(second.exitCode(), 0);
        QVERIFY(noTemporaryFiles(folder()));
        for (const QString& name : names) {
            QCOMPARE(readFile(folder() + "/" + name), download_test::scriptedBody(name));
        }
        // One line for each of the four files, the three from the killed run included, although
        // that run may not have come to write any checksums.
        QCOMPARE(readFile(folder() + "/SHA256SUMS").count('\n'), 4);
        QVERIFY(testfiles::checksumsHold(folder()));
    }

    // SIGTERM or SIGINT ends a batch as Cancel does: nothing partial, checksums of what ended.
    void terminationSignalCancelsTheBatch_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    // Unlike SIGKILL, these signals can be caught, so the child has to end the batch in an orderly
    // way and then exit by itself.
    void terminationSignalCancelsTheBatch() {
        QFETCH(int, signal);
        const QString stalled = unique("rooms/stalled.swf");
        const QStringList names = namesWithOneStalled(stalled);
        QProcess child;
        QVERIFY(startChild(child, names));

        ::kill(static_cast<pid_t>(child.processId()), signal);
        QVERIFY(child.waitForFinished(kLongWaitMs));

        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // The usual shell convention for an end by signal: 143 for SIGTERM, which is 15, and 130
        // for SIGINT, which is 2. The check above makes sure that the child returned this value
        // itself and was not killed.
        QCOMPARE(child.exitCode(), 128 + signal);
        QVERIFY(noTemporaryFiles(folder()));
        QVERIFY(!QFileInfo::exists(folder() + "/" + stalled));
        for (const QString& name : names.mid(0, 3)) {
            QCOMPARE(readFile(folder() + "/" + name), download_test::scriptedBody(name));
        }
        // Three lines and not four: the stalled file was never completed, so it has none.
        QCOMPARE(readFile(folder() + "/SHA256SUMS").count('\n'), 3);
        QVERIFY(testfiles::checksumsHold(folder()));
    }

    // Temporary files of our naming that an earlier process left go; any other file stays,
    // and so does one that a running transfer holds.
    void staleTemporaryFilesOfOursOnlyAreRemoved() {
        // The accepted form is a dot, the file's name, another dot, one to seven lower-case
        // letters or digits, and .part. The other list misses it by one trait each: no middle
        // part, no leading dot, capital letters, eight characters, or no .part at all.
        const QStringList stale = {".town.swf.1z141z3.part", ".a.b.0.part"};
        const QStringList others = {".town.part", "town.swf.abc.part", ".town.swf.ABC.part",
                                    ".town.swf.12345678.part", "notes.txt"};
        for (const QString& name : stale + others) {
            QVERIFY(writeFile(folder() + "/" + name, kOldContents));
            // Dates both lists to 1970, long before this process started. Age then speaks against
            // all of them, and only the form of the name can save the second list.
            setModified(folder() + "/" + name, 1000);
        }
        const QString fresh = folder() + "/.fresh.swf.abc.part"; // this process's
        // Has a name of the accepted form but today's date, so here it is the age alone that saves
        // it.
        QVERIFY(writeFile(fresh, kOldContents));
        const QString name = unique("x.swf");
        server_->script(name, {Step::Whole});
        auto batch = makeBatch({name});

        QVERIFY(run(*batch));

        QStringList expected = others + QStringList{"SHA256SUMS", name, ".fresh.swf.abc.part"};
        // The expected list is sorted to match the order of allFiles; joined into one string, a
        // difference shows all names at once.
        expected.sort();
        QCOMPARE(allFiles(folder()).join(" "), expected.join(" "));
    }

    // A file size limit makes writes fail for root too, as a full disk would.
    void fullDiskFailsOnlyTheFileThatDoesNotFit() {
        // "large" in the name makes the server's body 1 MiB, while the small one has about 20 KB.
        // The limit of 64 KiB lies between the two.
        const QString small = unique("small.swf");
        const QString large = unique("large/large.swf");
        server_->script(small, {Step::Whole});
        server_->script(large, {Step::Whole});
        QVERIFY(writeFile(folder() + "/" + large, kOldContents));
        setModified(folder() + "/" + large, 1000); // older than the server's
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // The default action of SIGXFSZ would end the test process at the first write past the
        // limit. Ignored, the write fails with an error instead, which the batch can report.
        const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        // Lowers only the soft limit. The hard one stays, so the process may raise the soft limit
        // again afterwards without special rights.
        limited.rlim_cur = 64 * 1024; // room for the small file, not for the large one
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        auto batch = makeBatch({large, small});

        // The result is kept and checked later: a QVERIFY that failed here would return at once
        // and leave the limit and the ignored signal in force for the tests that follow.
        const bool ran = run(*batch);

        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, savedSignal);
        QVERIFY(ran);
        QCOMPARE(batch->files()[0].state, BatchFile::State::Failed);
        QCOMPARE(batch->files()[0].result.code, download::kWriteFailed);
        QVERIFY2(batch->files()[0].result.cause.contains("large.swf"),
                 qPrintable(batch->files()[0].result.cause));
        QCOMPARE(readFile(folder() + "/" + large), kOldContents);
        // The large file comes first in the batch, so its failure must not stop the one after it.
        QCOMPARE(batch->files()[1].state, BatchFile::State::Saved);
        QCOMPARE(readFile(folder() + "/" + small), download_test::scriptedBody(small));
        QVERIFY(noTemporaryFiles(top_->path()));
    }

    void unwritablePlacesFailOnlyTheirFile_data() {
        // Written as kind and path, split at the colon: "dir:x/y.swf" makes a folder exactly where
        // the batch wants to save x/y.swf.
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
        if (kind == "file") {
            QVERIFY(writeFile(where, kOldContents));
        } else if (kind == "dir") {
            QVERIFY(QDir().mkpath(where));
        } else {
            QVERIFY(QDir().mkpath(QFileInfo(where).absolutePath()));
            // The link leads to a real, writable folder. Saving through it would succeed, so the
            // batch has to refuse it on purpose, and the empty folder at the end proves that it
            // did.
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

    // Five addresses that must not be turned into a path and one good one. They climb out of the
    // root, contain an empty segment or a backslash, or do not start with the root at all.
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
        for (int i = 0; i < 5; ++i) {
            // An empty path marks a file that has no place in the folder, so nothing can be
            // written for it.
            QCOMPARE(batch.files()[i].path, QString());
        }
        QCOMPARE(server_->scriptedRequests().size(), requestsBefore + 1); // only the fine one
        // Lists top_ with hidden entries: an address that climbed out of "program" would have left
        // something beside it.
        QCOMPARE(
            QDir(top_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"program"});
        QCOMPARE(allFiles(folder()), (QStringList{"SHA256SUMS", fine}));
    }

    // Options::paths gives an address its place directly, so the media root need not match. The
    // given path is still checked: one that climbs out of the folder fails, just as an address
    // would.
    void givenPathsPlaceAddressesOutsideTheRoot() {
        // As an archive's exact captures: an address that the root does not start, with its path.
        const QString capture = unique("capture.swf");
        server_->script(capture, {Step::Whole});
        const QString address = server_->url("/s/" + capture);
        const QString hostile = server_->url("/s/" + unique("hostile.swf"));
        download::BatchSave::Options options;
        // Neither address starts with this root, so without the entries in paths neither file
        // would have a place.
        options.mediaRoot = server_->url("/web/2017id_/http://media.example");
        options.folder = folder();
        options.retry = kQuickRetries;
        // From "play", the second path goes up twice and would end beside the batch's folder.
        options.paths = {{address, "play/v2/rooms/town.swf"}, {hostile, "play/../../x.swf"}};
        download::BatchSave batch(options, {address, hostile});

        QVERIFY(run(batch));

        QCOMPARE(batch.files()[0].state, BatchFile::State::Saved);
        QCOMPARE(batch.files()[0].path, QStringLiteral("play/v2/rooms/town.swf"));
        QCOMPARE(batch.files()[1].state, BatchFile::State::Failed);
        QCOMPARE(batch.files()[1].path, QString());
        QCOMPARE(readFile(folder() + "/play/v2/rooms/town.swf"),
                 download_test::scriptedBody(capture));
        QCOMPARE(allFiles(folder()), (QStringList{"SHA256SUMS", "play/v2/rooms/town.swf"}));
        QVERIFY(testfiles::checksumsHold(folder()));
    }
};

// Provides a main() with an application object but no GUI, so the suite runs without a display
// while event loop, timers and signal spies still work.
QTEST_GUILESS_MAIN(TestBatchSave)
#include "tst_batch_save.moc"
