// The players against movies that hang, break or flood their engine, in the real engine.

#include "movie_server.h"
#include "player/player.h"
#include "test_movies.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>
#include <optional>

using testmovies::Code;
using testmovies::MovieOptions;
using Renderer = player::FlashPlayer::Renderer;

namespace {

constexpr int kLongWaitMs = 60'000;

// What plays in the same renderer as a movie under test: nothing, or a movie set before it or
// after it.
enum class Beside { Nothing, OlderMovie, NewerMovie };

// Two frames, looping; frame 1 counts how often it ran, about 12 times a second.
QByteArray countingMovie() {
    MovieOptions options;
    options.version = 6;
    options.frames = 2;
    Code code;
    code.push({"count", "count"}).getVariable().push(qint32(1)).add2().setVariable();
    return testmovies::movie(code, options);
}

// Every 50 ms a function that never ends: when the engine stops one, the next begins.
QByteArray loopRestartedByTimer() {
    Code spin;
    const auto top = spin.newLabel();
    spin.mark(top).jump(top);
    Code code;
    code.defineFunction("spin", {}, spin);
    code.push(qint32(50)).push("spin").getVariable().push({qint32(2), "setInterval"});
    code.callFunction().pop();
    return testmovies::movie(code);
}

// s = "x"; then s = s + s for ever: the memory held doubles with every turn.
QByteArray doublingString() {
    Code code;
    testmovies::assign(code, "s", "x");
    const auto top = code.newLabel();
    code.mark(top).push({"s", "s"}).getVariable().push("s").getVariable().add2().setVariable();
    code.jump(top);
    return testmovies::movie(code);
}

// Frame 1 loads `loads` movies into levels 1, 2, ... from root/slow<n>.swf.
QByteArray manySubLoads(const QString& root, int loads) {
    Code code;
    for (int i = 1; i <= loads; ++i) {
        testmovies::getUrl(code, QStringLiteral("%1/slow%2.swf").arg(root).arg(i),
                           QStringLiteral("_level%1").arg(i));
    }
    return testmovies::movie(code);
}

int count(player::FlashPlayer& flash) {
    return flash.getVariable("_level0.count").value_or("0").toInt();
}

bool waitForMoreCounts(player::FlashPlayer& flash, int more) {
    if (!QTest::qWaitFor([&] { return count(flash) > 0; }, kLongWaitMs)) {
        return false;
    }
    const int start = count(flash);
    return QTest::qWaitFor([&] { return count(flash) >= start + more; }, kLongWaitMs);
}

QWebEnginePage* pageOf(player::FlashPlayer& flash) {
    return flash.findChild<QWebEngineView*>()->page();
}

QVariant pageValue(player::FlashPlayer& flash, const QString& script) {
    auto result = std::make_shared<std::optional<QVariant>>();
    pageOf(flash)->runJavaScript(script, [result](const QVariant& v) { *result = v; });
    if (!QTest::qWaitFor([&] { return result->has_value(); }, kLongWaitMs)) {
        return {};
    }
    return **result;
}

player::FaultPolicy shortLimits() {
    player::FaultPolicy policy;
    policy.pingIntervalMs = 250;
    policy.hangTimeoutMs = 4000;
    policy.startTimeoutMs = 3000;
    policy.rendererMemoryLimitBytes = qint64(700) << 20;
    return policy;
}

std::unique_ptr<player::FlashPlayer> shownPlayer(Renderer renderer) {
    auto flash = std::make_unique<player::FlashPlayer>(nullptr, renderer);
    flash->resize(300, 200);
    flash->show();
    return flash;
}

} // namespace

Q_DECLARE_METATYPE(Beside)

class EngineFaultTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MovieServer> server_;

private slots:
    void initTestCase() { player::setFaultPolicy(shortLimits()); }

    void init() {
        server_ = std::make_unique<MovieServer>();
        player::setAllowedRoots({server_->root()});
        server_->serve("/count.swf", countingMovie());
    }

    void cleanup() {
        server_.reset();
        player::setFaultPolicy(shortLimits()); // a test that failed midway may have changed it
    }

    // A movie that hangs its engine stalls no player in another renderer, its own player is
    // recovered (its page and movie fetched again), and then plays the next movie.
    void aHungMovieStallsNoOtherRenderer_data() {
        QTest::addColumn<QByteArray>("hanging");
        QTest::addColumn<bool>("inOwnRenderer");
        QTest::newRow("endless loop, shared renderer") << testmovies::endlessLoop() << false;
        QTest::newRow("loop restarted by a timer, shared renderer")
            << loopRestartedByTimer() << false;
        QTest::newRow("endless loop, own renderer") << testmovies::endlessLoop() << true;
    }

    void aHungMovieStallsNoOtherRenderer() {
        QFETCH(QByteArray, hanging);
        QFETCH(bool, inOwnRenderer);
        server_->serve("/hang.swf", hanging);
        auto stuck = shownPlayer(inOwnRenderer ? Renderer::OwnRenderer : Renderer::Shared);
        auto other = shownPlayer(inOwnRenderer ? Renderer::Shared : Renderer::OwnRenderer);
        other->setMovie(server_->url("/count.swf"));
        QVERIFY(waitForMoreCounts(*other, 2));
        QVERIFY(pageOf(*stuck)->renderProcessPid() != pageOf(*other)->renderProcessPid());

        stuck->setMovie(server_->url("/hang.swf"));
        // While it hangs and until its player has been recovered, the other movie plays on.
        QTRY_VERIFY_WITH_TIMEOUT(server_->requestsFor("/hang.swf") >= 2, kLongWaitMs);
        QVERIFY(waitForMoreCounts(*other, 12));

        stuck->setMovie(server_->url("/count.swf"));
        QVERIFY(waitForMoreCounts(*stuck, 3));
    }

    // A movie that hangs or floods its engine every time is recovered once, and the second time
    // not fetched again: it fails, and the player plays the next movie. A movie beside it in the
    // same renderer, set before or after it, plays on, in a renderer apart from it.
    void aMovieThatKeepsFaultingFails_data() {
        QTest::addColumn<QByteArray>("faulting");
        QTest::addColumn<Beside>("beside");
        QTest::newRow("endless loop") << testmovies::endlessLoop() << Beside::Nothing;
        QTest::newRow("loop restarted by a timer") << loopRestartedByTimer() << Beside::Nothing;
        QTest::newRow("doubling string") << doublingString() << Beside::Nothing;
        QTest::newRow("endless loop beside an older movie")
            << testmovies::endlessLoop() << Beside::OlderMovie;
        QTest::newRow("endless loop beside a newer movie")
            << testmovies::endlessLoop() << Beside::NewerMovie;
    }

    void aMovieThatKeepsFaultingFails() {
        QFETCH(QByteArray, faulting);
        QFETCH(Beside, beside);
        server_->serve("/fault.swf", faulting);
        auto clock = shownPlayer(Renderer::OwnRenderer);
        clock->setMovie(server_->url("/count.swf"));
        std::unique_ptr<player::FlashPlayer> other;
        if (beside != Beside::Nothing) {
            other = shownPlayer(Renderer::Shared);
            other->setMovie(server_->url("/count.swf"));
            QVERIFY(waitForMoreCounts(*other, 2));
        }
        auto flash = shownPlayer(Renderer::Shared);
        QSignalSpy failed(flash.get(), &player::FlashPlayer::movieFailed);
        flash->setMovie(server_->url("/fault.swf"));
        if (beside == Beside::NewerMovie) {
            other->setMovie(server_->url("/count.swf"));
        }
        QVERIFY(failed.wait(2 * kLongWaitMs));
        QVERIFY(flash->loadFailure());
        QCOMPARE(flash->loadFailure()->cause, player::LoadFailure::Cause::EngineFault);
        QCOMPARE(flash->loadFailure()->description(),
                 QStringLiteral("the movie stopped the player"));
        QCOMPARE(flash->percentLoaded(), 0);
        QCOMPARE(server_->requestsFor("/fault.swf"), 2);
        // Longer than a hang takes to be noticed: the movie is asked for no more, and it is not
        // in the page.
        QVERIFY(waitForMoreCounts(*clock, 72));
        QCOMPARE(server_->requestsFor("/fault.swf"), 2);
        QCOMPARE(failed.size(), 1);
        QVERIFY(!pageValue(*flash, "!!document.querySelector('ruffle-player')").toBool());
        if (other) {
            QVERIFY(waitForMoreCounts(*other, 12));
            QVERIFY(!other->loadFailure());
            QCOMPARE(other->percentLoaded(), 100);
            QVERIFY(pageOf(*other)->renderProcessPid() != pageOf(*flash)->renderProcessPid());
        }

        flash->setMovie(server_->url("/count.swf"));
        QVERIFY(waitForMoreCounts(*flash, 3));
        QVERIFY(!flash->loadFailure());
        QCOMPARE(failed.size(), 1);
        if (other) {
            QVERIFY(waitForMoreCounts(*other, 3));
        }
    }

    // A movie's sub-loads, many and slow, are ended when the movie is replaced: the next movie is
    // asked for and plays at once, and what the old one had queued is never asked for.
    void oldSubLoadsHoldNoMovieBack() {
        constexpr int loads = 20;
        // Each takes a minute and a half to arrive.
        for (int i = 1; i <= loads; ++i) {
            server_->serve(QStringLiteral("/slow%1.swf").arg(i), QByteArray(600 * 1024, 'x'), 600);
        }
        server_->serve("/many.swf", manySubLoads(server_->root(), loads));
        auto flash = shownPlayer(Renderer::Shared);
        auto slowRequests = [&] {
            int total = 0;
            for (int i = 1; i <= loads; ++i) {
                total += server_->requestsFor(QStringLiteral("/slow%1.swf").arg(i));
            }
            return total;
        };
        flash->setMovie(server_->url("/many.swf"));
        // The host's four places at its gate are taken.
        QTRY_VERIFY_WITH_TIMEOUT(slowRequests() >= 4, kLongWaitMs);

        flash->setMovie(server_->url("/count.swf"));
        QVERIFY(waitForMoreCounts(*flash, 3));
        QCOMPARE(server_->requestsFor("/count.swf"), 1);
        QVERIFY2(slowRequests() < loads, qPrintable(QString::number(slowRequests())));
        const int asked = slowRequests();
        QVERIFY(waitForMoreCounts(*flash, 12));
        QCOMPARE(slowRequests(), asked);
    }

    // A renderer that grows past its bound is ended; the player is recovered and plays the
    // next movie.
    void aMemoryBombIsEnded() {
        server_->serve("/bomb.swf", doublingString());
        auto flash = shownPlayer(Renderer::Shared);
        const qint64 firstRenderer = pageOf(*flash)->renderProcessPid();
        flash->setMovie(server_->url("/bomb.swf"));
        QTRY_VERIFY_WITH_TIMEOUT(server_->requestsFor("/bomb.swf") >= 2, kLongWaitMs);
        QVERIFY(pageOf(*flash)->renderProcessPid() != firstRenderer);

        flash->setMovie(server_->url("/count.swf"));
        QVERIFY(waitForMoreCounts(*flash, 3));
    }

    // After the engine panicked or trapped, or did not start a movie whose bytes it was given,
    // the next movie gets a fresh page; until then the player is left alone.
    void aBrokenEngineIsLoadedAfreshForTheNextMovie_data() {
        QTest::addColumn<QString>("breaking");
        QTest::addColumn<bool>("thenAMovie");
        // What the engine prints when its WebAssembly traps, and the screen it shows on a panic.
        QTest::newRow("trap") << "console.error('Uncaught RuntimeError: unreachable')" << false;
        QTest::newRow("panic screen") << "{ const p = document.querySelector('ruffle-player');"
                                         " const d = document.createElement('div'); d.id = 'panic';"
                                         " p.shadowRoot.appendChild(d); }"
                                      << false;
        // The engine marks a movie loaded once it has read its header, and shows its panic screen
        // for any movie it cannot read; what is left is a hand-over that stalls: the engine's
        // request for the next movie is never answered, though the player has all its bytes.
        QTest::newRow("hand-over never answered")
            << "{ const own = window.fetch; window.fetch = (input, init) =>"
               " new Request(input, init).url.includes('/root/') ? new Promise(() => {})"
               " : own(input, init); }"
            << true;
    }

    void aBrokenEngineIsLoadedAfreshForTheNextMovie() {
        QFETCH(QString, breaking);
        QFETCH(bool, thenAMovie);
        server_->serve("/stalled.swf", countingMovie());
        // The start bound counts the engine's own start too, seconds on a busy machine: the
        // first movie is given all the time it needs, the breaking one the short bound.
        player::FaultPolicy patient = shortLimits();
        patient.startTimeoutMs = 10 * 60'000;
        player::setFaultPolicy(patient);
        auto flash = shownPlayer(Renderer::Shared);
        auto clock = shownPlayer(Renderer::OwnRenderer);
        clock->setMovie(server_->url("/count.swf"));
        flash->setMovie(server_->url("/count.swf"));
        QVERIFY(waitForMoreCounts(*flash, 1));
        player::setFaultPolicy(shortLimits());
        QVERIFY(pageValue(*flash, "window.sameDocument = true").toBool());
        pageValue(*flash, breaking);
        if (thenAMovie) {
            flash->setMovie(server_->url("/stalled.swf"));
            QTRY_COMPARE_WITH_TIMEOUT(flash->percentLoaded(), 99, kLongWaitMs);
        }
        // Time passes, many watchdog rounds and longer than a movie may take to start; the page
        // is left alone until the next movie.
        QVERIFY(waitForMoreCounts(*clock, 60));
        QVERIFY(pageValue(*flash, "!!window.sameDocument").toBool());
        if (thenAMovie) {
            QCOMPARE(flash->percentLoaded(), 99);
            QVERIFY(!flash->loadFailure());
        }

        flash->setMovie(server_->url("/count.swf"));
        QVERIFY(waitForMoreCounts(*flash, 3));
        QVERIFY(!pageValue(*flash, "!!window.sameDocument").toBool());
    }
};

int main(int argc, char** argv) {
    player::prepareProcess();
    QApplication app(argc, argv);
    EngineFaultTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_engine_faults.moc"
