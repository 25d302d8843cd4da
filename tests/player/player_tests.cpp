/*
 * Plays one generated movie in a real player against a test server and saves a picture of it. Each
 * test gets its own server and player, and the server's root is allowed before the player is
 * built. Loading runs through the event loop, so the test polls until 100 percent or the timeout.
 */
#include "movie_server.h"
#include "player/player.h"
#include "test_movies.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

#include <memory>

using testmovies::Actions;
using testmovies::MovieOptions;

namespace {
constexpr int loadTimeoutMs = 30'000;
}

class PlayerTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MovieServer> server;
    std::unique_ptr<player::FlashPlayer> flash;

    void showPlayer() {
        flash = std::make_unique<player::FlashPlayer>();
        flash->resize(400, 300);
        flash->show();
    }

private slots:
    void init() {
        server = std::make_unique<MovieServer>();
        player::setAllowedRoots({server->root()});
        showPlayer();
    }

    void cleanup() {
        // The player goes first, so it does not outlive the server it loads from.
        flash.reset();
        server.reset();
    }

    void playsMovieAndReportsFullyLoaded() {
        server->serve("/movie.swf", testmovies::movie(Actions().set("marker", "here")));
        QCOMPARE(flash->percentLoaded(), 0);
        flash->setMovie(server->url("/movie.swf"));
        QTRY_COMPARE_WITH_TIMEOUT(flash->percentLoaded(), 100, loadTimeoutMs);
        QTest::qWait(500);
        // The picture's content is not compared; here only a failed save fails the test.
        const QImage shot = flash->grab().toImage();
        QVERIFY(shot.save(PLAYER_TEST_OUTPUT_DIR "/player-screenshot.png"));
    }
};

int main(int argc, char** argv) {
    player::prepareProcess();
    QApplication app(argc, argv);
    PlayerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "player_tests.moc"
