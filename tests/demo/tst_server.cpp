// The demo media server over real loopback HTTP.

#include "demo/archive_index.h"
#include "demo/catalogue.h"
#include "demo/demo_server.h"
#include "demo/movies.h"

#include "collection/server_index.h"
#include "swf/swf.h"

#include <httplib.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocale>
#include <QSet>
#include <QTest>
#include <QTimeZone>
#include <QUrlQuery>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace {

// What one request left behind. The test can compare a refused or broken connection with an HTTP
// status in the same field, and body may hold bytes although status is -1, when a download broke
// off midway.
struct Fetched {
    int status = -1; // -1: no answer at all
    QByteArray body;
    int pieces = 0; // how many times the body arrived in a separate read
};

// Makes a new client, and so a new connection, for each call. Redirects are not followed, as is
// the client's default, so a 302 is reported as 302. Headers are not kept: tests that look at them
// use a client of their own.
Fetched fetch(int port, const QString& path) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(10);
    client.set_read_timeout(30);
    Fetched out;
    // The body goes through a receiver instead of res->body, because only the receiver sees the
    // separate reads that pieces counts. Returning true asks for more; false would cancel the
    // download.
    const auto res = client.Get(path.toStdString(), [&](const char* data, size_t size) {
        out.body.append(data, qsizetype(size));
        ++out.pieces;
        return true;
    });
    // The result is empty when connecting failed or the connection broke before the end, and
    // status then keeps its -1.
    if (res) {
        out.status = res->status;
    }
    return out;
}

// True when the local address of the listening socket on port is exactly 127.0.0.1.
std::optional<bool> listensOnLoopbackOnly(int port) {
    // Linux lists its IPv4 TCP sockets here. Where the file cannot be opened the answer is
    // nullopt, which is not equal to true, so a comparison with true fails as well.
    QFile tcp(QStringLiteral("/proc/net/tcp"));
    if (!tcp.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // The table writes ports as four upper-case hex digits: port 8080 becomes ":1F90", and port 80
    // would be padded to ":0050".
    const QString wanted = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    std::optional<bool> found;
    for (const QByteArray& raw : tcp.readAll().split('\n')) {
        const QStringList fields = QString::fromLatin1(raw).simplified().split(u' ');
        // fields: sl local_address rem_address st ...; st 0A is LISTEN
        if (fields.size() < 4 || fields[3] != QLatin1String("0A") || !fields[1].endsWith(wanted)) {
            continue;
        }
        found = fields[1] == QStringLiteral("0100007F") + wanted && found.value_or(true);
    }
    return found;
}

} // namespace

// Each test slot builds a DemoServer of its own, so request logs, counters and rate-limit pauses
// never carry over from one test to the next. A slot ending in _data fills the table for the slot
// of the same name, which then runs once per row.
class TestDemoServer : public QObject {
    Q_OBJECT

private slots:
    void servesTheClientAndEveryContentFile();
    void publishesSixIssuesAndTheNext();
    void othersAreNotFound_data();
    void othersAreNotFound();
    void countsAnalyticsReports();
    void slowContentArrivesInPieces();
    void bindsLoopbackOnly();
    void stopsEvenDuringASlowDownload();
    void archiveStandIn_data();
    void archiveStandIn();
    void archiveIsBusyFirst();
    void answersConditionalRequests_data();
    void answersConditionalRequests();
    void archiveRateLimitAnswersBusyThenRefuses();
    void archiveRateLimitBlocksAsAsked_data();
    void archiveRateLimitBlocksAsAsked();
    void archiveIndexComesInPages();
    void archiveIndexIsBusyFirst();
    void partsAreServedAndLoaded();

private:
    // Writes a reason to why only when it returns false; why must point to a string.
    static bool isAvm1Movie(const QByteArray& bytes, QString* why);
};

// Fetches each published path once, the client first, and then checks the server's own records
// against what was asked.
void TestDemoServer::servesTheClientAndEveryContentFile() {
    demo::DemoServer server;
    QVERIFY(server.start());
    QVERIFY(server.port() > 0);
    QCOMPARE(server.root(), QStringLiteral("http://127.0.0.1:%1").arg(server.port()));

    // The list leaves the client out: it has 103 entries here and 104 once the client's path is
    // put in front below.
    QStringList paths = server.contentPaths();
    // 64 rooms, 17 books, 15 catalogues, and the next issue with the six published ones.
    QCOMPARE(paths.size(), 64 + 17 + 15 + 7);
    // A set drops duplicates, so equal sizes mean that no path is listed twice.
    QCOMPARE(QSet<QString>(paths.begin(), paths.end()).size(), paths.size());
    paths.prepend(QLatin1String(demo::kClientPath));
    QSet<QByteArray> movies; // each file shows its own name, so no two are alike
    for (const QString& path : paths) {
        const Fetched got = fetch(server.port(), path);
        QVERIFY2(got.status == 200, qPrintable(path));
        QString why;
        QVERIFY2(isAvm1Movie(got.body, &why), qPrintable(path + QLatin1String(": ") + why));
        movies.insert(got.body);
    }
    // 104 different bodies for 104 paths: a path answered with another one's movie would make the
    // set smaller.
    QCOMPARE(movies.size(), paths.size());
    // The log is in the order of the requests, and nothing else asks this server, so it must match
    // the loop exactly.
    QCOMPARE(server.requestCount(QLatin1String(demo::kClientPath)), 1);
    QCOMPARE(server.requestLog().size(), paths.size());
    QCOMPARE(server.requestLog().last(), paths.last());
}

// Checks the crumbs that name the issues against the files that are served, without any HTTP.
void TestDemoServer::publishesSixIssuesAndTheNext() {
    const demo::NewsCrumbs& news = demo::newsCrumbs();
    QStringList paths{news.currentNews};
    for (int k = 0; k < 6; ++k) {
        // The issues run from the newest backwards without a gap. Were newestIssue 12, the six
        // crumbs would have to read Issue:12 down to Issue:7.
        QCOMPARE(news.issues[k].crumb, QStringLiteral("Issue:%1").arg(news.newestIssue - k));
        paths.append(news.issues[k].path);
    }
    QSet<QString> files;
    // The list of paths is there before start(), so a temporary server that is never started is
    // enough.
    const QStringList served = demo::DemoServer().contentPaths();
    for (const QString& path : paths) {
        // The crumbs hold paths relative to the news folder, while contentPaths() gives them from
        // the root.
        QVERIFY2(served.contains(QLatin1String(demo::kNewsFolder) + path), qPrintable(path));
        files.insert(path.section(u'/', -1)); // saved under this name: no two may share it
    }
    // Seven names: the current issue and the six in the list.
    QCOMPARE(files.size(), 7);
}

// Several rows are near misses of paths that are served, changed in the folder, the letter case or
// the spelling, to show that a path has to match exactly.
void TestDemoServer::othersAreNotFound_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("root") << "/";
    QTest::newRow("unknown room") << "/play/v2/content/global/rooms/nowhere.swf";
    QTest::newRow("room in the wrong folder") << "/play/v2/content/local/en/books/town.swf";
    QTest::newRow("party label kept whole")
        << "/play/v2/content/global/rooms/party3 (may not load).swf";
    QTest::newRow("upper case") << "/play/v2/content/global/rooms/Town.swf";
    QTest::newRow("client folder") << "/play/v2/client/";
    // Resolved, this path would climb from rooms to /play/v2 and end at /play/v2/client/load.swf,
    // which is served. A 404 therefore shows that the dots are not resolved into a match.
    QTest::newRow("climbing out") << "/play/v2/content/global/rooms/../../../client/load.swf";
    QTest::newRow("encoded climb") << "/play/v2/content/global/rooms/%2e%2e/town.swf";
    QTest::newRow("issue not published")
        << "/play/v2/content/local/en/news/2026/issue240/news240.swf";
}

void TestDemoServer::othersAreNotFound() {
    QFETCH(QString, path);
    demo::DemoServer server;
    QVERIFY(server.start());
    QCOMPARE(fetch(server.port(), path).status, 404);
    // A request that finds nothing must not be taken for an analytics report either.
    QCOMPARE(server.analyticsReports(), 0);
}

void TestDemoServer::countsAnalyticsReports() {
    // Declared before the server, so that both the list and its mutex are still alive while the
    // server is destroyed and may call the log function.
    QStringList logged;
    std::mutex logMutex;
    demo::DemoServer::Options options;
    options.log = [&](const QString& line) {
        // The server may log from a thread of its own while the test's thread goes on, so each
        // access to logged takes this lock.
        const std::lock_guard lock(logMutex);
        logged.append(line);
    };
    demo::DemoServer server(options);
    QVERIFY(server.start());
    QCOMPARE(server.analyticsReports(), 0);
    QCOMPARE(fetch(server.port(), QStringLiteral("/analytics?report=1")).status, 200);
    QCOMPARE(fetch(server.port(), QStringLiteral("/analytics?report=2")).status, 200);
    QCOMPARE(server.analyticsReports(), 2);
    // The log keeps the query, so the two reports can be told apart although they share one path.
    QCOMPARE(server.requestLog(), QStringList({QStringLiteral("/analytics?report=1"),
                                               QStringLiteral("/analytics?report=2")}));
    // Stopped before the lines are read, so that no request is still being handled when they are
    // counted.
    server.stop();
    const std::lock_guard lock(logMutex);
    QVERIFY(logged.filter(QStringLiteral("analytics report 2")).size() == 1);
}

// Uses a padded movie sent in delayed chunks, and checks that the slow way changes the timing but
// not the bytes.
void TestDemoServer::slowContentArrivesInPieces() {
    demo::DemoServer::Options options;
    options.slowContent = true;
    options.slowPaddingBytes = 200 * 1024;
    // 200 KiB of padding in chunks of 32 KiB makes at least seven chunks, and with 20 ms for each
    // the download stays well under a second.
    options.slowChunkBytes = 32 * 1024;
    options.slowChunkDelayMs = 20;
    demo::DemoServer server(options);
    QVERIFY(server.start());

    const QString path = QStringLiteral("/play/v2/content/global/rooms/town.swf");
    const demo::ContentItem* item = demo::findContentItem(path);
    QVERIFY(item);
    const Fetched got = fetch(server.port(), path);
    QCOMPARE(got.status, 200);
    QVERIFY(got.body.size() >= options.slowPaddingBytes);
    // The movie is built again from the same item and padding. Equal bytes mean that cutting it
    // into chunks lost, repeated or reordered nothing.
    QCOMPARE(got.body, demo::contentMovie(*item, options.slowPaddingBytes));
    // The network may join or split chunks, so the test asks for four reads, not for the exact
    // number of chunks.
    QVERIFY2(got.pieces >= 4, qPrintable(QString::number(got.pieces)));
    QString why;
    QVERIFY2(isAvm1Movie(got.body, &why), qPrintable(why));
    // The client itself is never slowed down.
    QVERIFY(fetch(server.port(), QLatin1String(demo::kClientPath)).body.size() < 64 * 1024);
}

void TestDemoServer::bindsLoopbackOnly() {
    demo::DemoServer server;
    QVERIFY(server.start());
    // Comparing with an optional that holds true also fails when no listening socket was found at
    // all.
    QCOMPARE(listensOnLoopbackOnly(server.port()), std::optional<bool>(true));
    demo::DemoServer second;
    // The port is taken, so start() has to report failure instead of moving to another port or
    // sharing this one.
    QVERIFY(!second.start(server.port()));
    // Kept before stop(), after which port() gives 0.
    const int port = server.port();
    server.stop();
    QCOMPARE(server.port(), 0);
    // -1 means that nothing answers there any more; a server still listening would give an HTTP
    // status.
    QCOMPARE(fetch(port, QLatin1String(demo::kClientPath)).status, -1);
    // The same server starts again on the port it had.
    QVERIFY(server.start(port));
    QCOMPARE(fetch(port, QLatin1String(demo::kClientPath)).status, 200);
}

void TestDemoServer::stopsEvenDuringASlowDownload() {
    demo::DemoServer::Options options;
    options.slowContent = true;
    options.slowChunkBytes = 1024;
    options.slowChunkDelayMs = 1000; // the whole movie would take longer than the test may run
    // Held by pointer so that the test can destroy the server at a chosen moment, while the reader
    // is still downloading.
    auto server = std::make_unique<demo::DemoServer>(options);
    QVERIFY(server->start());
    // The port is copied into the thread's function, since the server may be gone while that
    // thread still runs.
    std::thread reader(
        [port = server->port()] { fetch(port, "/play/v2/content/local/en/books/franky.swf"); });
    // Waits for the request to be logged; otherwise the server could be destroyed before the
    // download began, and the test would show nothing.
    QTRY_VERIFY_WITH_TIMEOUT(server->requestLog().size() == 1, 10000);
    server.reset(); // must cut the download short instead of waiting for its end
    // Returns only when fetch has ended. The reader's result is ignored, because a broken download
    // is what is expected.
    reader.join();
}

// Goes from the outer form inwards: the bytes must parse, then the header must fit, then the
// script version and the tags. The first failure gives the reason.
bool TestDemoServer::isAvm1Movie(const QByteArray& bytes, QString* why) {
    const swf::Result<swf::Movie> movie = swf::readMovie(bytes);
    if (!movie) {
        *why = movie.error().message;
        return false;
    }
    // The length in the header counts the uncompressed movie, so it can be compared with the
    // number of bytes received only when compression is None. A body cut short or padded
    // afterwards fails here.
    if (movie->header.compression != swf::Compression::None ||
        movie->header.fileLength != quint32(bytes.size())) {
        *why = QStringLiteral("not a plain movie of its declared length");
        return false;
    }
    if (swf::isAvm2(*movie)) {
        *why = QStringLiteral("an ActionScript 3 movie");
        return false;
    }
    const bool hasCode = std::any_of(movie->tags.begin(), movie->tags.end(), [](const swf::Tag& t) {
        return t.code == swf::tag::DoAction;
    });
    // back() may not be called on an empty list, so emptiness is tested before it. The end tag has
    // to be last, not merely present.
    if (!hasCode || movie->tags.empty() || movie->tags.back().code != swf::tag::End) {
        *why = QStringLiteral("no frame code or no end tag");
        return false;
    }
    return true;
}

// A path holds a timestamp, optionally id_, and then the original address. With id_ the stored
// bytes are expected, without it an HTML page. A row with an empty sameBytesAs leaves the body
// unchecked.
void TestDemoServer::archiveStandIn_data() {
    QTest::addColumn<QString>("path"); // under /web/
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("sameBytesAs"); // a path of the plain server, or "html"
    QTest::addColumn<QString>("redirectTo");  // for a 302: the capture's timestamp
    const QString townPath = QStringLiteral("/play/v2/content/global/rooms/town.swf");
    const QString town = QStringLiteral("http://media.skerrow.example") + townPath;
    const QString oven = QStringLiteral(
        "http://media.skerrow.example/play/v2/content/global/rooms/parts/pizza_oven.swf");
    QTest::newRow("exact capture, original bytes")
        << "20170315120000id_/" + town << 200 << townPath << "";
    QTest::newRow("the client")
        << "20170315120000id_/http://media.skerrow.example/play/v2/client/load.swf" << 200
        << "/play/v2/client/load.swf"
        << "";
    // A bare year matches no capture exactly, so the answer is a redirect to the full timestamp of
    // the nearest one.
    QTest::newRow("inexact timestamp") << "2017id_/" + town << 302 << ""
                                       << "20170315120000";
    QTest::newRow("without id_") << "20170315120000/" + town << 200 << "html"
                                 << "";
    QTest::newRow("an older capture, :80")
        << "20121105093000id_/http://media.skerrow.example:80" + townPath << 200 << townPath << "";
    QTest::newRow("a capture recorded with www.")
        << "20150601000000id_/http://www.media.skerrow.example" + townPath << 200 << townPath << "";
    // The town has captures from November 2012, June 2015 and March 2017. From either end of 2013
    // the one of 2012 is nearest, so nearness counts, not the next later date.
    QTest::newRow("nearest to an early date") << "2013id_/" + town << 302 << ""
                                              << "20121105093000";
    // With a single capture the distance does not matter: 2017 leads back to 2014.
    QTest::newRow("a part captured once") << "2017id_/" + oven << 302 << ""
                                          << "20140220101500";
    QTest::newRow("the part at its capture") << "20140220101500id_/" + oven << 200
                                             << "/play/v2/content/global/rooms/parts/pizza_oven.swf"
                                             << "";
    QTest::newRow("never captured")
        << "20170315120000id_/http://media.skerrow.example/play/v2/content/global/rooms/nowhere.swf"
        << 404 << ""
        << "";
    // The path alone exists, so the 404 shows that the host is part of what is looked up.
    QTest::newRow("another host")
        << "20170315120000id_/http://elsewhere.example/play/v2/content/global/rooms/town.swf" << 404
        << ""
        << "";
}

void TestDemoServer::archiveStandIn() {
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, sameBytesAs);
    QFETCH(QString, redirectTo);
    demo::DemoServer::Options options;
    options.archive = true;
    demo::DemoServer server(options);
    QVERIFY(server.start());
    const Fetched got = fetch(server.port(), QStringLiteral("/web/") + path);
    QCOMPARE(got.status, status);
    if (sameBytesAs == QLatin1String("html")) {
        QVERIFY(got.body.startsWith("<html>"));
    } else if (!sameBytesAs.isEmpty()) {
        // The same server also answers the plain paths while archive is on, so a capture can be
        // compared directly with the file it stands for.
        QCOMPARE(got.body, fetch(server.port(), sameBytesAs).body);
    }
    // fetch keeps no headers, so the redirect is asked for a second time with a client that gives
    // access to Location.
    if (status == 302) {
        httplib::Client client("127.0.0.1", server.port());
        const auto res = client.Get(("/web/" + path).toStdString());
        QVERIFY(res);
        QCOMPARE(QString::fromStdString(res->get_header_value("Location")),
                 QStringLiteral("/web/%1id_/").arg(redirectTo) +
                     path.mid(path.indexOf(QLatin1Char('/')) + 1));
    }
    // The media root carries the bare year, so files asked for below it pass through the redirect
    // tested above.
    QCOMPARE(server.mediaRoot(),
             server.root() + QStringLiteral("/web/2017id_/http://media.skerrow.example"));
}

void TestDemoServer::answersConditionalRequests_data() {
    QTest::addColumn<bool>("archive");
    QTest::addColumn<QString>("path");
    const QString media = QStringLiteral("/web/20170315120000id_/http://media.skerrow.example");
    QTest::newRow("the client") << false << QString(demo::kClientPath);
    QTest::newRow("a room") << false << "/play/v2/content/global/rooms/town.swf";
    QTest::newRow("a capture of a room")
        << true << media + "/play/v2/content/global/rooms/town.swf";
    QTest::newRow("a capture of the client") << true << media + demo::kClientPath;
    QTest::newRow("a captured part")
        << true
        << "/web/20140220101500id_/http://media.skerrow.example/play/v2/content/global/rooms/"
           "parts/pizza_oven.swf";
}

// Every file is dated, and a copy as new as that date is told it is unchanged.
void TestDemoServer::answersConditionalRequests() {
    QFETCH(bool, archive);
    QFETCH(QString, path);
    demo::DemoServer::Options options;
    options.archive = archive;
    demo::DemoServer server(options);
    QVERIFY(server.start());
    httplib::Client client("127.0.0.1", server.port());
    const auto whole = client.Get(path.toStdString());
    QVERIFY(whole);
    QCOMPARE(whole->status, 200);
    // The date goes back exactly as the server wrote it, so the test depends on neither parsing
    // nor a time zone.
    const std::string date = whole->get_header_value("Last-Modified");
    QVERIFY(!date.empty());
    const auto asked = [&](const std::string& since) {
        return client.Get(path.toStdString(), {{"If-Modified-Since", since}});
    };
    const auto same = asked(date);
    QVERIFY(same);
    // A copy with the same date counts as current: the comparison includes equality.
    QCOMPARE(same->status, 304);
    QVERIFY(same->body.empty());
    // A date before that of the file must bring the whole body again, not a 304.
    const auto older = asked("Sat, 01 Jan 2000 00:00:00 GMT");
    QVERIFY(older);
    QCOMPARE(older->status, 200);
    QCOMPARE(older->body, whole->body);
}

void TestDemoServer::archiveIsBusyFirst() {
    demo::DemoServer::Options options;
    options.archive = true;
    options.archiveBusyAnswers = 2;
    demo::DemoServer server(options);
    QVERIFY(server.start());
    const QString client = QStringLiteral(
        "/web/20170315120000id_/http://media.skerrow.example/play/v2/client/load.swf");
    httplib::Client http("127.0.0.1", server.port());
    // The test does not wait the second that Retry-After asks for. The busy answers are thus used
    // up by requests, not by time: two get 503 and the third is served.
    for (int i = 0; i < 2; ++i) {
        const auto res = http.Get(client.toStdString());
        QVERIFY(res);
        QCOMPARE(res->status, 503);
        QCOMPARE(res->get_header_value("Retry-After"), std::string("1"));
    }
    QCOMPARE(fetch(server.port(), client).status, 200);
}

// R requests within the window are served, the next is answered 429 without Retry-After, then
// every request is cut off unanswered (and counted) until the pause is over; the window then
// starts afresh.
void TestDemoServer::archiveRateLimitAnswersBusyThenRefuses() {
    demo::DemoServer::Options options;
    options.archive = true;
    options.rateLimitRequests = 3;
    // Ten minutes, so the window cannot run out during the test and only a pause can start it
    // afresh.
    options.rateLimitWindowMs = 600000;
    options.rateLimitPauseMs = 2000; // long enough for the two requests below, even when slow
    demo::DemoServer server(options);
    QVERIFY(server.start());
    const QString client = QStringLiteral(
        "/web/20170315120000id_/http://media.skerrow.example/play/v2/client/load.swf");
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(fetch(server.port(), client).status, 200);
    }
    httplib::Client http("127.0.0.1", server.port());
    // Asked through a client of its own, because the missing Retry-After has to be checked on the
    // headers.
    const auto busy = http.Get(client.toStdString());
    QVERIFY(busy);
    QCOMPARE(busy->status, 429);
    QVERIFY(!busy->has_header("Retry-After"));
    QCOMPARE(server.rateLimitPauses(), 1);

    QVERIFY(!http.Get(client.toStdString()));          // on the kept-alive connection: cut off
    QCOMPARE(fetch(server.port(), client).status, -1); // on a new one too
    // Asked again and again until the pause is over.
    int refused = 2;
    // Each failed fetch in the loop adds one to refused, which starts at 2 for the two requests
    // cut off above. The deadline ends the test if the pause never does.
    const QDeadlineTimer deadline(30000);
    while (fetch(server.port(), client).status != 200) {
        QVERIFY(!deadline.hasExpired());
        ++refused;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const QList<qint64> arrivals = server.pauseArrivals();
    // The server must have recorded each request that it cut off, and not the one that was served
    // at the end.
    QCOMPARE(arrivals.size(), refused);
    for (const qint64 ms : arrivals) {
        // Arrivals lie within the pause of 2000 ms, counted from 0; a request at 2000 or later
        // belongs to the new window.
        QVERIFY2(ms >= 0 && ms < 2000, qPrintable(QString::number(ms)));
    }

    // After the pause the window starts afresh, with the request just served.
    QCOMPARE(fetch(server.port(), client).status, 200);
    // The request that ended the loop was the first of the new window, so these are the second and
    // third, and the next one exceeds the limit of 3.
    QCOMPARE(fetch(server.port(), client).status, 200);
    QCOMPARE(fetch(server.port(), client).status, 429);
    QCOMPARE(server.rateLimitPauses(), 2);
}

void TestDemoServer::archiveRateLimitBlocksAsAsked_data() {
    using Form = demo::DemoServer::Options::RetryAfterForm;
    QTest::addColumn<Form>("form");
    QTest::addColumn<int>("resetEvery");
    QTest::newRow("Retry-After in seconds") << Form::Seconds << 0;
    QTest::newRow("Retry-After as a date") << Form::Date << 0;
    QTest::newRow("no Retry-After") << Form::None << 0;
    // With 0 in the last column blocks are answered; with 1 each block, from the first on, cuts
    // connections.
    QTest::newRow("every block resets") << Form::Seconds << 1;
}

// A block answers 429 for what is left of it, in the form asked, and grows by each request
// that comes during it; a resetting block cuts every connection instead.
void TestDemoServer::archiveRateLimitBlocksAsAsked() {
    using Form = demo::DemoServer::Options::RetryAfterForm;
    QFETCH(Form, form);
    QFETCH(int, resetEvery);
    demo::DemoServer::Options options;
    options.archive = true;
    options.rateLimitRequests = 2;
    options.rateLimitWindowMs = 600000;
    // The block lasts 30 s and each request during it adds 10 s; the bounds checked below come
    // from these two numbers.
    options.rateLimitPauseMs = 30000;
    options.rateLimitRetryAfter = form;
    options.rateLimitBusyDuringBlock = true;
    options.rateLimitBlockExtensionMs = 10000;
    options.rateLimitResetEveryTrips = resetEvery;
    options.rateLimitResetMs = 30000;
    demo::DemoServer server(options);
    QVERIFY(server.start());
    const std::string client =
        "/web/20170315120000id_/http://media.skerrow.example/play/v2/client/load.swf";
    httplib::Client http("127.0.0.1", server.port());
    // Two requests use up the limit, so the next one starts the block.
    QCOMPARE(http.Get(client)->status, 200);
    QCOMPARE(http.Get(client)->status, 200);
    // The seconds a Retry-After gives, by its form; -1 when there is none.
    const auto waitOf = [form](const httplib::Result& answer) -> qint64 {
        if (!answer->has_header("Retry-After")) {
            return -1;
        }
        const QString value = QString::fromStdString(answer->get_header_value("Retry-After"));
        // The C locale gives English day and month names whatever the system's language. As 'GMT'
        // is only literal text in the format, the parsed value is not marked as UTC, and it is
        // rebuilt as such before the seconds are counted.
        if (form == Form::Date) {
            const QDateTime when =
                QLocale::c().toDateTime(value, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
            return QDateTime::currentDateTimeUtc().secsTo(
                QDateTime(when.date(), when.time(), QTimeZone::utc()));
        }
        return value.toLongLong();
    };
    const auto trip = http.Get(client);
    QVERIFY(trip);
    QCOMPARE(trip->status, 429);
    const qint64 first = waitOf(trip);
    if (form == Form::None) {
        QCOMPARE(first, -1);
    } else {
        // The block has just begun, so about 30 s are left. 31 allows for rounding up, and the
        // lower bound leaves a slow run nearly 10 s.
        QVERIFY2(first > 20 && first <= 31, qPrintable(QString::number(first)));
    }
    const auto during = http.Get(client);
    if (resetEvery > 0) {
        QVERIFY(!during); // cut off
    } else {
        QVERIFY(during);
        QCOMPARE(during->status, 429);
        if (form != Form::None) {
            const qint64 extended = waitOf(during);
            // 30 s and the added 10 s make at most 40, or 41 when rounded up. The value exceeds
            // the first one as long as less than 10 s passed between the two requests.
            QVERIFY2(extended > first && extended <= 41, qPrintable(QString::number(extended)));
        }
    }
    // The request during the block prolongs it and does not start another, so there is one pause
    // with one arrival; the request that tripped the limit is not an arrival.
    QCOMPARE(server.rateLimitPauses(), 1);
    QCOMPARE(server.pauseArrivals().size(), 1);
}

namespace {

// The program's own index request, with a smaller page.
QString indexTarget(const QString& resumeKey, int limit) {
    // Host and port here are mere fillers: the last line drops them, and fetch sends the target to
    // the server under test.
    const collection::ArchiveRoot root =
        collection::indexRootOf(QStringLiteral("http://127.0.0.1:1/web/2017id_/") +
                                QLatin1String(demo::kArchivedMediaRoot))
            .value();
    QUrl request = collection::indexRequest(root, QString(), resumeKey);
    QUrlQuery query(request);
    // The old limit is removed first, since adding a second one would leave two in the query.
    query.removeQueryItem(QStringLiteral("limit"));
    query.addQueryItem(QStringLiteral("limit"), QString::number(limit));
    request.setQuery(query);
    // Fully encoded, because the text goes straight into a request and the resume key or the
    // address may hold reserved characters.
    return request.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded);
}

} // namespace

// Reads the index page by page through the program's own reader and compares the joined rows with
// the list they were made from.
void TestDemoServer::archiveIndexComesInPages() {
    demo::DemoServer::Options options;
    options.archive = true;
    demo::DemoServer server(options);
    QVERIFY(server.start());
    const QList<demo::IndexRow>& index = demo::archiveIndex();
    QVERIFY(index.size() > server.contentPaths().size() + 64); // older captures and more

    std::vector<collection::CdxRow> rows;
    QString key;
    int pages = 0;
    do {
        // An empty key asks for the first page. Each page then gives the key for the next, and an
        // empty one ends the loop, so the body has to run at least once.
        const Fetched got = fetch(server.port(), indexTarget(key, 40));
        QCOMPARE(got.status, 200);
        const collection::CdxReading reading = collection::readCdxPage(got.body);
        QVERIFY2(reading.page, qPrintable(reading.error.message));
        rows.insert(rows.end(), reading.page->rows.begin(), reading.page->rows.end());
        key = reading.page->resumeKey;
        // Stops a loop that would never end if the server kept handing out the same key.
        QVERIFY(++pages < 100);
    } while (!key.isEmpty());
    // Rounds up: 85 rows would take (85 + 39) / 40 = 3 pages, and 80 rows exactly 2, so a full
    // last page must not be followed by an empty one.
    QCOMPARE(pages, int((index.size() + 39) / 40));
    QCOMPARE(int(rows.size()), int(index.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Compared by position, so a row lost, repeated or swapped at the edge of a page is
        // noticed.
        QCOMPARE(rows[i].original, index[qsizetype(i)].original);
        QCOMPARE(rows[i].timestamp, index[qsizetype(i)].timestamp);
        QCOMPARE(rows[i].mimetype, index[qsizetype(i)].mimetype);
        QCOMPARE(rows[i].statuscode, index[qsizetype(i)].statuscode);
    }

    // The index holds what section 5 of the demo promises: each kind of row at least once.
    const auto any = [&](const std::function<bool(const demo::IndexRow&)>& is) {
        return std::any_of(index.begin(), index.end(), is);
    };
    QVERIFY(any([](const auto& r) { return r.mimetype == "warc/revisit"; }));
    QVERIFY(any([](const auto& r) { return r.original.contains("?"); }));
    QVERIFY(any([](const auto& r) { return r.original.contains("://www."); }));
    QVERIFY(any([](const auto& r) { return r.original.contains(":80/"); }));
    QVERIFY(any([](const auto& r) { return r.original.contains("://cdn."); }));
    QVERIFY(any([](const auto& r) { return r.original.endsWith(".html"); }));
    QVERIFY(any([](const auto& r) { return r.timestamp.size() != 14; }));
    QVERIFY(any([](const auto& r) { return r.mimetype == "application/octet-stream"; }));

    // Another host's index is empty, and a plain server has none.
    const Fetched other =
        fetch(server.port(), QStringLiteral("/cdx/search/cdx?url=elsewhere.example/"
                                            "play/&output=json"));
    QCOMPARE(other.status, 200);
    // A host without captures gets a valid empty answer, not an error.
    QCOMPARE(other.body, QByteArray("[]"));
    demo::DemoServer plain;
    QVERIFY(plain.start());
    QCOMPARE(fetch(plain.port(), indexTarget(QString(), 40)).status, 404);
}

void TestDemoServer::archiveIndexIsBusyFirst() {
    demo::DemoServer::Options options;
    options.archive = true;
    options.indexBusyAnswers = 1;
    demo::DemoServer server(options);
    QVERIFY(server.start());
    httplib::Client http("127.0.0.1", server.port());
    const auto busy = http.Get(indexTarget(QString(), 5000).toStdString());
    QVERIFY(busy);
    // The index says 429 when busy, while the captures in archiveIsBusyFirst say 503.
    QCOMPARE(busy->status, 429);
    QCOMPARE(busy->get_header_value("Retry-After"), std::string("1"));
    const Fetched got = fetch(server.port(), indexTarget(QString(), 5000));
    QCOMPARE(got.status, 200);
    QVERIFY(collection::readCdxPage(got.body).page);
}

// Checks each extra movie from both sides: it is served, and the movie that loads it contains its
// name.
void TestDemoServer::partsAreServedAndLoaded() {
    demo::DemoServer server;
    QVERIFY(server.start());
    for (const demo::ExtraMovie& extra : demo::extraMovies()) {
        const Fetched got = fetch(server.port(), extra.item.path);
        QCOMPARE(got.status, 200);
        QString why;
        QVERIFY2(isAvm1Movie(got.body, &why), qPrintable(extra.item.path + ": " + why));
        // The movie that loads it names it: the client by its whole address, a room relatively.
        if (extra.loadedBy.isEmpty()) {
            // No loader is given for this movie, so there is no name to look for.
            continue;
        }
        const Fetched loader = fetch(server.port(), extra.loadedBy);
        // Whole addresses contain the port, so the client has to be made for the running server.
        // For a room the last two parts count: ".../rooms/parts/pizza_oven.swf" is looked for as
        // "parts/pizza_oven.swf".
        const QString name = extra.loadedBy == QLatin1String(demo::kClientPath)
                                 ? server.root() + extra.item.path
                                 : extra.item.path.section(u'/', -2);
        // Searches the raw bytes, which works only while the loading movie is uncompressed.
        QVERIFY2(loader.body.contains(name.toUtf8()), qPrintable(name));
    }
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file is included
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestDemoServer)
#include "tst_server.moc"
