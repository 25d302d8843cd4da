#include "collection/seen_movies.h"
#include "movie_server.h"
#include "net/host_gate.h"
#include "player/player.h"
#include "test_movies.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <memory>
#include <optional>

using swf::Compression;
using testmovies::Code;
using testmovies::MovieOptions;
using namespace swf::avm1;

namespace {

constexpr int kLoadTimeoutMs = 30'000;
// Every try of a movie cut off midway, with the back-off between them: on a machine busy with
// other engines, a try whose drop goes unnoticed ends only at the transfer's silence limit.
constexpr int kAllTriesTimeoutMs = 150'000;

// Frame 1 of the movie whose variables the tests read: one of every kind.
Code variableKinds() {
    Code code;
    code.push({"flagFalse", false}).setVariable();
    code.push({"flagTrue", true}).setVariable();
    code.push({"answer", qint32(42)}).setVariable();
    code.push({"half", 1.5}).setVariable();
    testmovies::assign(code, "greeting", "hello, world");
    // crumbs = { "0": { issue: "Issue:246" } }, read through a numeric path segment.
    code.push({"crumbs", "0", "issue", "Issue:246", qint32(1)}).initObject();
    code.push(qint32(1)).initObject().setVariable();
    return code;
}

// A movie whose code is spread over more than a megabyte: 24 data tags of 50,000 bytes, each
// followed by code that appends its number to `trail`. Every piece must arrive in its place
// for the engine to read the tags after it, and then trail reads "0.1.2...23.".
constexpr int kTrailPieces = 24;
QByteArray trailMovie(Compression compression) {
    swf::MovieWriter writer(swf::Stage{6, 400, 300, 24});
    writer.doAction(testmovies::assign("trail", ""));
    for (int piece = 0; piece < kTrailPieces; ++piece) {
        QByteArray body(6, '\0'); // DefineBinaryData: character id, reserved, data
        body[0] = char(piece + 1);
        for (int i = 0; i < 50'000; ++i) {
            body.append(char((i * 31 + piece * 7) >> 2));
        }
        writer.tag(87, body);
        Code code;
        code.push({"trail", "trail"}).getVariable().push(QStringLiteral("%1.").arg(piece));
        writer.doAction(code.add2().setVariable());
    }
    writer.showFrame();
    swf::Result<QByteArray> movie = writer.finish(compression);
    return movie.ok() ? movie.value() : QByteArray();
}

QString expectedTrail() {
    QString trail;
    for (int piece = 0; piece < kTrailPieces; ++piece) {
        trail += QStringLiteral("%1.").arg(piece);
    }
    return trail;
}

// loadMovieNum(url, level)
Code& loadMovieNum(Code& code, const QString& url, int level) {
    return testmovies::getUrl(code, url, QStringLiteral("_level%1").arg(level));
}

// Two frames, looping; frame 1 counts how often it ran (SWF 6: undefined + 1 is 1), about 12
// times a second. Frame 1 may set a marker besides.
QByteArray countingMovie(const QString& marker = {}) {
    MovieOptions options;
    options.version = 6;
    options.frames = 2;
    Code code;
    if (!marker.isEmpty()) {
        testmovies::assign(code, "marker", marker);
    }
    code.push({"count", "count"}).getVariable().push(qint32(1)).add2().setVariable();
    return testmovies::movie(code, options);
}

int count(player::FlashPlayer& flash, const QString& level = "_level0") {
    return flash.getVariable(level + ".count").value_or("0").toInt();
}

int nonWhitePixels(const QImage& image) {
    int count = 0;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
            if (rgb.pixel(x, y) != qRgb(255, 255, 255)) {
                ++count;
            }
        }
    }
    return count;
}

} // namespace

class PlayerTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MovieServer> server_;
    std::unique_ptr<player::FlashPlayer> flash_;

    QWebEngineView* view() const { return flash_->findChild<QWebEngineView*>(); }

    // Evaluates script in the player's page, for looking at what the page shows.
    QVariant pageValue(const QString& script) {
        auto result = std::make_shared<std::optional<QVariant>>();
        view()->page()->runJavaScript(script, [result](const QVariant& v) { *result = v; });
        if (!QTest::qWaitFor([&] { return result->has_value(); }, kLoadTimeoutMs)) {
            return {};
        }
        return **result;
    }

    // Runs a busy loop in the player's page: its script answers nothing for that long.
    void keepPageBusy(int ms) {
        view()->page()->runJavaScript(
            QStringLiteral(
                "{ const end = performance.now() + %1; while (performance.now() < end) {} }")
                .arg(ms));
    }

    // The engine has loaded some movie (the blank one included), or shows its error panel.
    bool engineHasMovieOrPanel() {
        return pageValue("(() => { const p = document.querySelector('ruffle-player');"
                         " return !!p && (p.ruffle().readyState === 2 ||"
                         " !!p.shadowRoot.getElementById('panic')); })()")
            .toBool();
    }

    bool enginePanics() {
        return pageValue("(() => { const p = document.querySelector('ruffle-player');"
                         " return !!p && !!p.shadowRoot.getElementById('panic'); })()")
            .toBool();
    }

    bool loadAndWait(const QString& path) {
        flash_->setMovie(server_->url(path));
        return QTest::qWaitFor([&] { return flash_->percentLoaded() == 100; }, kLoadTimeoutMs);
    }

    // Waits until the counting movie at level has counted `more` more times: proof that time
    // passed in the movie, for a check that nothing happened meanwhile.
    bool waitForMoreCounts(player::FlashPlayer& player, int more,
                           const QString& level = "_level0") {
        if (!QTest::qWaitFor([&] { return count(player, level) > 0; }, kLoadTimeoutMs)) {
            return false;
        }
        const int start = count(player, level);
        return QTest::qWaitFor([&] { return count(player, level) >= start + more; },
                               kLoadTimeoutMs);
    }

    // A second player runs the counting movie until it has counted `more` more times: proof
    // that time passed in the engine where the player under test has no movie that counts.
    bool waitForMoreCountsBeside(int more) {
        server_->serve("/clock.swf", countingMovie());
        player::FlashPlayer clock;
        clock.resize(100, 100);
        clock.show();
        clock.setMovie(server_->url("/clock.swf"));
        return waitForMoreCounts(clock, more);
    }

    // Waits until a variable reads as expected (movies set them in their first frame).
    bool waitForVariable(const QString& path, const QString& expected) {
        return QTest::qWaitFor([&] { return flash_->getVariable(path) == expected; },
                               kLoadTimeoutMs);
    }

private slots:
    void init() {
        // A busy answer pauses its host; a short pause keeps the suite quick.
        net::GatePolicy gate;
        gate.busyPause = std::chrono::milliseconds(200);
        gate.refusedPause = std::chrono::milliseconds(200);
        gate.shortestWindow = std::chrono::milliseconds(200);
        net::setGatePolicy(gate);
        server_ = std::make_unique<MovieServer>();
        player::setAllowedRoots({server_->root()});
        flash_ = std::make_unique<player::FlashPlayer>();
        flash_->resize(400, 300);
        flash_->show();
    }

    void cleanup() {
        flash_.reset();
        server_.reset();
        player::setRetryPolicy({}); // a test that failed midway leaves no short policy behind
        net::setGatePolicy({});
        net::HostGate::instance().reset();
    }

    void playsMovieAndReportsFullyLoaded() {
        server_->serve("/movie.swf", testmovies::movie(testmovies::assign("marker", "here")));
        QCOMPARE(flash_->percentLoaded(), 0);
        QVERIFY(loadAndWait("/movie.swf"));
        // The movie's own blue background, its orange rectangle in the middle.
        QTRY_VERIFY_WITH_TIMEOUT(
            flash_->grab().toImage().pixel(200, 150) == testmovies::kRectangleRgb, kLoadTimeoutMs);
        const QImage shot = flash_->grab().toImage();
        QCOMPARE(shot.pixel(10, 10), testmovies::kBackgroundRgb);
        QVERIFY(shot.save(PLAYER_TEST_OUTPUT_DIR "/player-screenshot.png"));
    }

    // An address as a user or a list writes it plays: what a browser encodes is encoded.
    void addressesWrittenAsUsersWriteThemPlay_data() {
        QTest::addColumn<QString>("path"); // as written
        QTest::addColumn<QString>("url");  // as the movie sees it
        QTest::newRow("space") << "/News/Current Issue.swf"
                               << "/News/Current%20Issue.swf";
        QTest::newRow("non-ASCII") << QStringLiteral("/caf\u00e9.swf") << "/caf%C3%A9.swf";
        QTest::newRow("escaped already") << "/a%20b.swf"
                                         << "/a%20b.swf";
    }
    void addressesWrittenAsUsersWriteThemPlay() {
        QFETCH(QString, path);
        QFETCH(QString, url);
        // The server decodes what it is asked for.
        server_->serve(QUrl::fromPercentEncoding(url.toUtf8()),
                       testmovies::movie(testmovies::assign("marker", "here")));
        flash_->setMovie(server_->url(path));
        QTRY_VERIFY_WITH_TIMEOUT(flash_->percentLoaded() == 100 || flash_->loadFailure(),
                                 kLoadTimeoutMs);
        QVERIFY2(!flash_->loadFailure(), qPrintable(flash_->loadFailure()->description()));
        QVERIFY(waitForVariable("_level0.marker", "here"));
        QCOMPARE(flash_->getVariable("_level0._url"), server_->url(url));
    }

    // A movie sent gzip-packed (Content-Encoding) reaches the engine unpacked, root movie and
    // sub-load alike.
    void aGzippedMoviePlays() {
        server_->serveGzipped("/part.swf", testmovies::movie(testmovies::assign("marker", "part")));
        Code code;
        testmovies::assign(code, "marker", "root");
        loadMovieNum(code, "part.swf", 5);
        MovieOptions options;
        options.paddingBytes = 512 * 1024; // packs small: the unpacked length must come out
        server_->serveGzipped("/root.swf", testmovies::movie(code, options));
        QVERIFY(loadAndWait("/root.swf"));
        QVERIFY(waitForVariable("_level0.marker", "root"));
        QVERIFY(waitForVariable("_level5.marker", "part"));
    }

    // The movie crosses to the page in interleaved parts: put together, it is the whole movie,
    // every byte in its place, plain or packed.
    void aLargeMovieArrivesWhole() {
        for (const Compression compression : {Compression::None, Compression::Zlib}) {
            const QByteArray movie = trailMovie(compression);
            QVERIFY(movie.size() > 1'000'000 || compression == Compression::Zlib);
            server_->serve("/trail.swf", movie);
            QVERIFY(loadAndWait("/trail.swf"));
            QVERIFY2(waitForVariable("_level0.trail", expectedTrail()),
                     qPrintable(flash_->getVariable("_level0.trail").value_or("(none)")));
            flash_->setMovie(QString());
        }
    }

    void backgroundColourReplacesTheMoviesOwn() {
        flash_->setBackgroundColor("ffffff");
        server_->serve("/movie.swf", testmovies::movie({}));
        QVERIFY(loadAndWait("/movie.swf"));
        QTRY_VERIFY_WITH_TIMEOUT(
            flash_->grab().toImage().pixel(200, 150) == testmovies::kRectangleRgb, kLoadTimeoutMs);
        QCOMPARE(flash_->grab().toImage().pixel(10, 10), qRgb(255, 255, 255));
    }

    void progressClimbsThenEndsAtExactly100() {
        MovieOptions big;
        big.paddingBytes = 600 * 1024;
        server_->serve("/big.swf", testmovies::movie({}, big), 12);
        flash_->setMovie(server_->url("/big.swf"));
        QList<int> seen;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const int p = flash_->percentLoaded();
                if (seen.isEmpty() || seen.last() != p) {
                    seen.append(p);
                }
                return p == 100;
            },
            kLoadTimeoutMs));
        QVERIFY2(std::is_sorted(seen.begin(), seen.end()), qPrintable(QDebug::toString(seen)));
        const int between =
            int(std::count_if(seen.begin(), seen.end(), [](int p) { return p > 0 && p < 100; }));
        QVERIFY2(between >= 3, qPrintable(QDebug::toString(seen)));
        QCOMPARE(seen.last(), 100);
    }

    void failedLoadsShowNothingAndRaiseNothing_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("cause");
        QTest::newRow("404") << "/missing.swf"
                             << "HTTP status 404";
        QTest::newRow("not a movie") << "/page.html"
                                     << "not a Flash movie";
        QTest::newRow("only a movie's first bytes") << "/cut.swf"
                                                    << "not a Flash movie";
        QTest::newRow("unreachable") << "unreachable"
                                     << "could not connect";
        QTest::newRow("host not allowed") << "http://127.0.0.2:9/movie.swf"
                                          << "refused address";
        QTest::newRow("not http") << "file:///etc/hostname"
                                  << "refused address";
        QTest::newRow("redirect to a file") << "/to-file.swf"
                                            << "refused address";
        QTest::newRow("eleven redirects") << "/hop0.swf"
                                          << "refused address";
        QTest::newRow("declared longer than the reader takes") << "/huge.swf"
                                                               << "larger than 256 MiB";
        QTest::newRow("a body that never ends") << "/endless.swf"
                                                << "larger than 256 MiB";
    }

    void failedLoadsShowNothingAndRaiseNothing() {
        QFETCH(QString, address);
        QFETCH(QString, cause);
        server_->serve("/page.html", "<html>not a movie</html>");
        server_->serve("/cut.swf", testmovies::movie({}).first(12));
        server_->redirect("/to-file.swf", "file:///etc/hostname");
        for (int hop = 0; hop < 11; ++hop) {
            server_->redirect(QString("/hop%1.swf").arg(hop),
                              server_->url(QString("/hop%1.swf").arg(hop + 1)));
        }
        server_->serve("/hop11.swf", testmovies::movie({}));
        server_->serveEndless("/huge.swf", 300 * 1024 * 1024);
        server_->serveEndless("/endless.swf");
        // A port nothing listens on: bound by a server that is gone again.
        const QString closedRoot = std::make_unique<MovieServer>()->root();
        player::setAllowedRoots({server_->root(), closedRoot});
        if (address == "unreachable") {
            address = closedRoot + "/movie.swf";
        } else if (address.startsWith('/')) {
            address = server_->url(address);
        }
        flash_->setBackgroundColor("ffffff");
        QSignalSpy failed(flash_.get(), &player::FlashPlayer::movieFailed);
        flash_->setMovie(address);
        QVERIFY(failed.count() == 1 || failed.wait(kLoadTimeoutMs));
        QVERIFY(flash_->loadFailure());
        QCOMPARE(flash_->loadFailure()->description(), cause);
        const bool handedOver = !address.startsWith("file:") && !address.contains("127.0.0.2");
        if (handedOver) {
            QTRY_VERIFY_WITH_TIMEOUT(engineHasMovieOrPanel(), kLoadTimeoutMs);
        }
        QVERIFY(!enginePanics());
        QVERIFY(waitForMoreCountsBeside(4)); // the engine draws what it would show meanwhile
        QCOMPARE(nonWhitePixels(flash_->grab().toImage()), 0);
        QCOMPARE(flash_->percentLoaded(), 0);
        QCOMPARE(flash_->getVariable("_level0.anything"), std::nullopt);
        flash_->setVariable("_level0.anything", "x");
        flash_->stop();
    }

    void blankAddressLeavesThePlayerEmpty() {
        server_->serve("/movie.swf", testmovies::movie({}));
        QVERIFY(loadAndWait("/movie.swf"));
        const int requests = server_->requests();
        flash_->setMovie("     ");
        QCOMPARE(flash_->percentLoaded(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!pageValue("!!document.querySelector('ruffle-player')").toBool(),
                                 kLoadTimeoutMs);
        QCOMPARE(server_->requests(), requests);
        QCOMPARE(flash_->getVariable("_level0.marker"), std::nullopt);
    }

    void noMovieAnswersEveryCall() {
        QCOMPARE(flash_->percentLoaded(), 0);
        QCOMPARE(flash_->getVariable("_level0.instance.shell.loading._visible"), std::nullopt);
        flash_->setVariable("_level0.a", "b");
        flash_->setBackgroundColor("ffffff");
        flash_->setBackgroundColor("not a colour");
        flash_->stop();
        flash_->setBase("http://play.skerrow.example/");
        QTRY_VERIFY_WITH_TIMEOUT(!view()->url().isEmpty(), kLoadTimeoutMs);
        QCOMPARE(flash_->percentLoaded(), 0);
        QCOMPARE(flash_->getVariable("_level0.a"), std::nullopt);
    }

    void variablesOfEveryKindReadBack_data() {
        QTest::addColumn<int>("version");
        QTest::addColumn<Compression>("compression");
        for (int version : {6, 7, 8}) {
            QTest::addRow("SWF %d plain", version) << version << Compression::None;
            QTest::addRow("SWF %d zlib", version) << version << Compression::Zlib;
            QTest::addRow("SWF %d lzma", version) << version << Compression::Lzma;
        }
    }

    void variablesOfEveryKindReadBack() {
        QFETCH(int, version);
        QFETCH(Compression, compression);
        MovieOptions options;
        options.version = quint8(version);
        options.compression = compression;
        server_->serve("/vars.swf", testmovies::movie(variableKinds(), options));
        QVERIFY(loadAndWait("/vars.swf"));
        QVERIFY(waitForVariable("_level0.greeting", "hello, world"));
        QCOMPARE(flash_->getVariable("_level0.flagFalse"), QString("false"));
        QCOMPARE(flash_->getVariable("_level0.flagTrue"), QString("true"));
        QCOMPARE(flash_->getVariable("_level0.answer"), QString("42"));
        QCOMPARE(flash_->getVariable("_level0.half"), QString("1.5"));
        QCOMPARE(flash_->getVariable("_level0.crumbs.0.issue"), QString("Issue:246"));
        QCOMPARE(flash_->getVariable("_level0.nothingHere"), std::nullopt);
        QCOMPARE(flash_->getVariable("_level0.crumbs.7.issue"), std::nullopt);
        // The movie sees its real address, not the proxy's.
        QCOMPARE(flash_->getVariable("_level0._url"), server_->url("/vars.swf"));
    }

    void setThenGet() {
        server_->serve("/vars.swf", testmovies::movie(variableKinds()));
        QVERIFY(loadAndWait("/vars.swf"));
        QVERIFY(waitForVariable("_level0.greeting", "hello, world"));
        flash_->setVariable("_level0.greeting", "changed");
        QCOMPARE(flash_->getVariable("_level0.greeting"), QString("changed"));
        flash_->setVariable("_level0.crumbs.0.issue", "Issue:247");
        QCOMPARE(flash_->getVariable("_level0.crumbs.0.issue"), QString("Issue:247"));
        flash_->setVariable("_level0.no.such.path", "x"); // a silent no-op
        QCOMPARE(flash_->getVariable("_level0.no.such.path"), std::nullopt);
    }

    void theLatestMovieWins() {
        MovieOptions slow;
        slow.paddingBytes = 200 * 1024;
        server_->serve("/first.swf", testmovies::movie(testmovies::assign("marker", "first"), slow),
                       8);
        server_->serve("/second.swf", countingMovie("second"));
        flash_->setMovie(server_->url("/first.swf"));
        QTRY_VERIFY_WITH_TIMEOUT(server_->requestsFor("/first.swf") == 1, kLoadTimeoutMs);
        flash_->stop();
        QVERIFY(loadAndWait("/second.swf"));
        QVERIFY(waitForVariable("_level0.marker", "second"));
        // About 1.5 s: the first movie's last bytes would arrive meanwhile, and change nothing.
        QVERIFY(waitForMoreCounts(*flash_, 18));
        QCOMPARE(flash_->percentLoaded(), 100);
        QCOMPARE(flash_->getVariable("_level0.marker"), QString("second"));
        QCOMPARE(flash_->getVariable("_level0._url"), server_->url("/second.swf"));
    }

    void subLoadsRelativeToBaseAndAbsolute() {
        server_->serve("/play/sub/relative.swf",
                       testmovies::movie(testmovies::assign("marker", "relative")));
        server_->serve("/media/absolute.swf",
                       testmovies::movie(testmovies::assign("marker", "absolute")));
        Code code;
        loadMovieNum(code, "sub/relative.swf", 5);
        loadMovieNum(code, server_->url("/media/absolute.swf"), 6);
        // Variables too, sent with POST (which reaches the server without a body).
        code.push({"vars.txt", "_level0"}).getUrl2(getUrl::LoadVariables | getUrl::SendPost);
        server_->serve("/play/vars.txt", "loaded=yes", 0, "text/plain");
        server_->serve("/media/root.swf", testmovies::movie(code));
        flash_->setBase(server_->url("/play/"));
        QVERIFY(loadAndWait("/media/root.swf"));
        QVERIFY(waitForVariable("_level5.marker", "relative"));
        QVERIFY(waitForVariable("_level6.marker", "absolute"));
        QVERIFY(waitForVariable("_level5._url", server_->url("/play/sub/relative.swf")));
        QVERIFY(waitForVariable("_level0.loaded", "yes"));

        // Each movie is remembered with the movie that asked for it; the variables are none.
        QHash<QString, QString> seen; // address -> asker
        for (const collection::SeenMovie& movie : collection::SeenMovies::instance().movies()) {
            if (movie.address.toString().startsWith(server_->root())) {
                seen.insert(movie.address.toString(), movie.askedBy.toString());
            }
        }
        const QString root = server_->url("/media/root.swf");
        QCOMPARE(seen, (QHash<QString, QString>{{root, QString()},
                                                {server_->url("/play/sub/relative.swf"), root},
                                                {server_->url("/media/absolute.swf"), root}}));
    }

    void actionScript3MoviePlaysAndItsReadsFail() {
        MovieOptions options;
        options.actionScript3 = true;
        options.version = 10;
        server_->serve("/as3.swf", testmovies::movie({}, options));
        QVERIFY(loadAndWait("/as3.swf"));
        QTRY_VERIFY_WITH_TIMEOUT(
            flash_->grab().toImage().pixel(200, 150) == testmovies::kRectangleRgb, kLoadTimeoutMs);
        QCOMPARE(flash_->getVariable("_level0._url"), std::nullopt);
    }

    void hiddenPlayerKeepsRunning_data() {
        QTest::addColumn<QString>("when");
        QTest::newRow("never shown") << "never";
        QTest::newRow("hidden before the load") << "before";
        QTest::newRow("hidden while playing") << "playing";
    }

    void hiddenPlayerKeepsRunning() {
        QFETCH(QString, when);
        server_->serve("/count.swf", countingMovie());
        if (when == "never") {
            flash_ = std::make_unique<player::FlashPlayer>();
        } else if (when == "before") {
            flash_->hide();
        }
        QVERIFY(loadAndWait("/count.swf"));
        if (when == "playing") {
            QVERIFY(QTest::qWaitFor([&] { return count(*flash_) > 0; }, kLoadTimeoutMs));
            flash_->hide();
        }
        QVERIFY(!flash_->isVisible());
        const int before = count(*flash_);
        QVERIFY(QTest::qWaitFor([&] { return count(*flash_) > before + 3; }, kLoadTimeoutMs));
    }

    // A hidden player ticked every 4 frames runs as many frames as one ticked each frame: each
    // of its engine's ticks runs the frames due since the last. Without that it would run a
    // quarter as many. Its page gives the engine about a quarter of the ticks.
    void hiddenPlayerTickedEveryFewFramesKeepsItsPace() {
        server_->serve("/count.swf", countingMovie());
        flash_->hide();
        flash_->setFramesPerTick(4);
        player::FlashPlayer eachFrame; // never shown: hidden, ticked each frame
        eachFrame.setMovie(server_->url("/count.swf"));
        QVERIFY(loadAndWait("/count.swf"));
        QVERIFY(QTest::qWaitFor([&] { return count(*flash_) > 0 && count(eachFrame) > 0; },
                                kLoadTimeoutMs));
        const int start = count(*flash_);
        const int ticksAtStart = pageValue("skerrowPlayer.ticksSent()").toInt();
        QVERIFY(waitForMoreCounts(eachFrame, 24)); // 48 frames, about 2 s
        const int counted = count(*flash_) - start;
        QVERIFY2(counted >= 12, qPrintable(QStringLiteral("%1 counts of 24").arg(counted)));
        // A busy machine's late ticks give the engine fewer of them, never more.
        const int ticks = pageValue("skerrowPlayer.ticksSent()").toInt() - ticksAtStart;
        QVERIFY2(ticks > 0 && ticks <= 24, qPrintable(QStringLiteral("%1 ticks").arg(ticks)));
    }

    // The engine's renderer runs with the malloc settings the program gives its engine, which
    // has the renderer give back the memory it frees (player/process.cpp).
    void theRendererGetsTheProgramsMallocSettings() {
        server_->serve("/count.swf", countingMovie());
        QVERIFY(loadAndWait("/count.swf"));
        const qint64 renderer = view()->page()->renderProcessPid();
        QVERIFY(renderer > 0);
        QFile environ(QStringLiteral("/proc/%1/environ").arg(renderer));
        if (!environ.open(QIODevice::ReadOnly)) {
            QSKIP("a sandboxed renderer hides its environment (a suite not run as root)");
        }
        QByteArray tunables;
        for (const QByteArray& entry : environ.readAll().split('\0')) {
            if (entry.startsWith("GLIBC_TUNABLES=")) {
                tunables = entry.mid(15);
            }
        }
        QVERIFY2(tunables.contains("glibc.malloc.mmap_threshold="), tunables.constData());
        QCOMPARE(tunables, qgetenv("GLIBC_TUNABLES"));
    }

    // The engine asks for gamepads on every tick; the page has none to give, so the browser
    // never starts polling the system's gamepads (a thread of this process, 250 wake-ups a
    // second from a page's first asking on).
    void theBrowserPollsNoGamepads() {
        server_->serve("/count.swf", countingMovie());
        QVERIFY(loadAndWait("/count.swf"));
        QVERIFY(waitForMoreCounts(*flash_, 6)); // ticks of the engine, each asking
        QCOMPARE(pageValue("navigator.getGamepads().length").toInt(), 0);
        const QDir threads(QStringLiteral("/proc/self/task"));
        for (const QString& thread : threads.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile name(threads.filePath(thread + QStringLiteral("/comm")));
            QVERIFY(name.open(QIODevice::ReadOnly));
            QVERIFY2(!name.readAll().startsWith("Gamepad"), "the browser polls gamepads");
        }
    }

    // What the engine's audio output in the page does, as set before the load and after it:
    // its state and volume ("none": not set).
    void soundIsAsSet_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("heard");
        const auto row = [](const char* name, const char* before, const char* after,
                            const char* heard) {
            QTest::newRow(name) << QString(before) << QString(after) << QString(heard);
        };
        row("plays unless told", "none", "none", "running 1");
        row("silent from the start", "silent", "none", "running 0");
        row("off from the start", "off", "none", "suspended 0");
        row("silent, then off", "silent", "off", "suspended 0");
        row("off, then heard again", "off", "plays", "running 1");
    }

    void soundIsAsSet() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, heard);
        const QHash<QString, player::FlashPlayer::Sound> sounds{
            {"plays", player::FlashPlayer::Sound::Plays},
            {"silent", player::FlashPlayer::Sound::Silent},
            {"off", player::FlashPlayer::Sound::Off},
        };
        server_->serve("/count.swf", countingMovie());
        if (sounds.contains(before)) {
            flash_->setSound(sounds[before]);
        }
        QVERIFY(loadAndWait("/count.swf"));
        QVERIFY(QTest::qWaitFor([&] { return count(*flash_) > 0; }, kLoadTimeoutMs));
        if (sounds.contains(after)) {
            flash_->setSound(sounds[after]);
        }
        QTRY_COMPARE_WITH_TIMEOUT(pageValue("skerrowPlayer.soundState()").toString(), heard,
                                  kLoadTimeoutMs);
        // The movie plays on whatever its sound does.
        QVERIFY(waitForMoreCounts(*flash_, 3));
        QCOMPARE(pageValue("skerrowPlayer.soundState()").toString(), heard);
    }

    void stopHaltsPlayback() {
        server_->serve("/count.swf", countingMovie());
        QVERIFY(loadAndWait("/count.swf"));
        QVERIFY(QTest::qWaitFor([&] { return count(*flash_) > 2; }, kLoadTimeoutMs));
        flash_->stop();
        const std::optional<QString> stopped = flash_->getVariable("_level0.count");
        QVERIFY(waitForMoreCountsBeside(6)); // a running movie counts as many meanwhile
        QCOMPARE(flash_->getVariable("_level0.count"), stopped);
    }

    void readsNestInsideOtherHandlers() {
        server_->serve("/vars.swf", testmovies::movie(variableKinds()));
        player::FlashPlayer second;
        second.setMovie(server_->url("/vars.swf"));
        QVERIFY(loadAndWait("/vars.swf"));
        QVERIFY(waitForVariable("_level0.greeting", "hello, world"));
        QVERIFY(QTest::qWaitFor([&] { return second.getVariable("_level0.answer") == "42"; },
                                kLoadTimeoutMs));
        // A timer tick that reads from the second player runs during the first one's reads.
        int nested = 0;
        bool nestedRight = true;
        QTimer tick;
        connect(&tick, &QTimer::timeout, this, [&] {
            nestedRight = nestedRight && second.getVariable("_level0.answer") == "42";
            ++nested;
        });
        tick.start(0);
        for (int i = 0; i < 100; ++i) {
            QCOMPARE(flash_->getVariable("_level0.greeting"), QString("hello, world"));
        }
        tick.stop();
        QVERIFY(nested > 0);
        QVERIFY(nestedRight);
    }

    void aReadThatTakesTooLongGivesNothing() {
        server_->serve("/vars.swf", testmovies::movie(variableKinds()));
        QVERIFY(loadAndWait("/vars.swf"));
        QVERIFY(waitForVariable("_level0.greeting", "hello, world"));
        keepPageBusy(6000); // longer than a read may wait
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(flash_->getVariable("_level0.greeting"), std::nullopt);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        // The late answer of that read is dropped; the next reads are right again.
        QVERIFY(waitForVariable("_level0.greeting", "hello, world"));
        QCOMPARE(flash_->getVariable("_level0.answer"), QString("42"));
    }

    void playerDeletedDuringItsOwnRead() {
        server_->serve("/vars.swf", testmovies::movie(variableKinds()));
        QVERIFY(loadAndWait("/vars.swf"));
        QVERIFY(waitForVariable("_level0.greeting", "hello, world"));
        keepPageBusy(1000); // so the read's answer can only come after the deletion
        player::FlashPlayer* doomed = flash_.release();
        const QPointer<player::FlashPlayer> watch(doomed);
        QTimer::singleShot(0, doomed, [doomed] { delete doomed; });
        // A player deleted during its own read answers nothing, and the read returns safely.
        const std::optional<QString> value = doomed->getVariable("_level0.greeting");
        QVERIFY(watch.isNull());
        QCOMPARE(value, std::nullopt);
    }

    // The allowed host chooses where its redirects lead; the movie itself does not.
    void redirectsOfAnAllowedHostAreFollowedAnywhere() {
        MovieServer other; // another port: another host as far as the allow-list goes
        other.serve("/cdn/root.swf", testmovies::movie(testmovies::assign("marker", "root")));
        other.serve("/cdn/sub.swf", testmovies::movie(testmovies::assign("marker", "sub")));
        other.serve("/direct.swf", testmovies::movie(testmovies::assign("marker", "direct")));
        server_->redirect("/root.swf", other.url("/cdn/root.swf"));
        server_->redirect("/sub.swf", other.url("/cdn/sub.swf"));
        Code code;
        loadMovieNum(code, server_->url("/sub.swf"), 4);
        loadMovieNum(code, other.url("/direct.swf"), 3);
        loadMovieNum(code, server_->url("/after.swf"), 9);
        server_->serve("/movie.swf", testmovies::movie(code));
        server_->serve("/after.swf", testmovies::movie(testmovies::assign("marker", "after")));

        server_->redirect("/two-hops.swf", server_->url("/root.swf"));
        QVERIFY(loadAndWait("/two-hops.swf"));
        QVERIFY(waitForVariable("_level0.marker", "root"));
        QVERIFY(loadAndWait("/movie.swf"));
        QVERIFY(waitForVariable("_level4.marker", "sub"));
        QVERIFY(waitForVariable("_level9.marker", "after"));
        QCOMPARE(other.requestsFor("/cdn/sub.swf"), 1);
        QCOMPARE(other.requestsFor("/direct.swf"), 0);
        QCOMPARE(flash_->getVariable("_level3.marker"), std::nullopt);
    }

    // With no base, as a Flash player: relative and host-relative addresses are taken against
    // the movie's own address, not the player's page.
    void withoutBaseAMoviesRelativeLoadsAreItsOwn() {
        server_->serve("/media/rooms/part.swf",
                       testmovies::movie(testmovies::assign("marker", "relative")));
        server_->serve("/shared/top.swf", testmovies::movie(testmovies::assign("marker", "top")));
        server_->serve("/media/rooms/vars.txt", "loaded=yes", 0, "text/plain");
        Code code;
        loadMovieNum(code, "part.swf", 5);
        loadMovieNum(code, "/shared/top.swf", 6);
        code.push({"vars.txt", "_level0"}).getUrl2(getUrl::LoadVariables);
        server_->serve("/media/rooms/room.swf", testmovies::movie(code));
        QVERIFY(loadAndWait("/media/rooms/room.swf"));
        QVERIFY(waitForVariable("_level5.marker", "relative"));
        QVERIFY(waitForVariable("_level6.marker", "top"));
        QVERIFY(waitForVariable("_level0.loaded", "yes"));
        QCOMPARE(flash_->getVariable("_level5._url"), server_->url("/media/rooms/part.swf"));
        QCOMPARE(flash_->getVariable("_level0._url"), server_->url("/media/rooms/room.swf"));
    }

    void busyServersAreAskedAgain_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("retryAfter");
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<int>("requests"); // of the root movie
        QTest::newRow("503 three times") << 503 << -1 << 3 << true << 4;
        QTest::newRow("429 with Retry-After 1") << 429 << 1 << 1 << true << 2;
        QTest::newRow("503 four times") << 503 << -1 << 4 << false << 4;
        // The dropped answers were of another body than the file: the third attempt's rest of
        // it does not fit, and the whole file is asked for at once.
        QTest::newRow("connection dropped twice") << MovieServer::kReset << -1 << 2 << true << 4;
        QTest::newRow("Retry-After too long") << 503 << 31 << 1 << false << 1;
        QTest::newRow("404 is not asked again") << 404 << -1 << 1 << false << 1;
    }

    void busyServersAreAskedAgain() {
        QFETCH(int, status);
        QFETCH(int, retryAfter);
        QFETCH(int, failures);
        QFETCH(bool, loads);
        QFETCH(int, requests);
        player::setRetryPolicy({3, 50, 30'000});
        // A sub-load of a movie takes the same road as its root.
        server_->serve("/part.swf", testmovies::movie(testmovies::assign("marker", "part")));
        server_->failNext("/part.swf", failures, status, retryAfter);
        Code code;
        loadMovieNum(code, "part.swf", 5);
        server_->serve("/room.swf", testmovies::movie(code));
        server_->failNext("/room.swf", failures, status, retryAfter);
        flash_->setMovie(server_->url("/room.swf"));
        if (loads) {
            QTRY_VERIFY_WITH_TIMEOUT(flash_->percentLoaded() == 100, kLoadTimeoutMs);
            QVERIFY(waitForVariable("_level5.marker", "part"));
            QCOMPARE(server_->requestsFor("/part.swf"), failures + 1);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(flash_->loadFailure(), kLoadTimeoutMs);
            QCOMPARE(flash_->loadFailure()->httpStatus, status);
            QCOMPARE(flash_->loadFailure()->retryAfter.value_or(std::chrono::seconds(-1)),
                     std::chrono::seconds(retryAfter));
            QCOMPARE(flash_->percentLoaded(), 0);
        }
        QCOMPARE(server_->requestsFor("/room.swf"), requests);
    }

    // A root movie goes to the engine while it arrives: a connection lost midway is resumed
    // where it broke (the retry asks for the rest with a Range), and when it cannot be, the
    // engine gets the blank movie, not half a movie.
    void aMovieCutOffMidwayIsResumedOrFailsClean_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<QByteArray>("etag"); // of every answer; empty: none
        // A movie that loads is cut at another byte each time; one that fails, at the same.
        QTest::newRow("cut once, then whole")
            << MovieServer::kCutHalfOfRest << 1 << true << QByteArray();
        QTest::newRow("cut twice, then whole")
            << MovieServer::kCutHalfOfRest << 2 << true << QByteArray();
        QTest::newRow("cut twice, with an ETag")
            << MovieServer::kCutHalfOfRest << 2 << true << QByteArray("\"v1\"");
        // Every request of it: the HTTP library itself sends one again when a kept connection
        // ends before its answer has begun, besides the player's retries.
        QTest::newRow("cut every time") << MovieServer::kCutHalf << 20 << false << QByteArray();
        QTest::newRow("another version on the retry")
            << MovieServer::kCutHalfOtherVersion << 1 << false << QByteArray();
    }

    void aMovieCutOffMidwayIsResumedOrFailsClean() {
        QFETCH(int, mode);
        QFETCH(int, failures);
        QFETCH(bool, loads);
        QFETCH(QByteArray, etag);
        player::setRetryPolicy({3, 50, 30'000});
        if (!etag.isEmpty()) {
            server_->setETag("/big.swf", etag);
        }
        MovieOptions options;
        options.paddingBytes = 3 * 1024 * 1024;
        for (const Compression compression : {Compression::None, Compression::Zlib}) {
            options.compression = compression;
            const QByteArray movie =
                testmovies::movie(testmovies::assign("marker", "whole"), options);
            server_->serve("/big.swf", movie);
            const int before = server_->requestsFor("/big.swf");
            server_->failNext("/big.swf", failures, mode);
            flash_->setBackgroundColor("ffffff");
            flash_->setMovie(server_->url("/big.swf"));
            if (loads) {
                QTRY_VERIFY_WITH_TIMEOUT(flash_->percentLoaded() == 100, kLoadTimeoutMs);
                QVERIFY(waitForVariable("_level0.marker", "whole"));
                // Each retry asked for the rest from where the bytes of the one before ended:
                // at its cut (half of what it was asked for), or before it when the end of
                // the connection overtook its last bytes on a busy machine.
                const QStringList ranges = server_->rangesAsked("/big.swf").mid(before);
                const QStringList ifRanges = server_->ifRangesAsked("/big.swf").mid(before);
                const QString asked = ranges.join(" | ");
                // 1 + 3 retries, and the requests the HTTP library sends once more on its own.
                QVERIFY2(ranges.size() > failures && ranges.size() <= 6, qPrintable(asked));
                QCOMPARE(ranges.first(), QString());
                qint64 from = 0;
                for (qsizetype retry = 1; retry < ranges.size(); ++retry) {
                    const qint64 cut = from + (movie.size() - from) / 2;
                    const qint64 next =
                        ranges[retry].isEmpty() ? 0 : ranges[retry].mid(6).chopped(1).toLongLong();
                    QVERIFY2(next >= from && next <= cut, qPrintable(asked));
                    from = next;
                    // With the first answer's ETag, if it had one: only the same file continues.
                    if (!ranges[retry].isEmpty()) {
                        QCOMPARE(ifRanges[retry], QString::fromLatin1(etag));
                    }
                }
                QVERIFY2(from > 0, qPrintable(asked)); // continued, not fetched again
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(flash_->loadFailure(), kAllTriesTimeoutMs);
                QCOMPARE(flash_->loadFailure()->description(), QString("connection lost"));
                QTRY_VERIFY_WITH_TIMEOUT(engineHasMovieOrPanel(), kLoadTimeoutMs);
                // Part of the movie had reached the page: the engine's failed load of it may
                // show its panel until the blank movie that follows replaces it.
                QTRY_VERIFY_WITH_TIMEOUT(!enginePanics(), kLoadTimeoutMs);
                QVERIFY(waitForMoreCountsBeside(4));
                QCOMPARE(nonWhitePixels(flash_->grab().toImage()), 0);
                QCOMPARE(flash_->percentLoaded(), 0);
            }
            server_->failNext("/big.swf", 0, 0);
        }
    }

    // Progress as the window reads it never goes back, not even while a retry after a cut
    // fetches again what had arrived (slowly here, so that the window would see it).
    void progressNeverGoesBackAfterARetry() {
        player::setRetryPolicy({3, 50, 30'000});
        MovieOptions options;
        options.paddingBytes = 1024 * 1024;
        server_->serve("/big.swf",
                       testmovies::movie(testmovies::assign("marker", "whole"), options), 12);
        server_->failNext("/big.swf", 1, MovieServer::kCutHalf);
        QList<int> progress;
        QTimer sampler;
        sampler.setInterval(5);
        connect(&sampler, &QTimer::timeout, this,
                [&] { progress.append(flash_->percentLoaded()); });
        flash_->setMovie(server_->url("/big.swf"));
        sampler.start();
        QTRY_VERIFY_WITH_TIMEOUT(flash_->percentLoaded() == 100, kLoadTimeoutMs);
        sampler.stop();
        QCOMPARE(server_->requestsFor("/big.swf"), 2);
        // It was seen near where the cut came, before the retry.
        QVERIFY(std::any_of(progress.begin(), progress.end(),
                            [](int p) { return p >= 40 && p <= 50; }));
        QVERIFY2(std::is_sorted(progress.begin(), progress.end()),
                 qPrintable(QString::number(progress.size())));
    }

    // At most four requests go to a host at once, and a player's root movie takes the next
    // free place before the sub-loads that wait for one.
    void aRootMovieGoesBeforeWaitingSubLoads() {
        constexpr int loads = 8;
        Code many;
        for (int i = 1; i <= loads; ++i) {
            // Each takes a few seconds, the first ones longer than the later ones.
            server_->serve(QStringLiteral("/slow%1.swf").arg(i), QByteArray(60 * 1024, 'x'),
                           i <= 4 ? 10 + 4 * i : 10);
            loadMovieNum(many, QStringLiteral("slow%1.swf").arg(i), i);
        }
        server_->serve("/many.swf", testmovies::movie(many));
        server_->serve("/part.swf", testmovies::movie(testmovies::assign("marker", "part")));
        Code one;
        loadMovieNum(one, "part.swf", 5);
        server_->serve("/one.swf", testmovies::movie(one));
        auto slowRequests = [&] {
            int total = 0;
            for (int i = 1; i <= loads; ++i) {
                total += server_->requestsFor(QStringLiteral("/slow%1.swf").arg(i));
            }
            return total;
        };

        player::FlashPlayer busy;
        busy.resize(100, 100);
        busy.show();
        busy.setMovie(server_->url("/many.swf"));
        QTRY_VERIFY_WITH_TIMEOUT(slowRequests() >= 4, kLoadTimeoutMs);
        flash_->setMovie(server_->url("/one.swf"));
        QVERIFY(waitForVariable("_level5.marker", "part"));
        QTRY_COMPARE_WITH_TIMEOUT(slowRequests(), loads, kLoadTimeoutMs);
        QCOMPARE(server_->requestsFor("/part.swf"), 1);
        QVERIFY2(server_->mostAtOnce() <= 4, qPrintable(server_->answeringAtPeak().join(' ')));
        // The root movie went in the first place that came free; its own sub-load queued up.
        const QStringList order = server_->requestOrder();
        const qsizetype root = order.indexOf("/one.swf");
        QVERIFY(root > 0);
        QCOMPARE(order.mid(root - 4, 4).filter("/slow").size(), 4);
        for (int i = 5; i <= loads; ++i) {
            QVERIFY(order.indexOf(QStringLiteral("/slow%1.swf").arg(i)) > root);
        }
    }

    // A sub-load whose body never ends is cut off at the largest movie the player reads (it
    // would be held in the program's memory); the movie plays on.
    void anEndlessSubLoadIsCutOff() {
        server_->serveEndless("/endless.swf");
        Code code;
        loadMovieNum(code, "endless.swf", 5);
        code.push({"count", "count"}).getVariable().push(qint32(1)).add2().setVariable();
        MovieOptions options;
        options.version = 6;
        options.frames = 2;
        server_->serve("/loads-endless.swf", testmovies::movie(code, options));
        flash_->setMovie(server_->url("/loads-endless.swf"));
        QTRY_VERIFY_WITH_TIMEOUT(server_->requestsFor("/endless.swf") >= 1, kLoadTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(server_->endlessBodiesLeft() >= 1, 120'000);
        QVERIFY(waitForMoreCounts(*flash_, 3));
    }

    void hostileMovieAchievesNothing() {
        MovieServer outsider;
        outsider.serve("/x.swf", testmovies::movie(testmovies::assign("marker", "outsider")));
        QTemporaryDir local;
        QFile vars(local.filePath("vars.txt"));
        QVERIFY(vars.open(QIODevice::WriteOnly));
        vars.write("stolen=yes");
        vars.close();
        const QString fileUrl = QUrl::fromLocalFile(vars.fileName()).toString();

        Code code;
        // Page script, through ExternalInterface.call("eval", ...) and javascript: addresses.
        code.push({"document.title = 'hacked'; window.hacked = 1", "eval", qint32(2), "flash"});
        code.getVariable().push("external").getMember().push("ExternalInterface").getMember();
        code.push("call").callMethod().pop();
        testmovies::getUrl(code, "javascript:document.title='hacked'", "");
        testmovies::getUrl(code, "javascript:document.title='hacked'", "_self");
        // Local files, a window, a navigation and requests to a host that is not allowed.
        code.push({fileUrl, "_level0"}).getUrl2(getUrl::LoadVariables);
        testmovies::getUrl(code, outsider.url("/window.html"), "_blank");
        testmovies::getUrl(code, outsider.url("/navigation.html"), "_self");
        loadMovieNum(code, outsider.url("/x.swf"), 3);
        code.push({outsider.url("/vars.txt"), "_level0"}).getUrl2(getUrl::LoadVariables);
        // Then a harmless load, which tells the test that the movie has done all of the above.
        loadMovieNum(code, server_->url("/after.swf"), 9);
        server_->serve("/hostile.swf", testmovies::movie(code));
        server_->serve("/after.swf", countingMovie("after"));

        const QUrl pageUrl = view()->url();
        const int windows = int(QApplication::topLevelWidgets().size());
        QVERIFY(loadAndWait("/hostile.swf"));
        QVERIFY(waitForVariable("_level9.marker", "after"));
        QVERIFY(waitForMoreCounts(*flash_, 6, "_level9")); // anything still on its way meanwhile
        QCOMPARE(outsider.requests(), 0);
        QCOMPARE(pageValue("document.title + '|' + typeof window.hacked").toString(),
                 QString("|undefined"));
        QCOMPARE(flash_->getVariable("_level0.stolen"), std::nullopt);
        QCOMPARE(flash_->getVariable("_level3.marker"), std::nullopt);
        QCOMPARE(view()->url(), pageUrl);
        QCOMPARE(int(QApplication::topLevelWidgets().size()), windows);
        QCOMPARE(flash_->percentLoaded(), 100);
    }
};

int main(int argc, char** argv) {
    player::prepareProcess();
    QApplication app(argc, argv);
    PlayerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_flash_player.moc"
