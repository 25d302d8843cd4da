// Save asks again as Save All does: a server's Retry-After or the program's back-off, a few
// times and at most 60 s of waiting, then the box with the server's last answer.

#include "window_fixture.h"

#include "ui/commands.h"

#include "movie_server.h"
#include "test_files.h"
#include "test_movies.h"

#include "net/host_gate.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace uitest;

// Each data row scripts the failures of a local server, calls Save once and then checks three
// results together: how many requests the server counted, whether a box came up and with what
// text, and what is left in the save folder.
class TestSaveRetries : public QObject {
    Q_OBJECT
private slots:
    void init() {
        // A 503 without Retry-After pauses its host; a short pause keeps the suite quick.
        net::GatePolicy gate;
        gate.busyPause = std::chrono::milliseconds(200);
        gate.shortestWindow = std::chrono::milliseconds(200);
        net::setGatePolicy(gate);
    }
    // The gate is one object for the whole process, so without this a host paused in one row would
    // still be paused in the next.
    void cleanup() {
        net::HostGate::instance().reset();
        net::setGatePolicy({});
    }

    // The expected requests are the failures plus the one that succeeds: one 503 gives 1 + 1 = 2,
    // two give 3.
    void saveWaitsOutPassingFailures_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("status");     // MovieServer::failNext's
        QTest::addColumn<int>("retryAfter"); // -1: none sent
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("box"); // a regular expression; empty: saved without a word
        QTest::newRow("busy once, then the movie") << 1 << 503 << 1 << 2 << QString();
        QTest::newRow("busy twice, without Retry-After") << 2 << 503 << -1 << 3 << QString();
        QTest::newRow("a server error once") << 1 << 500 << -1 << 2 << QString();
        const QString answered =
            QStringLiteral("^The SWF file was not saved: The server answered %1 .*instead of "
                           "the file\\.$");
        // With 100 failures queued the server outlasts Save, which stops after the first request
        // and three repeats, 4 in all.
        QTest::newRow("busy every time") << 100 << 503 << 1 << 4 << answered.arg(503);
        // One second over the 60 s limit, so Save gives up after one request, although a second
        // would have been answered with the movie.
        QTest::newRow("asks for longer than Save waits")
            << 1 << 503 << 61 << 1 << answered.arg(503);
        QTest::newRow("not there") << 100 << 404 << -1 << 1 << answered.arg(404);
    }
    void saveWaitsOutPassingFailures() {
        QFETCH(int, failures);
        QFETCH(int, status);
        QFETCH(int, retryAfter);
        QFETCH(int, requests);
        QFETCH(QString, box);
        MovieServer server;
        const QByteArray movie = testmovies::movie(testmovies::assign("room", "town"));
        server.serve("/town.swf", movie);
        server.failNext("/town.swf", failures, status, retryAfter);
        QTemporaryDir folder;
        // An older file under the same name shows the difference between a replaced file and one
        // left as it was.
        QVERIFY(testfiles::writeFile(folder.path() + "/town.swf", "an older town"));
        QWidget window;
        window.show();

        // Must exist before Save is called: a box blocks that call, and only the answerer's timer
        // can then press its button.
        BoxAnswerer answerer;
        ui::saveAddress(&window, server.url("/town.swf"), {folder.path(), true});

        QCOMPARE(server.requestsFor("/town.swf"), requests);
        if (box.isEmpty()) {
            QCOMPARE(answerer.seen.size(), 0);
            QCOMPARE(testfiles::readFile(folder.path() + "/town.swf"), movie);
        } else {
            QCOMPARE(answerer.seen.size(), 1);
            QVERIFY2(QRegularExpression(box).match(answerer.seen[0].text).hasMatch(),
                     qPrintable(answerer.seen[0].text));
            QCOMPARE(testfiles::readFile(folder.path() + "/town.swf"), QByteArray("an older town"));
        }
        // Hidden entries are listed too, so a partial or temporary file left beside the movie
        // fails the row, saved or not.
        QCOMPARE(
            QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("town.swf")});
    }
};

SKERROW_GUI_TEST_MAIN(TestSaveRetries)

#include "tst_save_retries.moc"
