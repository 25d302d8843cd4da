// CopyURLToFile and the internet layer under it, against a loopback server that misbehaves.

#include "download/download.h"
#include "download/file_transfer.h"
#include "download/movie_length.h"
#include "net/http.h"
#include "test_server.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <memory>

using download::CopyResult;
using download_test::pattern;
using namespace std::chrono_literals;

namespace {

// Planted at the target before a copy. A test that expects a failure reads the target back and
// compares it with this, so the text has to differ from the bodies the server hands out.
const QByteArray kOldContents = "the file saved before";

// The stall rows run into the second value: they expect the words "nothing for 1 second", so a
// change from 1s breaks their expected texts as well as their running time.
const net::Timeouts kShortTimeouts{5s, 1s};

// A file that cannot be opened reads as empty, the same as a file of no bytes. Tests for which
// that matters also check the folder's listing, which shows whether the file is there.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The checks in here return from this helper alone: a failure is recorded, but the calling test
// goes on. Opening truncates a file that is already there, and the file is closed on return, so
// the bytes are in place before the copy starts.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Hidden entries count, so a temporary file with a leading dot shows up as a leftover. The names
// come sorted, which lets callers compare whole lists; a folder that does not exist gives an empty
// list.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// The same without the entries that other processes come and go by (/proc's numbered folders).
QStringList stableEntries(const QString& folder) {
    // Anchored at both ends, so a name goes only if it is all digits: "4711" is dropped, while
    // "town.swf" or "k2j4x" stays.
    static const QRegularExpression kProcessNumber(QStringLiteral("^[0-9]+$"));
    QStringList names = entries(folder);
    names.removeIf([](const QString& name) { return kProcessNumber.match(name).hasMatch(); });
    return names;
}

} // namespace

// QTest carries column values in QVariants, so a type used in addColumn and QFETCH has to be known
// to the meta-type system.
Q_DECLARE_METATYPE(net::Timeouts)
Q_DECLARE_METATYPE(download_test::Step)

class TestDownload : public QObject {
    Q_OBJECT

    std::unique_ptr<download_test::TestServer> server_;
    std::unique_ptr<download_test::RefusingPort> refusing_;
    std::unique_ptr<download_test::UnansweredPort> unanswered_;
    std::unique_ptr<download_test::ResettingPort> resetting_;
    // The same kind of port as resetting_, but given bytes to send. The two lead to different
    // causes: without bytes the server "broke off the connection before it answered", with them
    // its answer "was no web answer".
    std::unique_ptr<download_test::ResettingPort> garbling_;
    // Replaced by init() for each test and each data row, which also deletes the folder before it
    // with all it holds.
    std::unique_ptr<QTemporaryDir> folder_;

    // Only a path; no file is made. It needs folder_, which init() sets after a test's data
    // function has run, so data functions must not call this and pass bare names or flags instead.
    QString target() const { return folder_->filePath(QStringLiteral("town.swf")); }

private slots:
    // Runs once, ahead of the data functions. That order is what lets rows ask server_ for
    // addresses and the other fixtures for their ports.
    void initTestCase() {
        download_test::clearProxyVariables();
        server_ = std::make_unique<download_test::TestServer>();
        refusing_ = std::make_unique<download_test::RefusingPort>();
        unanswered_ = std::make_unique<download_test::UnansweredPort>();
        resetting_ = std::make_unique<download_test::ResettingPort>();
        // A line of text with no HTTP status line, as the row "an answer that is no HTTP answer"
        // needs it.
        garbling_ = std::make_unique<download_test::ResettingPort>("no answer of the web\r\n");
    }
    // Runs after the last test, also when tests have failed. The folder is not released here; the
    // last one goes with the test object.
    void cleanupTestCase() {
        server_.reset();
        refusing_.reset();
        unanswered_.reset();
        resetting_.reset();
        garbling_.reset();
    }
    // A failed check in here makes QTest skip the test function for that row, so tests can use
    // folder_ without checking it again.
    void init() {
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(folder_->isValid());
    }

    // The expected bytes are worked out on the test's side, so a body that is cut, doubled or
    // converted as text would differ from them.
    void savesTheBodyInPlaceOfTheOldFile_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("10000 bytes that are no text") << "/bytes/10000" << pattern(10000);
        // An empty body is a success and replaces the old file with one of no bytes. Since
        // contents() gives the same for a missing file, the listing at the end of the test is what
        // proves that the file exists.
        QTest::newRow("empty body") << "/empty" << QByteArray();
        QTest::newRow("3 MiB body") << "/bytes/3145728" << pattern(3145728);
        // The chain ends at the same 10000 bytes as the first row, so a redirect's own body saved
        // in their place would fail the comparison.
        QTest::newRow("redirect chain") << "/redirect/4" << pattern(10000);
        // The body expected is the file's name with its space, so an address cut at the space, or
        // a name that came back as "my%20town.swf", fails.
        QTest::newRow("space in the address") << "/files/my town.swf" << QByteArray("my town.swf");
        // The test passes no agent to CopyURLToFile; the name has to come from the program itself.
        // It is the same one that the tests further down give to their sessions.
        QTest::newRow("agent is the program's name") << "/agent" << QByteArray("download_copy");
    }
    void savesTheBodyInPlaceOfTheOldFile() {
        QFETCH(QString, path);
        QFETCH(QByteArray, expected);
        // With an old file in place, the body has to replace it rather than be appended to it or
        // written over its beginning.
        writeFile(target(), kOldContents);

        const CopyResult result = download::CopyURLToFile(server_->url(path), target());

        QVERIFY2(result.ok, qPrintable(result.description));
        // Success is told in three ways that have to agree: ok is set, the code is 0 and the
        // description is empty.
        QCOMPARE(result.code, 0);
        QCOMPARE(result.description, QString());
        QCOMPARE(contents(target()), expected);
        // An exact listing: a temporary file left beside the target would be a second entry.
        QCOMPARE(entries(folder_->path()), QStringList{"town.swf"});
    }

    void savesIntoANewFile() {
        const CopyResult result = download::CopyURLToFile(server_->url("/bytes/10000"), target());
        QVERIFY2(result.ok, qPrintable(result.description));
        QCOMPARE(contents(target()), pattern(10000));
        // Temporary files are commonly made readable by their owner alone (mkstemp gives 0600).
        // One renamed to the target with those permissions would fail here.
        QCOMPARE(QFile(target()).permissions() & QFile::ReadOther, QFile::ReadOther);
    }

    // The body arrives in a new file, so the old file's permissions have to be carried over to it;
    // they do not survive a replacement by themselves.
    void replacedFileKeepsItsPermissions() {
        writeFile(target(), kOldContents);
        // Mode 0640, which is neither the 0600 common for temporary files nor the 0644 common for
        // new ones, so neither default can pass for the kept value.
        const auto permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
        QVERIFY(QFile::setPermissions(target(), permissions));

        const CopyResult result = download::CopyURLToFile(server_->url("/bytes/10000"), target());

        QVERIFY2(result.ok, qPrintable(result.description));
        // Qt also reports what the current user may do, as ReadUser and WriteUser. Those depend on
        // who runs the test, so they are masked out and the owner, group and other bits are
        // compared.
        QCOMPARE(QFile(target()).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                 permissions);
    }

    // A link at the target is replaced by the file; what it pointed to, elsewhere, is not touched.
    void linkAtTheTargetIsReplacedNotFollowed() {
        // A second folder, so that anything written beside the file the link points to shows up in
        // a listing of its own.
        QTemporaryDir elsewhere;
        const QString outside = elsewhere.filePath("outside.swf");
        writeFile(outside, kOldContents);
        QVERIFY(QFile::link(outside, target()));

        const CopyResult result = download::CopyURLToFile(server_->url("/bytes/10000"), target());

        QVERIFY2(result.ok, qPrintable(result.description));
        // Reading the target follows a link, so the comparison of contents would also pass if the
        // body had been written through it. This check and the one on the outside file rule that
        // out.
        QVERIFY(!QFileInfo(target()).isSymLink());
        QCOMPARE(contents(target()), pattern(10000));
        QCOMPARE(contents(outside), kOldContents);
        QCOMPARE(entries(elsewhere.path()), QStringList{"outside.swf"});
    }

    // The description column is the whole text for rows with kOpenFailed and a part of the text
    // for the others, as the test compares them differently.
    void failureLeavesEverythingAsItWas_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("oldFile");
        QTest::addColumn<long>("code");
        QTest::addColumn<QString>("description");

        // Shortens the rows. It captures the fixture, which is already running when the data
        // function is called.
        const auto at = [&](const char* path) { return server_->url(QString::fromLatin1(path)); };
        const QString openFailed = "An error occurred calling InternetOpenUrl function";
        QTest::newRow("404 with old file") << at("/status/404") << true << 404L << "404 Not Found";
        // Without an old file a failure must leave the folder empty: no file of zero bytes, no
        // saved error page and no temporary file.
        QTest::newRow("404 without old file") << at("/status/404") << false << 404L << "404";
        QTest::newRow("500") << at("/status/500") << true << 500L << "500 Internal Server Error";
        QTest::newRow("connection cut mid-body")
            << at("/cut") << true << download::kReadFailed << "broke off";
        QTest::newRow("cut without old file")
            << at("/cut") << false << download::kReadFailed << "broke off";
        // Here the count of bytes gives the failure away: fewer arrive than the header promised,
        // and that is reported with the same code and words as a cut connection.
        QTest::newRow("body shorter than Content-Length")
            << at("/short") << true << download::kReadFailed << "broke off";
        // A stall counts by where it happens. Once the body has begun it is a failed read, while
        // the same silence before the headers, in the next row, is a failed open.
        QTest::newRow("stall in the body")
            << at("/stall-body") << true << download::kReadFailed << "nothing for 1 second";
        QTest::newRow("stall before the headers")
            << at("/stall-headers") << true << download::kOpenFailed << openFailed;
        QTest::newRow("redirect loop")
            << at("/loop") << true << download::kOpenFailed << openFailed;
        // Redirects have to stay on web addresses; one that leads to a local file must fail the
        // open rather than copy that file to the target.
        QTest::newRow("redirect to a local file")
            << at("/to-file") << true << download::kOpenFailed << openFailed;
        QTest::newRow("connection refused")
            << QString("http://127.0.0.1:%1/town.swf").arg(refusing_->port()) << true
            << download::kOpenFailed << openFailed;
        // Only the scheme is changed, so a TLS handshake meets the plain HTTP server on its port.
        QTest::newRow("TLS with a server that speaks none")
            << at("/bytes/10").replace("http:", "https:") << true << download::kOpenFailed
            << openFailed;
        QTest::newRow("not a web address")
            << "ftp://127.0.0.1/town.swf" << true << download::kOpenFailed << openFailed;
    }
    void failureLeavesEverythingAsItWas() {
        QFETCH(QString, url);
        QFETCH(bool, oldFile);
        QFETCH(long, code);
        QFETCH(QString, description);
        if (oldFile) {
            writeFile(target(), kOldContents);
        }

        // The short timeouts bound the stall rows: they give up after one second of silence.
        const CopyResult result = download::CopyURLToFile(url, target(), kShortTimeouts);

        QVERIFY(!result.ok);
        QCOMPARE(result.code, code);
        // A failed open has one fixed text, whatever its cause, so it is compared whole. Other
        // descriptions carry details of their own, and only the part named in the row has to be in
        // them.
        if (code == download::kOpenFailed) {
            QCOMPARE(result.description, description);
        } else {
            QVERIFY2(result.description.contains(description), qPrintable(result.description));
        }
        // The old file has to keep its bytes and stand alone in the folder; without one, the
        // listing has to be empty.
        if (oldFile) {
            QCOMPARE(contents(target()), kOldContents);
            QCOMPARE(entries(folder_->path()), QStringList{"town.swf"});
        } else {
            QCOMPARE(entries(folder_->path()), QStringList());
        }
    }

    void emptyArgumentsTouchNothing_data() {
        QTest::addColumn<bool>("emptyUrl");
        QTest::addColumn<bool>("emptyFileName");
        QTest::newRow("empty address") << true << false;
        QTest::newRow("empty file name") << false << true;
        QTest::newRow("both empty") << true << true;
    }
    // The arguments have to be checked before anything else happens: no request goes out and no
    // file is made or changed.
    void emptyArgumentsTouchNothing() {
        QFETCH(bool, emptyUrl);
        QFETCH(bool, emptyFileName);
        writeFile(target(), kOldContents);

        // The address that is not empty is "/counted", whose requests the server counts, so a
        // request sent before the file name was checked would show.
        const CopyResult result = download::CopyURLToFile(
            emptyUrl ? QString() : server_->url("/counted"), emptyFileName ? QString() : target());

        QVERIFY(!result.ok);
        QCOMPARE(result.code, download::kInvalidArgument);
        QVERIFY(!result.description.isEmpty());
        // Compared with 0 and not with an earlier count, so this test has to run before
        // aRequestHeldBackIsNeverSent, whose row "let go" sends a request there. QTest runs the
        // slots in the order of their declaration.
        QCOMPARE(server_->countedRequests(), 0);
        QCOMPARE(contents(target()), kOldContents);
        QCOMPARE(entries(folder_->path()), QStringList{"town.swf"});
    }

    // We run as root in CI, where a chmod'ed folder stays writable; these targets refuse writes
    // whoever asks.
    void unwritableTargetIsAFailure_data() {
        QTest::addColumn<QString>("fileName");
        QTest::newRow("missing folder") << "missing/town.swf";
        QTest::newRow("folder is a regular file") << "plain-file/town.swf";
        // The folder around it is writable, so a temporary file could be made there; it is putting
        // a file in the place of a folder that cannot work. Whatever was made on the way has to be
        // gone afterwards.
        QTest::newRow("target is a folder") << "a-folder";
        QTest::newRow("folder of the kernel's process table") << "/proc/town.swf";
    }
    void unwritableTargetIsAFailure() {
        QFETCH(QString, fileName);
        writeFile(folder_->filePath("plain-file"), kOldContents);
        // The regular file and the folder are made for each row, though a row uses at most one of
        // them, so the listing taken before the copy holds both.
        QVERIFY(QDir(folder_->path()).mkdir("a-folder"));
        // A relative name is placed in the temporary folder; an absolute one such as
        // "/proc/town.swf" comes back unchanged.
        const QString path = QDir(folder_->path()).absoluteFilePath(fileName);
        const QString parent = QFileInfo(path).absolutePath();
        const QStringList before = entries(folder_->path());
        // The parent can lie outside the temporary folder, as with /proc, so it gets a listing of
        // its own. For a missing folder or a regular file as parent the list is empty before and
        // after.
        const QStringList parentBefore = stableEntries(parent);

        const CopyResult result = download::CopyURLToFile(server_->url("/bytes/10000"), path);

        QVERIFY(!result.ok);
        QCOMPARE(result.code, download::kWriteFailed);
        // The description has to name the file that could not be written, by its last part:
        // "town.swf" for "missing/town.swf", "a-folder" for the folder.
        QVERIFY2(result.description.contains(QFileInfo(path).fileName()),
                 qPrintable(result.description));
        QCOMPARE(entries(folder_->path()), before);
        QCOMPARE(stableEntries(parent), parentBefore);
        QCOMPARE(contents(folder_->filePath("plain-file")), kOldContents);
    }

    // A file size limit makes writes fail for root too, as a full disk would.
    void writeFailingMidBodyKeepsTheOldFile() {
        writeFile(target(), kOldContents);
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // A write past the limit raises SIGXFSZ, which ends the process by default. Ignored, it
        // leaves write() to fail with EFBIG, an error the copy can report.
        const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        // 64 KiB lets the copy begin, but the 3 MiB body runs into it long before its end. Only
        // the soft limit is lowered, because a process without privileges could not raise the hard
        // one again.
        limited.rlim_cur = 64 * 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);

        const CopyResult result = download::CopyURLToFile(server_->url("/bytes/3145728"), target());

        // The limit and the signal's handling belong to the whole process. They are put back
        // before the first check, because a failing check returns from the test and would leave
        // them in force for the tests after it.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, savedSignal);
        QVERIFY(!result.ok);
        QCOMPARE(result.code, download::kWriteFailed);
        QVERIFY2(result.description.contains("town.swf"), qPrintable(result.description));
        QCOMPARE(contents(target()), kOldContents);
        QCOMPARE(entries(folder_->path()), QStringList{"town.swf"});
    }

    // The body is 10000 bytes long, so 4096 takes at least three reads, 1 takes one read for each
    // byte, and 100000 offers more room than there is to fill. The test that uses these rows
    // stands further down.
    void connectionReadsAtMostTheAskedCount_data() {
        QTest::addColumn<int>("chunk");
        QTest::newRow("4096") << 4096;
        QTest::newRow("1") << 1;
        QTest::newRow("more than the body") << 100000;
    }
    // A body kept in memory (the capture index's pages) within its cap; past it the transfer
    // fails and keeps nothing. Nothing is written under the file name either way.
    void aBodyInMemoryStaysWithinItsCap_data() {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("kept");
        // The cap is 3 * 1024 * 1024 = 3145728 bytes and counts as allowed: a body of exactly that
        // size is kept, while one of 3145729 is not.
        QTest::newRow("up to the cap") << 3 * 1024 * 1024 << true;
        QTest::newRow("past it") << 3 * 1024 * 1024 + 1 << false;
        QTest::newRow("empty") << 0 << true;
    }
    void aBodyInMemoryStaysWithinItsCap() {
        QFETCH(int, bytes);
        QFETCH(bool, kept);
        const auto session = net::Session::open("download_copy");
        QVERIFY(session);
        // A file name is passed although inMemory is set; the listing at the end shows that
        // nothing is made under it, on success or failure.
        download::FileTransfer transfer(
            *session, server_->url(QStringLiteral("/bytes/%1").arg(bytes)), target(),
            {.timeouts = kShortTimeouts, .inMemory = 3 * 1024 * 1024});
        const auto outcome = transfer.run();
        // A row past the cap asks only that the outcome is not Saved; the description below says
        // which failure it was.
        QCOMPARE(outcome == download::FileTransfer::Outcome::Saved, kept);
        // Past the cap the body has to be empty: the bytes that did fit must not be handed out as
        // if they were the whole.
        QCOMPARE(transfer.body(), kept ? download_test::pattern(bytes) : QByteArray());
        if (!kept) {
            // The message gives the cap in MiB: 3145728 / 1048576 = 3.
            QCOMPARE(
                transfer.result().description,
                QStringLiteral("The answer is larger than the 3 MiB this program reads of it."));
        }
        QCOMPARE(entries(folder_->path()), QStringList());
    }

    // A request whose mayGo says no once its connection is made is never sent.
    void aRequestHeldBackIsNeverSent_data() {
        QTest::addColumn<bool>("mayGo");
        QTest::newRow("held back") << false;
        QTest::newRow("let go") << true;
    }
    void aRequestHeldBackIsNeverSent() {
        QFETCH(bool, mayGo);
        const auto session = net::Session::open("download_copy");
        QVERIFY(session);
        // The count runs on through the whole test program, so the check at the end compares with
        // its value before this request.
        const int before = server_->countedRequests();
        net::Request request;
        request.url = server_->url("/counted").toStdString();
        int asked = 0;
        // The callback counts its calls: it has to be asked exactly once for the request, whatever
        // it answers. It refers to locals of this test, so it must not be called after the test
        // returns.
        request.mayGo = [&] {
            ++asked;
            return mayGo;
        };
        // heldBack tells a request stopped by its own mayGo from one that went wrong; both come
        // back without a connection.
        net::Failure failure;
        const auto connection = net::Transfer::open(*session, request, &failure);
        QCOMPARE(asked, 1);
        QCOMPARE(bool(connection), mayGo);
        QCOMPARE(failure.heldBack, !mayGo);
        // The server's own count is the proof: it stays the same when the request is held back and
        // rises by one when it is let go.
        QCOMPARE(server_->countedRequests(), before + (mayGo ? 1 : 0));
    }

    void connectionReadsAtMostTheAskedCount() {
        QFETCH(int, chunk);

        // This test works on the layer below CopyURLToFile, where the caller supplies the buffer
        // and asks for each piece.
        const auto session = net::Session::open("download_copy");
        QVERIFY(session);
        // The address redirects, so the status 200 and the length 10000 checked next have to be
        // those of the final answer.
        const auto connection =
            net::Transfer::open(*session, server_->url("/redirect/2").toStdString(), {});
        QVERIFY(connection);
        QCOMPARE(connection->status(), 200L);
        QCOMPARE(connection->contentLength(), std::optional<long long>(10000));

        QByteArray body;
        std::vector<char> buffer(static_cast<std::size_t>(chunk));
        // A read may give fewer bytes than asked for, and that does not mean the end; the end is a
        // successful read of 0 bytes. A failed read has ok unset and stops the test with the
        // connection's error.
        for (;;) {
            const net::ReadResult piece = connection->read(buffer.data(), buffer.size());
            QVERIFY2(piece.ok, connection->error().c_str());
            // Checked before the bytes are appended, since a larger count would make the append
            // read past the buffer.
            QVERIFY(piece.count <= buffer.size());
            if (piece.count == 0) {
                break;
            }
            body.append(buffer.data(), static_cast<qsizetype>(piece.count));
        }
        QCOMPARE(body, pattern(10000));
        // Reading on after the end is allowed and gives the same answer again, a success with 0
        // bytes, not an error.
        const net::ReadResult again = connection->read(buffer.data(), buffer.size());
        QVERIFY(again.ok);
        QCOMPARE(again.count, std::size_t(0));
    }

    // The headers and the address are the final answer's, not a redirect's on the way.
    void connectionTellsTheFinalAnswersHeaders_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("finalPath");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        // The length has to be the 10000 of the file and not that of a redirect's answer, and the
        // address has to have moved on from "/redirect/2" to "/bytes/10000".
        QTest::newRow("after redirects") << "/redirect/2"
                                         << "/bytes/10000"
                                         << "Content-Length"
                                         << "10000";
        // HTTP header names do not depend on case, so an odd spelling has to find the same header.
        QTest::newRow("any case of the name") << "/bytes/10"
                                              << "/bytes/10"
                                              << "content-TYPE"
                                              << "application/x-shockwave-flash";
        QTest::newRow("an original's header") << "/archived"
                                              << "/archived"
                                              << "X-Archive-Orig-Last-Modified"
                                              << "Wed, 01 Jan 2020 12:00:00 GMT";
        // Location belongs to the redirect alone. An empty value here shows that headers gathered
        // on the way are dropped when the next answer begins.
        QTest::newRow("a redirect's header only") << "/redirect/1"
                                                  << "/bytes/10000"
                                                  << "Location"
                                                  << "";
        // A header that is absent reads as an empty string; there is no separate sign for it.
        QTest::newRow("absent") << "/bytes/10"
                                << "/bytes/10"
                                << "X-Nothing"
                                << "";
    }
    void connectionTellsTheFinalAnswersHeaders() {
        QFETCH(QString, path);
        QFETCH(QString, finalPath);
        QFETCH(QString, name);
        QFETCH(QString, value);
        const auto session = net::Session::open("download_copy");
        QVERIFY(session);
        const auto connection = net::Transfer::open(*session, server_->url(path).toStdString(), {});
        QVERIFY(connection);
        QCOMPARE(connection->status(), 200L);
        QCOMPARE(QString::fromStdString(connection->address()), server_->url(finalPath));
        QCOMPARE(QString::fromStdString(connection->header(name.toStdString())), value);
    }

    // At this level an error status is no failed open: the connection is there and carries the
    // status and its reason. CopyURLToFile is what turns it into a failure with the code 404.
    void connectionTellsTheFinalStatus() {
        const auto session = net::Session::open("download_copy");
        QVERIFY(session);
        const auto connection =
            net::Transfer::open(*session, server_->url("/status/404").toStdString(), {});
        QVERIFY(connection);
        QCOMPARE(connection->status(), 404L);
        QCOMPARE(connection->reason(), std::string("Not Found"));
    }

    // Every failed open of CopyURLToFile reads the same to the user; the layer keeps the cause.
    void connectionOpenFailureNamesItsCause_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<net::Timeouts>("timeouts");
        QTest::addColumn<QString>("cause"); // a pattern
        QTest::newRow("stall before the headers")
            << server_->url("/stall-headers") << kShortTimeouts << "nothing for 1 second";
        // The connect limit of 300 ms has to end this attempt; the 20 seconds beside it are too
        // long to be what did. The pattern accepts any of three wordings of a timeout.
        QTest::newRow("connect timeout")
            << QString("http://127.0.0.1:%1/").arg(unanswered_->port()) << net::Timeouts{300ms, 20s}
            << "Timeout was reached|timed out|timeout after";
        // Without its first letter, the word matches both "Connect" and "connect".
        QTest::newRow("connection refused")
            << QString("http://127.0.0.1:%1/").arg(refusing_->port()) << kShortTimeouts << "onnect";
        QTest::newRow("redirect loop") << server_->url("/loop") << kShortTimeouts << "redirects";
        QTest::newRow("redirect to a local file")
            << server_->url("/to-file") << kShortTimeouts << "file";
        QTest::newRow("TLS with a server that speaks none")
            << server_->url("/empty").replace("http:", "https:") << kShortTimeouts << "SSL";
    }
    void connectionOpenFailureNamesItsCause() {
        QFETCH(QString, url);
        QFETCH(net::Timeouts, timeouts);
        QFETCH(QString, cause);
        const auto session = net::Session::open("download_copy");
        QVERIFY(session);
        std::string error;
        // This form of open() writes the cause as text into the string passed last, and returns a
        // null connection on failure.
        const auto connection = net::Transfer::open(*session, url.toStdString(), timeouts, &error);
        QVERIFY(!connection);
        QVERIFY2(QString::fromStdString(error).contains(QRegularExpression(cause)), error.c_str());
    }

    // Save tells "not connected" only where no connection could be made; every other open
    // failure keeps its own cause for the user, in the program's words (the HTTP library's go
    // to standard error).
    void openFailureKeepsItsCause_data() {
        // The causes are patterns anchored at the start. Those that end in "$" fix the whole text,
        // while the others leave room for details after it.
        QTest::addColumn<QString>("url");
        QTest::addColumn<net::Timeouts>("timeouts");
        QTest::addColumn<bool>("notConnected");
        QTest::addColumn<QString>("cause"); // a pattern
        // The one row with notConnected set: the server's side turned the connection down.
        QTest::newRow("connection refused")
            << QString("http://127.0.0.1:%1/town.swf").arg(refusing_->port()) << kShortTimeouts
            << true << "^could not connect to the server \\(connection refused\\)\\.$";
        // Here the connection was made and then broken, so it does not count as "not connected",
        // though no answer came.
        QTest::newRow("connection reset")
            << QString("http://127.0.0.1:%1/town.swf").arg(resetting_->port()) << kShortTimeouts
            << false << "^the server broke off the connection before it answered\\.$";
        // The same plain server as in the earlier TLS rows, but now the cause has to be the
        // program's own sentence instead of the library's words.
        QTest::newRow("TLS with a server that speaks none")
            << server_->url("/bytes/10").replace("http:", "https:") << kShortTimeouts << false
            << "^the secure connection to the server failed\\.$";
        QTest::newRow("redirect loop") << server_->url("/loop") << kShortTimeouts << false
                                       << "^the server redirected in a loop or too many times";
        QTest::newRow("stall before the headers")
            << server_->url("/stall-headers") << kShortTimeouts << false
            << "^the server did not answer in time \\(the server sent nothing for 1 second\\)";
        // No connection comes about here either, but running out of time is told as a server that
        // did not answer in time, with notConnected unset.
        QTest::newRow("connect timeout")
            << QString("http://127.0.0.1:%1/").arg(unanswered_->port()) << net::Timeouts{300ms, 20s}
            << false << "^the server did not answer in time";
        QTest::newRow("redirect to a local file")
            << server_->url("/to-file") << kShortTimeouts << false
            << "^the address or a redirect leads to no web address";
        QTest::newRow("an answer that is no HTTP answer")
            << QString("http://127.0.0.1:%1/town.swf").arg(garbling_->port()) << kShortTimeouts
            << false << "^the server's answer was no web answer\\.$";
    }
    void openFailureKeepsItsCause() {
        QFETCH(QString, url);
        QFETCH(net::Timeouts, timeouts);
        QFETCH(bool, notConnected);
        QFETCH(QString, cause);
        // The old file is there for each cause, so each way of failing to open is also checked for
        // leaving it alone.
        writeFile(target(), kOldContents);

        const CopyResult result = download::CopyURLToFile(url, target(), timeouts);

        QVERIFY(!result.ok);
        // The code is the same for all rows; notConnected and cause are what tell them apart.
        QCOMPARE(result.code, download::kOpenFailed);
        QCOMPARE(result.notConnected, notConnected);
        QVERIFY2(result.cause.contains(QRegularExpression(cause)), qPrintable(result.cause));
        QCOMPARE(contents(target()), kOldContents);
        QCOMPARE(entries(folder_->path()), QStringList{"town.swf"});
    }

    // A failed open has a fixed description and a separate cause. A failure after it, such as an
    // error status, has just one text, which has to stand in both fields so that a caller can show
    // the cause in either case.
    void failureAfterTheOpenCarriesItsDescriptionAsCause() {
        const CopyResult result = download::CopyURLToFile(server_->url("/status/404"), target());
        QVERIFY(!result.ok);
        QVERIFY(!result.notConnected);
        QCOMPARE(result.cause, result.description);
    }

    void savedFileCarriesTheServersDate_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        // Both rows are held against the same constant, so the plain Last-Modified and the
        // archive's header for the original's date have to lead to the same second.
        QTest::newRow("Last-Modified")
            << "/s/dated.swf" << download_test::scriptedBody("dated.swf");
        QTest::newRow("an archive's original date") << "/archived" << QByteArray("archived");
    }
    void savedFileCarriesTheServersDate() {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        // Needed by the first row only; "/archived" is not a scripted address, so the script goes
        // unused there.
        server_->script("dated.swf", {download_test::Step::Whole});
        const CopyResult result = download::CopyURLToFile(server_->url(path), target());
        QVERIFY2(result.ok, qPrintable(result.description));
        QCOMPARE(contents(target()), body);
        struct stat saved {};
        QCOMPARE(::stat(QFile::encodeName(target()).constData(), &saved), 0);
        // Whole seconds are compared, as an HTTP date holds nothing finer.
        QCOMPARE(qint64(saved.st_mtim.tv_sec), download_test::kScriptedLastModified);
    }

    // Single Save asks nothing conditional; a server's odd answer never replaces the old file
    // with what is not the file.
    void faultFront_data() {
        QTest::addColumn<QString>("name");
        // The steps are the server's answers to the requests for this file, in their order.
        QTest::addColumn<QList<download_test::Step>>("steps");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("bytes"); // "body", "old"
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("cause");
        using S = download_test::Step;
        // A 304 has no body and makes sense only as the answer to a conditional request. Taken as
        // a success here, it would put an empty file in the place of the old one.
        QTest::newRow("304 to Save, which asks nothing")
            << "town.swf" << QList{S::NotModified} << false << "old" << 1
            << "The server answered 304 Not Modified to a request that was not conditional.";
        // The test gives the old file the server's own date, so this row shows that even then the
        // whole file is asked for and taken.
        QTest::newRow("304 even to a file that is there and dated")
            << "town.swf" << QList{S::Whole} << true << "body" << 1 << "";
        QTest::newRow("204") << "town.swf" << QList{S::NoContent} << false << "old" << 1
                             << "The server answered 204 No Content instead of the file.";
        // The bytes expected are the plain body, so the coding has to be undone before the file is
        // saved.
        QTest::newRow("gzip") << "town.swf" << QList{S::Gzip} << true << "body" << 1 << "";
        QTest::newRow("deflate") << "cws-movie.swf" << QList{S::Deflate} << true << "body" << 1
                                 << "";
        // A coding that cannot be undone fails the copy, and the message names it; saving the
        // coded bytes would leave a file nobody can open.
        QTest::newRow("unknown coding")
            << "town.swf" << QList{S::UnknownCoding} << false << "old" << 1
            << "The server sent the file in an encoding this program cannot read (x-squeezed).";
        // Without a length from the server, a cut looks like a normal end. The length in the
        // movie's own header shows that bytes are missing, so a second request is made and its
        // whole answer is saved.
        QTest::newRow("movie cut without a length is asked again")
            << "movie.swf" << QList{S::CutNoLength, S::WholeNoLength} << true << "body" << 2 << "";
        // The second step is there as a trap: a needless second request would get the cut movie,
        // and the count of requests would be 2 instead of 1.
        QTest::newRow("whole movie without a length is taken at once")
            << "movie.swf" << QList{S::WholeNoLength, S::CutNoLength} << true << "body" << 1 << "";
        // Both answers fall short, so after the second request the copy fails and the old file
        // stays, rather than a movie that cannot be unpacked to its end.
        QTest::newRow("packed movie whose stream ends early")
            << "zws-movie.swf" << QList{S::CutNoLength, S::Short} << false << "old" << 2
            << "The download broke off before the whole file arrived";
    }
    void faultFront() {
        QFETCH(QString, name);
        QFETCH(QList<download_test::Step>, steps);
        QFETCH(bool, ok);
        QFETCH(QString, bytes);
        QFETCH(int, requests);
        QFETCH(QString, cause);
        // The row's tag is part of the address because the server lives through all rows and keeps
        // a record for each name. Rows that share "town.swf" would otherwise see each other's
        // steps and requests.
        const QString scripted = QStringLiteral("single/%1/%2").arg(QTest::currentDataTag(), name);
        server_->script(scripted, steps);
        writeFile(target(), kOldContents);
        // Access and modification time of the old file are set to the date the server gives for
        // its file, the case in which a conditional request would have most reason to be sent.
        struct timespec times[2] = {{download_test::kScriptedLastModified, 0},
                                    {download_test::kScriptedLastModified, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(target()).constData(), times, 0), 0);

        const CopyResult result =
            download::CopyURLToFile(server_->url("/s/" + scripted), target(), kShortTimeouts);

        QVERIFY2(result.ok == ok, qPrintable(result.cause));
        QVERIFY2(cause.isEmpty() || result.cause.startsWith(cause), qPrintable(result.cause));
        QCOMPARE(contents(target()),
                 bytes == "body" ? download_test::scriptedBody(scripted) : kOldContents);
        QCOMPARE(server_->scriptedRequests(scripted).size(), requests);
        // The first request must not be conditional. Indexing the list is fine here because the
        // line above has checked its size, and each row expects at least one request.
        QVERIFY(!server_->scriptedRequests(scripted)[0].conditional);
        QCOMPARE(entries(folder_->path()), QStringList{"town.swf"});
    }

    // A body broken off midway is asked for from the byte where it broke, with the first
    // answer's ETag as If-Range when it had one: a 206 from there continues the file, a 200
    // (a server that ignores ranges, or a file that changed) starts it over. A body broken
    // off on every try fails after three such requests, and the old file stays.
    void brokenBodyResumes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QList<download_test::Step>>("steps");
        QTest::addColumn<QString>("bytes"); // "body", "changed", "old"
        QTest::addColumn<QStringList>("ranges");
        QTest::addColumn<QStringList>("ifRanges");
        using S = download_test::Step;
        const QString v1 = QStringLiteral("\"v1\"");
        // The first byte still missing after so many pieces, in the form of a Range header. Bytes
        // are counted from 0, so with two pieces saved the request starts at 2 * kCutPiece and is
        // open to the end.
        const auto from = [](qsizetype pieces) {
            return QStringLiteral("bytes=%1-").arg(pieces * download_test::kCutPiece);
        };
        // The third request starts after two pieces, not one: what the second answer brought is
        // kept as well, so progress adds up from try to try.
        QTest::newRow("cut twice, with an ETag")
            << "town.swf" << QList{S::CutTagged, S::CutTagged, S::WholeTagged} << "body"
            << QStringList{"", from(1), from(2)} << QStringList{"", v1, v1};
        // With no ETag there is nothing to put into If-Range, so the range is asked for without a
        // condition and the header has to be absent, seen here as an empty string.
        QTest::newRow("cut twice, without validators")
            << "town.swf" << QList{S::CutUntagged, S::CutUntagged, S::WholeTagged} << "body"
            << QStringList{"", from(1), from(2)} << QStringList{"", "", ""};
        QTest::newRow("a movie cut, then the rest")
            << "movie.swf" << QList{S::CutTagged, S::WholeTagged} << "body"
            << QStringList{"", from(1)} << QStringList{"", v1};
        // The answer holds the file from its first byte. Appended to the piece already saved, it
        // would repeat that piece at the start, so the file has to be begun again.
        QTest::newRow("the server ignores the range")
            << "town.swf" << QList{S::CutUntagged, S::IgnoresRange} << "body"
            << QStringList{"", from(1)} << QStringList{"", ""};
        // The file expected is the changed one throughout; a piece of the old version followed by
        // the new one would be the worst result, since its damage shows nowhere.
        QTest::newRow("the file changed meanwhile")
            << "town.swf" << QList{S::CutTagged, S::ChangedTagged} << "changed"
            << QStringList{"", from(1)} << QStringList{"", v1};
        // Silence counts like a cut once the timeout has passed. The offset depends on the size of
        // the body, which depends on the scripted name, so the test fills it in later.
        QTest::newRow("silent midway") // "half": where the step fell silent
            << "town.swf" << QList{S::Stall, S::WholeTagged} << "body" << QStringList{"", "half"}
            << QStringList{"", ""};
        // One step answers all four requests, the first and three that resume, so the last step of
        // a list goes on being used. Each try gains one piece, and still the copy gives up after
        // the third.
        QTest::newRow("cut on every try")
            << "large.swf" << QList{S::CutTagged} << "old"
            << QStringList{"", from(1), from(2), from(3)} << QStringList{"", v1, v1, v1};
    }
    void brokenBodyResumes() {
        QFETCH(QString, name);
        QFETCH(QList<download_test::Step>, steps);
        QFETCH(QString, bytes);
        QFETCH(QStringList, ranges);
        QFETCH(QStringList, ifRanges);
        const QString scripted = QStringLiteral("resume/%1/%2").arg(QTest::currentDataTag(), name);
        server_->script(scripted, steps);
        writeFile(target(), kOldContents);

        const CopyResult result =
            download::CopyURLToFile(server_->url("/s/" + scripted), target(), kShortTimeouts);

        QVERIFY2(result.ok == (bytes != "old"), qPrintable(result.cause));
        QCOMPARE(contents(target()), bytes == "body"      ? download_test::scriptedBody(scripted)
                                     : bytes == "changed" ? download_test::changedBody(scripted)
                                                          : kOldContents);
        if (bytes == "old") {
            QVERIFY2(result.description.contains("broke off"), qPrintable(result.description));
        }
        // Puts the real offset in place of the word: half the body's size, rounded down. Rows
        // without the word are left as they are.
        ranges.replaceInStrings(
            QStringLiteral("half"),
            QStringLiteral("bytes=%1-").arg(download_test::scriptedBody(scripted).size() / 2));
        // One entry for each request in the order of arrival, so the comparisons below check the
        // number of requests along with their headers.
        QStringList seenRanges, seenIfRanges;
        for (const auto& request : server_->scriptedRequests(scripted)) {
            seenRanges.append(request.range);
            seenIfRanges.append(request.ifRange);
        }
        // An empty first entry means that the first request asks for the whole file, without a
        // range.
        QCOMPARE(seenRanges, ranges);
        QCOMPARE(seenIfRanges, ifRanges);
        QCOMPARE(entries(folder_->path()), QStringList{"town.swf"});
    }

    // A body that starts like a movie is as long as its header states, whatever pieces it
    // arrives in; anything else has no length to check.
    void movieLengthTellsAMovieCutShort_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("arrived"); // -1: nothing missing
        QTest::addColumn<qint64>("stated");
        // One body of each kind: plain, packed with zlib and packed with LZMA.
        const QByteArray fws = download_test::scriptedBody("whole fws movie.swf");
        const QByteArray cws = download_test::scriptedBody("whole cws movie.swf");
        const QByteArray zws = download_test::scriptedBody("whole zws movie.swf");
        // The packed rows expect this length too, because a movie's header states its size
        // unpacked, not the number of bytes sent.
        const qint64 length = fws.size();
        QTest::newRow("no movie") << QByteArray("hello, world") << -1LL << 0LL;
        QTest::newRow("empty") << QByteArray() << -1LL << 0LL;
        QTest::newRow("plain, whole") << fws << -1LL << 0LL;
        QTest::newRow("plain, cut") << fws.left(1000) << 1000LL << length;
        // Bytes beyond the stated length are no shortfall; only missing ones are.
        QTest::newRow("plain, more than its header states") << fws + "more" << -1LL << 0LL;
        // Two bytes could still be the start of a movie, but the length is not known yet. The
        // stated size is then the 8 bytes of the header itself: three of signature, one of version
        // and four of length.
        QTest::newRow("only the first bytes of a header") << QByteArray("FW") << 2LL << 8LL;
        QTest::newRow("zlib, whole") << cws << -1LL << 0LL;
        QTest::newRow("zlib, cut") << cws.left(20) << -2LL << length;
        // The last four bytes of a zlib stream are its checksum. Without them all of the movie can
        // be unpacked, so arrived equals stated, and yet the body counts as cut because its stream
        // has not ended.
        QTest::newRow("zlib, its stream's end missing") << cws.chopped(4) << length << length;
        // After the 8 bytes of header come bytes that do not start a zlib stream: its first two,
        // read as one number, must be a multiple of 31, and 0x7878 is not. Such a body cannot be
        // measured, so nothing is reported missing.
        QTest::newRow("zlib, not zlib") << cws.left(8) + QByteArray(100, 'x') << -1LL << 0LL;
        QTest::newRow("LZMA, whole") << zws << -1LL << 0LL;
        QTest::newRow("LZMA, cut") << zws.left(40) << -2LL << length; // -2: fewer than stated
    }
    void movieLengthTellsAMovieCutShort() {
        QFETCH(QByteArray, body);
        QFETCH(qint64, arrived);
        QFETCH(qint64, stated);
        // Piece by piece the header arrives over eight calls, then split 7 and 1 between two
        // calls, then in one go. The verdict must not depend on where the pieces are divided.
        for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(1) << 20}) {
            // A new counter for each size, since it adds up what it is fed. For the empty body
            // feed() is not called at all, and the answer still has to be that nothing is missing.
            download::MovieLength length;
            for (qsizetype at = 0; at < body.size(); at += piece) {
                length.feed(body.constData() + at,
                            static_cast<std::size_t>(std::min(piece, body.size() - at)));
            }
            const auto shortfall = length.shortfall();
            QCOMPARE(shortfall.has_value(), arrived != -1);
            if (!shortfall) {
                continue;
            }
            QCOMPARE(shortfall->stated, stated);
            // How much a cut stream yields when unpacked depends on the decoder, so for -2 it is
            // enough that it is less than stated.
            if (arrived == -2) {
                QVERIFY(shortfall->arrived < stated);
            } else {
                QCOMPARE(shortfall->arrived, arrived);
            }
        }
    }

    // Bytes past a Content-Length, left on a kept connection, are no answer to the next
    // request: that one is asked again on a new connection.
    void bytesPastTheLengthAreNoAnswerToTheNext() {
        server_->script("excess/first.swf", {download_test::Step::Excess});
        server_->script("excess/second.swf", {download_test::Step::Whole});
        // Both transfers share this session, which is what lets the second one meet the connection
        // that the first left behind.
        const auto session = net::Session::open("download_copy");
        QVERIFY(session);
        for (const QString name : {"excess/first.swf", "excess/second.swf"}) {
            const QString file = folder_->filePath(QFileInfo(name).fileName());
            // The first transfer has to succeed and save exactly its body, without the bytes that
            // came after the stated length.
            download::FileTransfer transfer(*session, server_->url("/s/" + name), file,
                                            {kShortTimeouts, false});
            QCOMPARE(transfer.run(), download::FileTransfer::Outcome::Saved);
            QCOMPARE(contents(file), download_test::scriptedBody(name));
        }
        // Two requests for the second file: the one sent on the old connection, where the stray
        // bytes stood in the way of its answer, and the one repeated on a new connection.
        QCOMPARE(server_->scriptedRequests("excess/second.swf").size(), 2);
    }

    // What a killed Save left beside its file goes with the next Save into that folder.
    void saveRemovesTemporaryFilesThatAnEarlierRunLeft() {
        // The two names differ only in the leading dot. The dotted one is taken for a temporary
        // file and goes; the other could be a file of the user's and has to stay.
        for (const char* name : {".town.swf.k2j4x.part", "town.swf.k2j4x.part"}) {
            writeFile(folder_->filePath(name), kOldContents);
            // Both files are dated 1000 seconds after the start of 1970, so neither can pass for
            // the temporary file of a copy that is still running.
            const timespec times[2] = {{1000, 0}, {1000, 0}};
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(folder_->filePath(name)).constData(),
                                 times, 0),
                     0);
        }
        const CopyResult result = download::CopyURLToFile(server_->url("/bytes/10"), target());
        QVERIFY2(result.ok, qPrintable(result.description));
        QCOMPARE(entries(folder_->path()), (QStringList{"town.swf", "town.swf.k2j4x.part"}));
    }

    // A Last-Modified later than the answer's Date is not taken as the file's time.
    void futureDateIsNotTheFilesTime() {
        server_->script("future.swf", {download_test::Step::FutureDate});
        // Taken before the copy, so that the file's time can be bracketed: it has to lie between
        // this second and the one after the save, which makes it the time of saving and not the
        // server's date.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const CopyResult result = download::CopyURLToFile(server_->url("/s/future.swf"), target());
        QVERIFY2(result.ok, qPrintable(result.description));
        const qint64 modified = QFileInfo(target()).lastModified().toSecsSinceEpoch();
        QVERIFY(modified >= before && modified <= QDateTime::currentSecsSinceEpoch());
    }

    // Driven from the event loop, a transfer leaves the loop running: a timer keeps ticking.
    void drivenTransferLetsTheEventLoopRun() {
        // Declared before the session because the session's callback refers to it. It is still
        // null while the session is being opened, hence the test for null in the callback.
        std::unique_ptr<download::FileTransfer> transfer;
        QEventLoop loop;
        // The session calls this when there is something to do. advance() does the work that is
        // possible without waiting and returns true once the transfer is over, which ends the
        // loop.
        const auto session = net::Session::openDriven("download_copy", [&] {
            if (transfer && transfer->advance()) {
                loop.quit();
            }
        });
        QVERIFY(session);
        transfer = std::make_unique<download::FileTransfer>(
            *session, server_->url("/bytes/3145728"), target(), download::FileTransfer::Options{});
        // A timer of 1 ms on the same loop: if a step of the transfer blocked until the end of the
        // body, it would get no turn and its count would stay 0.
        QTimer ticker;
        ticker.setInterval(1);
        QSignalSpy ticks(&ticker, &QTimer::timeout);
        ticker.start();
        transfer->start();
        // A way out after 60 seconds: if the transfer hangs, the loop still ends and the check of
        // the outcome fails, instead of the test running on without end.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        QCOMPARE(transfer->outcome(), download::FileTransfer::Outcome::Saved);
        QCOMPARE(transfer->received(), 3145728LL);
        QCOMPARE(contents(target()), pattern(3145728));
        QVERIFY(ticks.size() > 0);
    }

    void cancelledDrivenTransferKeepsNothing() {
        writeFile(target(), kOldContents);
        std::unique_ptr<download::FileTransfer> transfer;
        const auto session = net::Session::openDriven("download_copy", [&] {
            if (transfer) {
                transfer->advance();
            }
        });
        QVERIFY(session);
        // The body begins and then falls silent, so the transfer is caught halfway, with bytes
        // received and no end in sight.
        transfer = std::make_unique<download::FileTransfer>(
            *session, server_->url("/stall-body"), target(), download::FileTransfer::Options{});
        transfer->start();
        // Waits by running the event loop, which is also what drives the transfer. Bytes must have
        // arrived first, or there would be no temporary file for the cancel to remove.
        QTRY_VERIFY_WITH_TIMEOUT(transfer->received() > 0, 60000);
        QVERIFY(entries(folder_->path()).size() == 2); // the temporary file beside the old one
        // No event loop runs between this call and the checks, so the cancel has to be complete on
        // return: outcome set, temporary file removed, old file untouched.
        transfer->cancel();
        QCOMPARE(transfer->outcome(), download::FileTransfer::Outcome::Cancelled);
        QCOMPARE(contents(target()), kOldContents);
        QCOMPARE(entries(folder_->path()), QStringList{"town.swf"});
    }

    void connectionsOutliveTheirSession() {
        auto session = net::Session::open("download_copy");
        QVERIFY(session);
        const auto connection =
            net::Transfer::open(*session, server_->url("/bytes/10000").toStdString(), {});
        QVERIFY(connection);
        // Released while the body is still unread. The connection has to keep alive whatever it
        // needs of the session, as all reads follow after this line.
        session.reset();
        char buffer[4096];
        qsizetype total = 0;
        // The starting value of 1 only gets the loop past its first test; it is overwritten by the
        // first read before anything is added to the total.
        for (net::ReadResult piece{true, 1}; piece.count > 0;) {
            piece = connection->read(buffer, sizeof buffer);
            QVERIFY(piece.ok);
            total += static_cast<qsizetype>(piece.count);
        }
        QCOMPARE(total, 10000);
    }
};

// Makes a main() with a QCoreApplication and no GUI, so the tests run without a display and still
// have the event loop that the driven transfers need.
QTEST_GUILESS_MAIN(TestDownload)
#include "tst_copy.moc"
