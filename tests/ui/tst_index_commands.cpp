// Listing and saving the server index without a window, against the demo archive.

#include "collection/server_index.h"
#include "demo/archive_index.h"
#include "demo/catalogue.h"
#include "demo/demo_server.h"
#include "index_browser/index_commands.h"
#include "net/host_gate.h"

#include "cdx_server.h"
#include "index_expectations.h"
#include "test_files.h"
#include "test_movies.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

using namespace std::chrono_literals;

using testindex::expectedListing;
using testindex::withoutProgress;

namespace {

// Relative to the media root, with no leading slash, as the listing prints it and as the saved
// file's path under the folder. Where a whole path is needed, as in setMissing(), the test puts
// the slash in front.
const QString kTown = QStringLiteral("play/v2/content/global/rooms/town.swf");

// What one command left behind. The two streams are kept apart because standard error also carries
// progress lines, while standard output is compared word for word in many tests.
struct Run {
    int code;
    QString out;
    QString err;
};

} // namespace

// The tests call ui::listIndex and ui::saveIndex in process and judge them by exit code, the two
// output streams, the files in a temporary folder and the requests a loopback server counted.
// DemoServer plays a whole archive; CdxServer answers with rows that the test makes up. Most tests
// go the same way: start a server, build the options from its media root, run the command, then
// compare. init() and cleanup() surround each test, so no folder, archive or host state passes
// from one to the next.
class TestIndexCommands : public QObject {
    Q_OBJECT

    std::unique_ptr<demo::DemoServer> server_;
    // The save folder of the current test. Replacing the pointer destroys the old QTemporaryDir,
    // which removes its directory with all that was saved there.
    std::unique_ptr<QTemporaryDir> folder_;

    // Sets the archive flag itself, whatever the caller passed, so a test fills in just the
    // options it is about. The server is kept in server_ so that cleanup() can stop it, even when
    // a failed check has left the test early.
    void startArchive(demo::DemoServer::Options options = {}) {
        options.archive = true;
        server_ = std::make_unique<demo::DemoServer>(options);
        QVERIFY(server_->start());
    }

    // Needs folder_, so it can be called only after init(). The retry delays are cut to
    // milliseconds to keep tests with repeated requests quick; tests change further fields on the
    // returned copy.
    ui::IndexCommandOptions options(const QString& mediaRoot) const {
        ui::IndexCommandOptions o;
        o.mediaRoot = mediaRoot;
        o.saveFolder = folder_->path();
        o.timeouts = {5s, 10s};
        o.retry.firstDelay = 10ms; // a server's Retry-After is still waited for
        o.retry.longestDelay = 10ms;
        return o;
    }

    // Takes anything callable with the options and two text streams that returns an exit code, so
    // both commands go through the same path. It blocks until the command returns.
    template <class Command> Run run(Command command, const ui::IndexCommandOptions& o) {
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        const int code = command(o, outStream, errStream);
        // A QTextStream set on a QString appends straight to it, so both strings are complete here
        // without a flush.
        return {code, out, err};
    }

private slots:
    // Runs once, before the first test. A proxy named in the developer's environment could
    // otherwise come between the program and the servers on 127.0.0.1. Both spellings are cleared
    // because variable names are case-sensitive on Unix.
    void initTestCase() {
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            qunsetenv(name);
        }
    }
    // Qt Test calls this before each test function and again for each data row. The checks for an
    // empty folder and for an exact list of files rely on that fresh start.
    void init() { folder_ = std::make_unique<QTemporaryDir>(); }
    void cleanup() {
        server_.reset();
        // The gate is one object for the whole process, and the test servers all sit on the same
        // loopback host. Without the reset, a wait asked for in one test, such as the block of an
        // hour, could hold up the next.
        net::HostGate::instance().reset();
    }

    // A pageRows of 0 stands for an index given in one page. busyAnswers is how many index
    // requests are turned away before the first page is given.
    void listsTheIndexSortedByPath_data() {
        QTest::addColumn<int>("pageRows");
        QTest::addColumn<int>("busyAnswers");
        QTest::newRow("one page") << 0 << 0;
        QTest::newRow("pages of 25") << 25 << 0;
        QTest::newRow("pages of 1") << 1 << 0;
        QTest::newRow("429 twice first") << 25 << 2;
    }

    // The same listing has to come out however the index is cut into pages. The listing ends in a
    // newline, so splitting it leaves one empty string at the end, which is why an empty string is
    // added to the expected lines.
    void listsTheIndexSortedByPath() {
        QFETCH(int, pageRows);
        QFETCH(int, busyAnswers);
        demo::DemoServer::Options serverOptions;
        serverOptions.indexPageRows = pageRows;
        serverOptions.indexBusyAnswers = busyAnswers;
        startArchive(serverOptions);
        const Run listed = run(ui::listIndex, options(server_->mediaRoot()));
        // Compared before the exit code, so that a failing run shows its message and not just a 1.
        QCOMPARE(withoutProgress(listed.err), QString());
        QCOMPARE(listed.code, 0);
        // Line by line, so that a difference names its line.
        QCOMPARE(listed.out.split(u'\n'), expectedListing(*server_) << QString());
        const int rows = int(demo::archiveIndex().size());
        // Rounds up to whole pages: 60 rows in pages of 25 give (60 + 24) / 25 = 3. Zero is dealt
        // with first, as it would otherwise be a division by zero.
        const int pages = pageRows == 0 ? 1 : (rows + pageRows - 1) / pageRows;
        // Each busy answer was paused for and asked again.
        QCOMPARE(server_->requestCount(QLatin1String(demo::kIndexPath)), pages + busyAnswers);
    }

    // A server started without the archive option has a media root that is not in the form of a
    // web archive address. Both commands must then fail with 1, with the reason on standard error
    // and nothing on standard output.
    void noIndexForAPlainRoot() {
        demo::DemoServer plain;
        QVERIFY(plain.start());
        const Run listed = run(ui::listIndex, options(plain.mediaRoot()));
        QCOMPARE(listed.code, 1);
        QCOMPARE(listed.out, QString());
        QCOMPARE(listed.err,
                 QStringLiteral("no index: %1 is not a web archive root\n").arg(plain.mediaRoot()));
        // Saving must stop before it writes anything, the checksum list included.
        QCOMPARE(run(ui::saveIndex, options(plain.mediaRoot())).code, 1);
        QVERIFY(QDir(folder_->path()).isEmpty());
    }

    // The two rows fail at different stages: one gets no connection at all, the other gets an HTTP
    // answer that is not an index.
    void anIndexThatCannotBeHad_data() {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("cause");
        QTest::newRow("refused") << false << "could not connect to the server";
        QTest::newRow("not found") << true << "The server answered 404";
    }

    // The media root belongs to a working archive while the index address points at another
    // server. So a failure here also shows that the commands do not fall back on the archive's own
    // index.
    void anIndexThatCannotBeHad() {
        QFETCH(bool, reachable);
        QFETCH(QString, cause);
        startArchive();
        demo::DemoServer elsewhere; // a plain server has no index: 404
        QVERIFY(elsewhere.start());
        // Put together while the second server still runs, because the address is used after it
        // may have been stopped.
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
        // The working archive was not asked for its index by either command, so the address given
        // in the options replaced the default one.
        QCOMPARE(server_->requestCount(QLatin1String(demo::kIndexPath)), 0);
        QVERIFY(QDir(folder_->path()).isEmpty());
    }

    // The page itself is well formed and merely has no rows, so the encoding named in the answer
    // is the one reason to fail. The message must repeat that name, and saving must leave the
    // folder empty.
    void anAnswerInAnEncodingThatCannotBeRead() {
        const CdxServer index([](int, const QString&) {
            return CdxServer::Answer{CdxServer::page({}), "compress"};
        });
        ui::IndexCommandOptions o = options(index.mediaRoot());
        o.indexUrl = index.indexUrl();
        for (const auto command : {ui::listIndex, ui::saveIndex}) {
            const Run failed = run(command, o);
            QCOMPARE(failed.code, 1);
            QVERIFY2(failed.err.contains(
                         QLatin1String("in an encoding this program cannot read (compress)")),
                     qPrintable(failed.err));
        }
        QVERIFY(QDir(folder_->path()).isEmpty());
    }

    // Each capture saved is held to the archive's record of it: one that differs is asked
    // again, then not saved; one without a record is saved as it comes.
    void eachCaptureIsHeldToItsRecord() {
        // The name is written into the movie, so different names give different bytes. Calling it
        // again with the same name has to give the same bytes, since the digests and the served
        // captures are made by separate calls.
        const auto movieOf = [](const char* name) {
            return testmovies::movie(testmovies::assign("name", QString::fromLatin1(name)));
        };
        const CdxServer::Captures captures = {{"play/a.swf", movieOf("a")},
                                              {"play/b.swf", movieOf("b")},
                                              {"play/c.swf", movieOf("c")}};
        // Three cases: the record of a.swf matches what is served, that of b.swf is the digest of
        // other bytes, and c.swf has no digest in its row.
        const QList<QStringList> rows = {
            CdxServer::movieRow("play/a.swf", "20170315120000",
                                collection::captureDigest(movieOf("a"))),
            CdxServer::movieRow("play/b.swf", "20170315120000",
                                collection::captureDigest(movieOf("not b"))),
            CdxServer::movieRow("play/c.swf"),
        };
        // The handler holds rows by reference. They are declared before the server and so outlive
        // it; keep that order.
        const CdxServer index(
            [&rows](int, const QString&) { return CdxServer::Answer{CdxServer::page(rows)}; },
            captures);
        ui::IndexCommandOptions o = options(index.mediaRoot());
        o.indexUrl = index.indexUrl();

        const Run saved = run(ui::saveIndex, o);

        // One file that could not be saved is enough for exit code 1, although the other two were
        // saved.
        QCOMPARE(saved.code, 1);
        QVERIFY2(saved.out.startsWith("Saved 2 files, 0 unchanged, 1 not saved."),
                 qPrintable(saved.out));
        QVERIFY2(
            saved.out.contains(
                QStringLiteral(
                    "play/b.swf: The SWF file was not saved: The archive's answer differs from "
                    "its own record of the capture (SHA-1 %1 where it records %2).")
                    .arg(collection::captureDigest(movieOf("b")),
                         collection::captureDigest(movieOf("not b")))),
            qPrintable(saved.out));
        // One first request and one repeat. A second differing answer ends the attempt for this
        // file.
        QCOMPARE(index.captureRequests("play/b.swf"), 2);
        QCOMPARE(testfiles::readFile(folder_->filePath("play/a.swf")), captures["play/a.swf"]);
        QCOMPARE(testfiles::readFile(folder_->filePath("play/c.swf")), captures["play/c.swf"]);
        // The bytes that differ from the record must not stay behind under the file's name.
        QVERIFY(!QFile::exists(folder_->filePath("play/b.swf")));
        QVERIFY(testfiles::checksumsHold(folder_->path()));
    }

    // Every version of a file: listed a line each, and saved once each, the chosen one at the
    // file's path and the others under versions/<first capture>/.
    void everyVersionTheArchiveKept() {
        const auto movieOf = [](const char* name) {
            return testmovies::movie(testmovies::assign("name", QString::fromLatin1(name)));
        };
        const QByteArray spring = movieOf("spring");
        const QByteArray party = movieOf("party");
        // The keys begin with the capture time, because here the same path holds different bytes
        // at different times.
        const CdxServer::Captures captures = {{"20120101000000/" + kTown, spring},
                                              {"20140101000000/" + kTown, party},
                                              {"20161201000000/" + kTown, spring},
                                              {"20150101000000/play/a.swf", movieOf("a")}};
        // Three captures of kTown make two versions: 2012 and 2016 share one digest and count as
        // one version with two captures, dated by the first of them; 2014 stands alone. The row of
        // play/a.swf has no digest and is a version of its own.
        const QList<QStringList> rows = {
            CdxServer::movieRow(kTown, "20120101000000", collection::captureDigest(spring)),
            CdxServer::movieRow(kTown, "20140101000000", collection::captureDigest(party)),
            CdxServer::movieRow(kTown, "20161201000000", collection::captureDigest(spring)),
            CdxServer::movieRow("play/a.swf", "20150101000000"),
        };
        const CdxServer index(
            [&rows](int, const QString&) { return CdxServer::Answer{CdxServer::page(rows)}; },
            captures);
        ui::IndexCommandOptions o = options(index.mediaRoot());
        o.indexUrl = index.indexUrl();
        o.allVersions = true;

        const Run listed = run(ui::listIndex, o);
        QCOMPARE(listed.code, 0);
        // Filled in two steps: the port goes in first, then time and path together in one call,
        // which replaces both in a single pass and does not look for markers inside the inserted
        // text.
        const QString web = QStringLiteral("http://127.0.0.1:%1/web/%2id_/"
                                           "http://media.skerrow.example/%3");
        const int port = QUrl(index.indexUrl()).port();
        // With allVersions a line has two more columns than the plain listing: the number of
        // captures that share the version, and a star on the chosen one. The 2012 line shows 2 and
        // a star, the 2014 line shows 1 and no star.
        QCOMPARE(listed.out, QStringLiteral("play/a.swf\t20150101000000\t%1\t-\t1\t*\n"
                                            "%2\t20120101000000\t%3\t%4\t2\t*\n"
                                            "%2\t20140101000000\t%5\t%6\t1\n")
                                 .arg(web.arg(port).arg("20150101000000", "play/a.swf"), kTown,
                                      web.arg(port).arg("20120101000000", kTown),
                                      collection::captureDigest(spring),
                                      web.arg(port).arg("20140101000000", kTown),
                                      collection::captureDigest(party)));

        const Run saved = run(ui::saveIndex, o);
        QCOMPARE(saved.code, 0);
        // Four captures come down to three files: one for play/a.swf and two versions of kTown.
        QVERIFY2(saved.out.startsWith("Saved 3 files, 0 unchanged, 0 not saved."),
                 qPrintable(saved.out));
        QCOMPARE(testfiles::readFile(folder_->filePath(kTown)), spring);
        QCOMPARE(testfiles::readFile(folder_->filePath("versions/20140101000000/" + kTown)), party);
        // The chosen version is saved at the file's own path and must not be stored a second time
        // under its capture time.
        QVERIFY(!QFile::exists(folder_->filePath("versions/20120101000000")));
        QCOMPARE(index.captureRequests(kTown), 2); // the same bytes are fetched once
        QVERIFY(testfiles::checksumsHold(folder_->path()));
    }

    // The archive's own record of each capture is listed whole; rows of names this program
    // keeps for itself, or of paths that cannot be saved, are left out and counted, so that no
    // row can break a line of the listing; malformed rows are skipped.
    void theListingHoldsWhatCanBeSaved() {
        // Given to the server in lower case and expected in upper case, so the listing has to
        // bring digests to one form.
        const QString digest = QStringLiteral("3I42H3S6NNFQ2MSVX7XZKYAYSCX5QBYJ");
        // Of these 13 rows, three are listed, nine are left out and counted, and the last is
        // skipped without being counted because it lacks columns. The checksum list's name is
        // refused in any folder and in any mix of upper and lower case. A digest that is not one
        // does not cost the file its line: play/b.swf is listed with a dash.
        const QList<QStringList> rows = {
            CdxServer::movieRow(kTown, "20170315120000", digest.toLower()),
            CdxServer::movieRow("play/a.swf"),
            CdxServer::movieRow("play/b.swf", "20170315120000", "not\ta digest"),
            CdxServer::movieRow("play/SHA256SUMS"),
            CdxServer::movieRow("play/v2/Sha256Sums"),
            CdxServer::movieRow("play/.x.swf.abc.part"),
            CdxServer::movieRow("/etc/x.swf"),
            CdxServer::movieRow("play/../../x.swf"),
            CdxServer::movieRow("play/a\tb.swf"),
            CdxServer::movieRow("play/a\nb.swf"),
            CdxServer::movieRow(QStringLiteral("play/a") + QChar(0) + "b.swf"),
            CdxServer::movieRow("play/a%0D%0Ab.swf"),
            {"http://media.skerrow.example/play/short.swf", "20170315120000"},
        };
        const CdxServer index(
            [&rows](int, const QString&) { return CdxServer::Answer{CdxServer::page(rows)}; });
        ui::IndexCommandOptions o = options(index.mediaRoot());
        o.indexUrl = index.indexUrl();
        const Run listed = run(ui::listIndex, o);
        QCOMPARE(listed.code, 0);
        const QString capture = QStringLiteral("http://127.0.0.1:%1/web/20170315120000id_/"
                                               "http://media.skerrow.example/")
                                    .arg(QUrl(index.indexUrl()).port());
        // Sorted by path, although kTown is the first row of the index. The three values are put
        // in by one call, so a marker inside one of them would not be replaced again.
        QCOMPARE(listed.out, QStringLiteral("play/a.swf\t20170315120000\t%1play/a.swf\t-\n"
                                            "play/b.swf\t20170315120000\t%1play/b.swf\t-\n"
                                            "%2\t20170315120000\t%1%2\t%3\n")
                                 .arg(capture, kTown, digest));
        QCOMPARE(withoutProgress(listed.err),
                 QStringLiteral("9 captures with names that cannot be saved were left out\n"));
    }

    // Each row names the limit that should stop the reading and the number of requests made by
    // then. A limit that bites a page earlier or later fails the request count even if the message
    // is right.
    void anIndexThatDoesNotEndFetchesNothing_data() {
        QTest::addColumn<int>("pageFiles");   // new files each page
        QTest::addColumn<int>("pageRepeats"); // rows of one file each page
        QTest::addColumn<int>("pages");       // asked for before it ends
        QTest::addColumn<QString>("cause");
        // The limits of the test: 5 pages, 10 files.
        QTest::newRow("new keys, a new file each page")
            << 1 << 0 << 5 << "the archive's index did not end after 5 pages.";
        // Pages 1 to 4 bring no file. Three such pages in a row are allowed, so the fourth ends
        // the reading, before the limit of 5 pages is reached.
        QTest::newRow("empty pages with new keys")
            << 0 << 0 << 4
            << "the archive's index went on for more than 3 pages in a row without a new file.";
        // Page 1 brings the one file and pages 2 to 5 bring nothing new. The fourth page without a
        // new file is also the fifth page in all, and the cause reported must be the lack of new
        // files.
        QTest::newRow("full pages of one file's captures")
            << 0 << int(collection::kIndexPageRows) << 5 // the first page gives the one file
            << "the archive's index went on for more than 3 pages in a row without a new file.";
        // The count goes 4, 8, 12, so it passes 10 on the third page.
        QTest::newRow("more files than are kept")
            << 4 << 0 << 3 << "the archive's index lists more than 10 files.";
    }

    // Both commands must give up with the same sentence. Listing prints none of the files it had
    // already read, and saving fetches and writes none of them.
    void anIndexThatDoesNotEndFetchesNothing() {
        QFETCH(int, pageFiles);
        QFETCH(int, pageRepeats);
        QFETCH(int, pages);
        QFETCH(QString, cause);
        const CdxServer index([pageFiles, pageRepeats](int request, const QString&) {
            QList<QStringList> rows;
            for (int i = 0; i < pageFiles; ++i) {
                rows.append(
                    CdxServer::movieRow(QStringLiteral("play/%1-%2.swf").arg(request).arg(i)));
            }
            // The same capture again and again: it costs nothing, and adds no file.
            for (int i = 0; i < pageRepeats; ++i) {
                rows.append(CdxServer::movieRow(QStringLiteral("play/again.swf")));
            }
            // Each page carries a key to go on from, and a different one each time, so the index
            // has no last page and the key does not repeat.
            return CdxServer::Answer{CdxServer::page(rows, QStringLiteral("key %1").arg(request))};
        });
        ui::IndexCommandOptions o = options(index.mediaRoot());
        o.indexUrl = index.indexUrl();
        o.limits.pages = 5;
        o.limits.files = 10;
        const Run listed = run(ui::listIndex, o);
        QCOMPARE(listed.code, 1);
        QCOMPARE(listed.out, QString());
        QCOMPARE(withoutProgress(listed.err), cause + u'\n');
        // Has to be read before the save below, which sends index requests of its own to the same
        // server.
        QCOMPARE(index.requests(), pages);
        const Run saved = run(ui::saveIndex, o);
        QCOMPARE(saved.code, 1);
        QCOMPARE(saved.out, QString());
        QCOMPARE(withoutProgress(saved.err), cause + u'\n');
        QVERIFY(QDir(folder_->path()).isEmpty());
    }

    // Progress goes to standard error while the index is still loading, and the finished listing
    // on standard output stays free of it.
    void aLongIndexTellsHowFarItHasLoaded() {
        constexpr int kPages = 3;
        const CdxServer index([](int request, const QString&) {
            // Requests count from 0: 0 and 1 give the keys k0 and k1, and request 2 gives an empty
            // key, which ends the index after three pages.
            const QString key = request + 1 < kPages ? QStringLiteral("k%1").arg(request) : "";
            return CdxServer::Answer{
                CdxServer::page({CdxServer::movieRow(QStringLiteral("play/%1.swf").arg(request))},
                                key),
                {},
                300};
        });
        ui::IndexCommandOptions o = options(index.mediaRoot());
        o.indexUrl = index.indexUrl();
        // Short enough for a progress line to fall due before the first page is in, and again
        // while the third is awaited.
        o.progressEvery = 50ms;
        const Run listed = run(ui::listIndex, o);
        QCOMPARE(listed.code, 0);
        QCOMPARE(listed.out.count(u'\n'), kPages);
        QCOMPARE(withoutProgress(listed.err), QString());
        // The first line has to appear before any page has arrived, so a slow start does not look
        // like a hang.
        QVERIFY2(listed.err.startsWith(QLatin1String("index: 0 pages, 0 files\n")),
                 qPrintable(listed.err));
        QVERIFY2(listed.err.contains(QLatin1String("index: 2 pages, 2 files\n")),
                 qPrintable(listed.err));
    }

    // Offline the saved copy is listed as it is recorded, and nothing is asked of a server.
    void offlineTheSavedCopyIsListed() {
        const QString folder = folder_->path();
        QVERIFY(QDir(folder).mkpath(QStringLiteral("play/v2")));
        // Just the length of a SHA-256 in hex. The listed files do not exist in the folder, so the
        // listing must come from the checksum list alone, without opening or hashing them.
        const QByteArray hash(64, 'a');
        // The entries try both separators, two spaces and a space with a star. play/a.swf stands
        // there twice and is to be listed once; the path that leads out of the folder and the line
        // that is no entry are dropped; the one under versions/ shows up only when all versions
        // are asked for.
        testfiles::writeFile(folder + "/SHA256SUMS",
                             hash + "  play/v2/b.swf\n" + hash + " *play/a.swf\n" + hash +
                                 "  ../outside.swf\n" + hash + "  play/a.swf\nno line\n" + hash +
                                 "  versions/20120101000000/play/a.swf\n");
        ui::IndexCommandOptions o = options(QStringLiteral("http://127.0.0.1:9"));
        o.indexUrl = QStringLiteral("http://127.0.0.1:9/cdx"); // nothing listens there
        o.offline = true;
        o.savedCopyFolder = folder;
        const Run listed = run(ui::listIndex, o);
        QCOMPARE(listed.code, 0);
        QCOMPARE(listed.err, QString());
        // The second and fourth columns are dashes, because the checksum list records neither a
        // capture time nor the archive's digest. The third column is the local path instead of an
        // address.
        QCOMPARE(listed.out, QStringLiteral("play/a.swf\t-\t%1/play/a.swf\t-\n"
                                            "play/v2/b.swf\t-\t%1/play/v2/b.swf\t-\n")
                                 .arg(folder));
        // A kept version is one of its file's, not a file of its own.
        o.allVersions = true;
        const Run versions = run(ui::listIndex, o);
        QCOMPARE(versions.code, 0);
        // The kept version goes under the path of its file, and its capture time is read from the
        // folder name under versions/. The copy at the file's own path is the chosen one, with the
        // star.
        QCOMPARE(versions.out,
                 QStringLiteral(
                     "play/a.swf\t-\t%1/play/a.swf\t-\t1\t*\n"
                     "play/a.swf\t20120101000000\t%1/versions/20120101000000/play/a.swf\t-\t1\n"
                     "play/v2/b.swf\t-\t%1/play/v2/b.swf\t-\t1\t*\n")
                     .arg(folder));
    }

    // The full round against the demo archive: what the listing names, and nothing else but the
    // checksum list, must be in the folder afterwards.
    void savesEveryIndexedFile() {
        demo::DemoServer::Options serverOptions;
        serverOptions.indexPageRows = 30;
        startArchive(serverOptions);
        const QStringList listing = expectedListing(*server_);
        const Run saved = run(ui::saveIndex, options(server_->mediaRoot()));
        QCOMPARE(saved.code, 0);
        QCOMPARE(saved.out,
                 QStringLiteral("Saved %1 files, 0 unchanged, 0 not saved.\n").arg(listing.size()));
        QCOMPARE(withoutProgress(saved.err).count(u'\n'), listing.size()); // a line per file
        // Checks the total and the path in the progress line but leaves the running number before
        // the slash open.
        QVERIFY2(
            saved.err.contains(QStringLiteral("/%1 %2 saved\n").arg(listing.size()).arg(kTown)),
            qPrintable(saved.err));

        QStringList expected{QStringLiteral("SHA256SUMS")};
        for (const QString& line : listing) {
            // The first column of a listing line is the path, which is also where the file is
            // saved under the folder.
            expected.append(line.section(u'\t', 0, 0));
        }
        // The lists are compared whole, so a missing file fails the test, and so does a leftover
        // one, such as a partly written download.
        expected.sort();
        QCOMPARE(testfiles::allFiles(folder_->path()), expected);
        QVERIFY(testfiles::checksumsHold(folder_->path()));
        // A part that only an old capture holds: the bytes of that capture.
        for (const demo::ExtraMovie& extra : demo::extraMovies()) {
            // Fetched with a plain HTTP client, so that the bytes to compare with do not come
            // through the code under test.
            httplib::Client http("127.0.0.1", server_->port());
            // Nothing stands between the root and the path because these paths bring their own
            // leading slash, unlike kTown.
            const auto capture = http.Get(
                QStringLiteral("/web/%1id_/%2%3")
                    .arg(extra.captured, QLatin1String(demo::kArchivedMediaRoot), extra.item.path)
                    .toStdString());
            // httplib gives an empty result when no answer came, so it has to be tested before its
            // status is read.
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
        // A limit of 20 requests within 1000 ms is meant to be passed during the save; the check
        // on rateLimitPauses() makes sure that it really was.
        serverOptions.rateLimitRequests = 20;
        serverOptions.rateLimitWindowMs = 1000;
        serverOptions.rateLimitPauseMs = blockMs;
        serverOptions.rateLimitRetryAfter = demo::DemoServer::Options::RetryAfterForm::Seconds;
        serverOptions.rateLimitBusyDuringBlock = true;
        startArchive(serverOptions);
        const Run saved = run(ui::saveIndex, options(server_->mediaRoot()));
        QCOMPARE(saved.code, code);
        QVERIFY(server_->rateLimitPauses() >= 1);
        // The first line is the summary; the lines after it name the files that were not saved.
        const QString headline = saved.out.section(u'\n', 0, 0);
        if (code == 0) {
            // The block of 1000 ms is announced in seconds, hence exactly 1 s. The newlines on
            // both sides make sure that the message has a line to itself.
            QVERIFY2(saved.err.contains(QLatin1String("\nserver busy, waiting 1 s\n")),
                     qPrintable(saved.err));
            // The pace depends on timing, so any number is accepted.
            QVERIFY2(saved.err.contains(QRegularExpression(
                         QStringLiteral("\npacing to \\d+ requests a minute\n"))),
                     qPrintable(saved.err));
            QVERIFY2(headline.endsWith(QLatin1String(" 0 not saved.")), qPrintable(headline));
            // What follows holds just for the long block, where the run ends early.
            return;
        }
        // 3600000 ms are 60 minutes. How many files were saved, and the time of day to run again,
        // differ from run to run and are matched as digits.
        const QRegularExpression shutOut(QStringLiteral(
            "the server asked to wait 60 minutes; saved so far: \\d+ of \\d+ files; run again "
            "after \\d\\d:\\d\\d"));
        QVERIFY2(headline.contains(shutOut), qPrintable(headline));
        QCOMPARE(headline.count(QLatin1String("asked to wait")), 1);
        // The first file named as not saved gives the same sentence as its cause.
        QVERIFY2(saved.out.section(u'\n', 1, 1).contains(shutOut), qPrintable(saved.out));
        // Nothing more was sent once the archive asked for an hour: only what was on its way.
        QVERIFY2(server_->pauseArrivals().size() <= 8,
                 qPrintable(QString::number(server_->pauseArrivals().size())));
    }

    void cancellingKeepsWholeFilesOnly() {
        demo::DemoServer::Options serverOptions;
        // Slows the files down so that the cancelling falls in the middle of the save. It belongs
        // together with the 900 ms below: if the save could finish sooner, there would be nothing
        // left to cancel.
        serverOptions.archiveFirstByteDelayMs = 200; // each file takes a while
        startArchive(serverOptions);
        // As Ctrl+C would, once the index is in and some files are on their way.
        QTimer::singleShot(900, [] { ui::cancelIndexSave(); });
        // Blocks this function, so the timer can fire only because the command runs an event loop
        // on this thread while it waits.
        const Run saved = run(ui::saveIndex, options(server_->mediaRoot()));
        QCOMPARE(saved.code, 1);
        QVERIFY2(saved.out.startsWith(QLatin1String("Cancelled: saved ")), qPrintable(saved.out));
        QVERIFY2(saved.out.contains(QLatin1String(": The SWF file was not saved: the saving was "
                                                  "cancelled.\n")),
                 qPrintable(saved.out));
        const QStringList files = testfiles::allFiles(folder_->path());
        // Fewer files than the index lists, or the cancelling came too late to test anything.
        QVERIFY(files.size() < expectedListing(*server_).size());
        for (const QString& file : files) {
            // A download that was cut short must not remain under a temporary name.
            QVERIFY2(file == QLatin1String("SHA256SUMS") || file.endsWith(QLatin1String(".swf")),
                     qPrintable(file));
        }
        // The test allows for there being no checksum list; if there is one, it has to agree with
        // the files on disk.
        if (files.contains(QStringLiteral("SHA256SUMS"))) {
            QVERIFY(testfiles::checksumsHold(folder_->path()));
        }
    }

    void aFileNotSavedIsNamedWithItsCause() {
        startArchive();
        // The file stays in the index and just its download fails, so the listing still counts it
        // and the number saved is one less.
        server_->setMissing({u'/' + kTown});
        const Run saved = run(ui::saveIndex, options(server_->mediaRoot()));
        const int files = int(expectedListing(*server_).size());
        QCOMPARE(saved.code, 1);
        QCOMPARE(saved.out,
                 QStringLiteral("Saved %1 files, 0 unchanged, 1 not saved.\n"
                                "%2: The SWF file was not saved: The server answered 404 Not "
                                "Found instead of the file.\n")
                     .arg(files - 1)
                     .arg(kTown));
        QVERIFY(!QFile::exists(folder_->path() + u'/' + kTown));
        // One failed file must not spoil the checksum list for those that were saved.
        QVERIFY(testfiles::checksumsHold(folder_->path()));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed, while timers and event loops
// still work.
QTEST_GUILESS_MAIN(TestIndexCommands)

#include "tst_index_commands.moc"
