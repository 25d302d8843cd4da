// The demo movies running in the real player: what the program reads from the stand-in client,
// the analytics reports and their end, and the content movies' panels and progress.

#include "demo/catalogue.h"
#include "demo/demo_server.h"
#include "demo/movies.h"
#include "player/player.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

const QString kShell = QStringLiteral("_level0.instance.shell.");
const QString kLoadingVisible = kShell + QStringLiteral("loading._visible");
const QString kHook = kShell + QStringLiteral("analytics.sendToOmniture");

// Gives -1 while the counter cannot be read, for instance before the client has loaded, and 0 for
// text that is not a number.
int ticks(player::FlashPlayer& p) {
    return p.getVariable(QStringLiteral("_level0.demoTicks"))
        .value_or(QStringLiteral("-1"))
        .toInt();
}

} // namespace

// Each test starts a server first and then points a fresh player at it, because root() depends on
// the port the server got. Qt Test runs cleanup() after each test function and after each data
// row, so no row inherits a player or server.
class TestDemoClient : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void clientHidesItsLoadingScreenAndPublishesTheNews();
    void reportsStopOnceTheHookIsOverwritten();
    void contentMoviesShowTheirPanel_data();
    void contentMoviesShowTheirPanel();
    void slowContentLoadsInSteps();

private:
    // A player of the movies' own size, so that stage pixels are widget pixels.
    player::FlashPlayer* newPlayer();
    void startServer(demo::DemoServer::Options options);

    std::unique_ptr<demo::DemoServer> server_;
    std::unique_ptr<player::FlashPlayer> player_;
};

void TestDemoClient::cleanup() {
    // The player goes first, so that it is not left running against a server that is gone.
    player_.reset();
    server_.reset();
}

player::FlashPlayer* TestDemoClient::newPlayer() {
    player_ = std::make_unique<player::FlashPlayer>();
    player_->resize(demo::kMovieWidth, demo::kMovieHeight);
    player_->show();
    return player_.get();
}

void TestDemoClient::startServer(demo::DemoServer::Options options) {
    server_ = std::make_unique<demo::DemoServer>(std::move(options));
    QVERIFY(server_->start());
    // Each server has a port of its own; the movies may reach only the current one.
    player::setAllowedRoots({server_->root()});
}

void TestDemoClient::clientHidesItsLoadingScreenAndPublishesTheNews() {
    demo::DemoServer::Options options;
    // Long enough for the polling below to catch the loading screen while it is still visible.
    options.loadingMs = 3000;
    startServer(options);
    player::FlashPlayer* p = newPlayer();
    p->setBase(server_->root() + QLatin1Char('/'));
    p->setMovie(server_->root() + QLatin1String(demo::kClientPath));

    // Unreadable at first, then "true" for the loading time, then "false" for good.
    QStringList seen;
    // The lambda runs on each poll and records only changes, so readings of none, none, true,
    // true, false are kept as none, true, false. This checks the order of the states and not just
    // the last one.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QString v = p->getVariable(kLoadingVisible).value_or(QStringLiteral("<none>"));
            if (seen.isEmpty() || seen.last() != v) {
                seen.append(v);
            }
            return v == QLatin1String("false");
        }(),
        30000);
    seen.removeAll(QStringLiteral("<none>"));
    QCOMPARE(seen, QStringList({QStringLiteral("true"), QStringLiteral("false")}));

    const demo::NewsCrumbs& news = demo::newsCrumbs();
    // The newest issue is 246 and sits at index 0, so index 5 must be 241. Index 6, read after the
    // loop, is one past the end and must not exist.
    for (int k = 0; k < 6; ++k) {
        QCOMPARE(p->getVariable(kShell + QStringLiteral("NEWS_CRUMBS.news_crumbs.%1.issue").arg(k)),
                 std::optional(QStringLiteral("Issue:%1").arg(246 - k)));
        QCOMPARE(
            p->getVariable(kShell + QStringLiteral("NEWS_CRUMBS.news_paths.old_news%1").arg(k)),
            std::optional(news.issues[k].path));
    }
    QCOMPARE(p->getVariable(kShell + QStringLiteral("NEWS_CRUMBS.news_paths.current_news")),
             std::optional(news.currentNews));
    QCOMPARE(p->getVariable(kShell + QStringLiteral("NEWS_CRUMBS.news_crumbs.6.issue")),
             std::nullopt);
}

void TestDemoClient::reportsStopOnceTheHookIsOverwritten() {
    demo::DemoServer::Options options;
    options.loadingMs = 0;
    options.analyticsIntervalMs = 200;
    startServer(options);
    player::FlashPlayer* p = newPlayer();
    p->setMovie(server_->root() + QLatin1String(demo::kClientPath));

    // Three reports show that they repeat, so the silence checked later cannot come from a client
    // that reports just once.
    QTRY_VERIFY_WITH_TIMEOUT(server_->analyticsReports() >= 3, 30000);
    QVERIFY(server_->requestLog().contains(QStringLiteral("/analytics?report=1")));

    p->setVariable(kHook, QStringLiteral("hrhrehhrt45848"));
    QCOMPARE(p->getVariable(kHook), std::optional(QStringLiteral("hrhrehhrt45848")));
    // A report already on its way may still land; after that, the client ticks on in silence.
    const int ticksAtOverwrite = ticks(*p);
    QTRY_VERIFY_WITH_TIMEOUT(ticks(*p) >= ticksAtOverwrite + 2, 10000);
    const int reports = server_->analyticsReports();
    // The count was taken two ticks after the overwrite, and six more ticks must leave it
    // unchanged. Waiting on ticks instead of time proves that the client is still running while no
    // report arrives.
    QTRY_VERIFY_WITH_TIMEOUT(ticks(*p) >= ticksAtOverwrite + 8, 10000);
    QCOMPARE(server_->analyticsReports(), reports);
}

void TestDemoClient::contentMoviesShowTheirPanel_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("room") << "/play/v2/content/global/rooms/town.swf";
    QTest::newRow("party room") << "/play/v2/content/global/rooms/party18.swf";
    QTest::newRow("newspaper") << "/play/v2/content/local/en/news/2026/issue246/news246.swf";
    QTest::newRow("next newspaper") << "/play/v2/content/local/en/News/Current Issue.swf";
    QTest::newRow("book") << "/play/v2/content/local/en/books/xmas_book1.swf";
    QTest::newRow("catalogue") << "/play/v2/content/local/en/catalogues/mtn.swf";
}

void TestDemoClient::contentMoviesShowTheirPanel() {
    QFETCH(QString, path);
    const demo::ContentItem* item = demo::findContentItem(path);
    QVERIFY(item);
    startServer({});
    player::FlashPlayer* p = newPlayer();
    QSignalSpy loaded(p, &player::FlashPlayer::movieLoaded);
    p->setMovie(server_->root() + path);
    // wait() notices only a signal that comes while it waits; the count covers one already sent
    // during setMovie().
    QVERIFY(loaded.wait(30000) || loaded.count() == 1);

    // panelColour() is combined with full alpha, since the grabbed pixels it is compared with are
    // opaque.
    const QRgb panel = QRgb(0xff000000 | demo::panelColour(*item));
    // Five pixels in from the panel's edge, so that a blended pixel on the border is not the one
    // compared.
    const int inside = demo::kPanelInset + 5;
    // A corner of the panel, clear of the text, and the white margin around it.
    QTRY_COMPARE_WITH_TIMEOUT(p->grab().toImage().pixel(inside, inside), panel, 10000);
    // The first check is repeated until the panel has been painted; the remaining ones then all
    // look at this single picture.
    const QImage shot = p->grab().toImage();
    QCOMPARE(shot.pixel(demo::kMovieWidth - inside, demo::kMovieHeight - inside), panel);
    QCOMPARE(shot.pixel(demo::kPanelInset / 2, demo::kPanelInset / 2), qRgb(255, 255, 255));
    // The label: white squares across the middle of the panel.
    int white = 0;
    // Counts white pixels along one row. The labels differ from row to row of the data, so the
    // test asks for a minimum and not for exact glyphs.
    for (int x = inside; x < demo::kMovieWidth - inside; ++x) {
        white += shot.pixel(x, 160) == qRgb(255, 255, 255) ? 1 : 0;
    }
    QVERIFY2(white > 20, qPrintable(QString::number(white)));
}

void TestDemoClient::slowContentLoadsInSteps() {
    demo::DemoServer::Options options;
    options.slowContent = true;
    startServer(options);
    player::FlashPlayer* p = newPlayer();
    p->setMovie(server_->root() + QStringLiteral("/play/v2/content/global/rooms/dojo.swf"));
    QList<int> seen;
    // Collects each new percentage once: readings of 0, 0, 20, 20, 45 become 0, 20, 45. The poll
    // ends at 100.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const int percent = p->percentLoaded();
            if (seen.isEmpty() || seen.last() != percent) {
                seen.append(percent);
            }
            return percent == 100;
        }(),
        60000);
    // At least three values strictly between 0 and 100 show that progress was visible in steps,
    // and the sorted check that it did not go backwards.
    const auto between =
        std::count_if(seen.begin(), seen.end(), [](int v) { return v > 0 && v < 100; });
    QVERIFY2(between >= 3, qPrintable(QString::number(between)));
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));
}

// Written out instead of using Qt's test macro so that prepareProcess() runs before the
// QApplication is made.
int main(int argc, char** argv) {
    player::prepareProcess();
    QApplication app(argc, argv);
    TestDemoClient test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_client.moc"
