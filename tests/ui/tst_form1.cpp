// The main window end to end: the real window, the real player and the demo media server.

#include "window_fixture.h"

#include "demo/demo_server.h"
#include "filelist/game_client.h"
#include "ui/twips.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

using namespace uitest;

namespace {

const QString kFullyLoaded = QStringLiteral("Fully Loaded! Please Select Another File!");
const QString kSelectFile = QStringLiteral("Please Select A File!");
// How long the demo client shows its loading screen when a test must see it shown: long
// enough for a busy machine's engine to start the client and be read before it ends.
constexpr int kSlowLoadingMs = 12000;
const QString kCantFind = QStringLiteral("Error: Can't Find SWF URL!");

QString roomsPath(const QString& name) {
    return QStringLiteral("/play/v2/content/global/rooms/") + name + QStringLiteral(".swf");
}

QString newsPath(const QString& relative) {
    return QString::fromLatin1(demo::kNewsFolder) + relative;
}

// Waits until the demo client in the window's hidden loader has ticked `more` more times.
bool waitForMoreTicks(const WindowFixture& fixture, int more) {
    const auto ticks = [&] {
        return fixture.loader()
            ->getVariable(QStringLiteral("_level0.demoTicks"))
            .value_or("0")
            .toInt();
    };
    const int start = ticks();
    return QTest::qWaitFor([&] { return ticks() >= start + more; }, kLongWaitMs);
}

// What a script run in the page of a player's view answers, as text; nothing without an answer.
QString pageAnswer(player::FlashPlayer* player, const QString& script) {
    auto* view = player->findChild<QWebEngineView*>();
    if (!view) {
        return {};
    }
    auto answer = std::make_shared<QString>(); // an answer after the wait finds it still
    view->page()->runJavaScript(script, [answer](const QVariant& v) { *answer = v.toString(); });
    if (!QTest::qWaitFor([&] { return !answer->isEmpty(); }, kLongWaitMs)) {
        return {};
    }
    return *answer;
}

// What the page of a player's view says its visibility is ("visible", "hidden"), or nothing.
QString pageVisibility(player::FlashPlayer* player) {
    return pageAnswer(player, QStringLiteral("document.visibilityState"));
}

// How the engine's audio output in a player's page is heard: its state and its volume, such
// as "running 1" or "suspended 0"; "none" before the engine has made one.
QString soundState(player::FlashPlayer* player) {
    return pageAnswer(player, QStringLiteral("skerrowPlayer.soundState()"));
}

QString issueLabel(int k) {
    return QString(demo::newsCrumbs().issues[k].crumb)
        .replace(QStringLiteral("Issue:"), QStringLiteral("Issue: "));
}

} // namespace

class TestForm1 : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup() {
        fixture_.stop();
        player::setRetryPolicy({}); // a test that failed midway leaves no short policy behind
    }

    void windowAndControlsAsLaidOut();
    void waitsForTheClientThenListsEveryEntry();
    void failedBuildIsRetriedWithoutDoubledEntries();
    void clientThatFailedToLoadIsAskedAgain_data();
    void clientThatFailedToLoadIsAskedAgain();
    void failedPreviewSaysSoAndAClickLoadsItAgain();
    void roomPreviewShowsProgressThenFullyLoaded();
    void headerClearsThePreview();
    void arrowKeysPreviewEntryAfterEntry();
    void newspapersResolveThroughTheRunningClient_data();
    void newspapersResolveThroughTheRunningClient();
    void newspaperNoCrumbMatchesKeepsThePreview();
    void clientSoundOffOnceListedAndStillRead();
    void failedResolutionShowsErrorWithEmptyAddress();
    void lateAnswerNeverOverridesNewerSelection();
    void backgroundTickOverridesTheAnalyticsHook();
    void hiddenLoaderDrawsNothingAndItsClientKeepsItsPace();
    void screenshotWithMovieInPreview();

private:
    WindowFixture fixture_;
};

void TestForm1::init() {
    fixture_.start();
}

void TestForm1::windowAndControlsAsLaidOut() {
    ui::Form1* w = fixture_.window();
    QCOMPARE(w->windowTitle(), QStringLiteral("Skerrow File Downloader Test Version 7 | Made By "
                                              "Quorlin | ") +
                                   QString::fromUtf8(ui::kMakerAddress));
    QCOMPARE(w->size(), QSize(794, 337));
    QCOMPARE(w->minimumSize(), w->maximumSize());
    QVERIFY(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(w->windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!w->windowIcon().pixmap(32).isNull()); // our icon, loaded from the resources

    const struct {
        const char* name;
        QRect twips;
    } layout[] = {
        {"txtLoad", {120, 120, 3132, 288}},      {"txtURL", {3360, 120, 5892, 285}},
        {"cmdSave", {9360, 120, 732, 255}},      {"cmdCopy", {10200, 120, 732, 252}},
        {"cmdLarge", {11040, 120, 732, 252}},    {"List", {120, 480, 3135, 4464}},
        {"swfContent", {3360, 480, 8412, 4452}},
    };
    for (const auto& control : layout) {
        QWidget* widget = fixture_.find<QWidget>(control.name);
        QVERIFY2(widget, control.name);
        const QRect& t = control.twips;
        QCOMPARE(widget->geometry(), ui::twipsRect(t.x(), t.y(), t.width(), t.height()));
        QVERIFY2(w->rect().contains(widget->geometry()), control.name);
        QVERIFY2(!widget->font().resolveMask(), control.name); // no font set anywhere
    }
    QVERIFY(!w->font().resolveMask());

    QCOMPARE(fixture_.button("cmdSave")->text(), QStringLiteral("Save"));
    QCOMPARE(fixture_.button("cmdCopy")->text(), QStringLiteral("Copy"));
    QCOMPARE(fixture_.button("cmdLarge")->text(), QStringLiteral("View"));
    QCOMPARE(fixture_.txtLoad()->text(), QStringLiteral("Loading! Please Wait..."));
    QVERIFY(!fixture_.txtLoad()->isEnabled());
    QVERIFY(fixture_.txtLoad()->isReadOnly());
    QVERIFY(fixture_.txtURL()->isReadOnly());
    QVERIFY(fixture_.txtURL()->isEnabled());
    QVERIFY(fixture_.txtURL()->text().isEmpty());

    QListWidget* list = fixture_.list();
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(!list->isSortingEnabled());
    QCOMPARE(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(list->textElideMode(), Qt::ElideNone);
    QVERIFY(!list->wordWrap());

    // The hidden loader is a live player that no part of the window shows.
    player::FlashPlayer* loader = fixture_.loader();
    QVERIFY(loader);
    QVERIFY(!loader->isVisible());
    QVERIFY(!w->rect().intersects(loader->geometry()));
    QVERIFY(loader->visibleRegion().isEmpty());
    QVERIFY(!loader->isEnabled()); // so neither Tab nor a click reaches it

    // The tab order of the table: the focus chain meets the controls in this order.
    const QStringList order = {"cmdSave",        "List",    "swfContent", "txtURL",
                               "swfSkerrowLoad", "cmdCopy", "txtLoad",    "cmdLarge"};
    QStringList met;
    QWidget* start = fixture_.button("cmdSave");
    QWidget* widget = start;
    do {
        for (QWidget* named = widget; named && named != w; named = named->parentWidget()) {
            if (order.contains(named->objectName())) {
                if (met.isEmpty() || met.last() != named->objectName()) {
                    met.append(named->objectName());
                }
                break;
            }
        }
        widget = widget->nextInFocusChain();
    } while (widget != start && met.size() < order.size());
    QCOMPARE(met.mid(0, order.size()), order);

    const char* timers[][2] = {{"timeLoader", "500"}, {"timerBGColour", "500"}};
    for (const auto& t : timers) {
        QVERIFY2(fixture_.timer(t[0]) && fixture_.timer(t[0])->isActive(), t[0]);
        QCOMPARE(fixture_.timer(t[0])->interval(), QByteArray(t[1]).toInt());
    }
    QVERIFY(fixture_.timer("timerLoadingbar"));
    QCOMPARE(fixture_.timer("timerLoadingbar")->interval(), 10);
    QVERIFY(!fixture_.timer("timerLoadingbar")->isActive());
}

void TestForm1::waitsForTheClientThenListsEveryEntry() {
    demo::DemoServer::Options options;
    options.loadingMs = kSlowLoadingMs;
    fixture_.start(options);

    // The client runs in the hidden loader and still shows its loading screen.
    const QString visible = QLatin1String(filelist::kLoadingVisiblePath);
    QTRY_COMPARE_WITH_TIMEOUT(fixture_.loader()->getVariable(visible).value_or(QString()),
                              QStringLiteral("true"), kLongWaitMs);
    QCOMPARE(fixture_.list()->count(), 0);
    QCOMPARE(fixture_.txtLoad()->text(), QStringLiteral("Loading! Please Wait..."));
    QVERIFY(fixture_.timer("timeLoader")->isActive());
    // The client's movie runs: besides the tick, the window watches for its end of loading.
    QTRY_VERIFY_WITH_TIMEOUT(fixture_.timer("clientWatch")->isActive(), kLongWaitMs);
    // Nobody hears it: its output is live, so its sounds keep their time, but at volume 0.
    QTRY_COMPARE_WITH_TIMEOUT(soundState(fixture_.loader()), QStringLiteral("running 0"),
                              kLongWaitMs);

    QVERIFY(fixture_.waitForList());
    QStringList shown;
    for (int row = 0; row < fixture_.list()->count(); ++row) {
        shown.append(fixture_.list()->item(row)->text());
    }
    QCOMPARE(shown, expectedFileList());
    QCOMPARE(shown.first(), QStringLiteral("Rooms") + QString(150, u' ') + QLatin1Char('M'));
    QCOMPARE(shown.at(1),
             QString(7, u' ') + QStringLiteral("Town") + QString(150, u' ') + QLatin1Char('R'));
    QCOMPARE(shown.at(66), newspaperItem(QStringLiteral("Issue: 247")));
    QCOMPARE(shown.at(67), newspaperItem(QStringLiteral("Issue: 246")));
    QCOMPARE(fixture_.txtLoad()->text(), kSelectFile);
    QVERIFY(!fixture_.timer("timeLoader")->isActive());
    QVERIFY(!fixture_.timer("clientWatch")->isActive());

    // Nothing of the code columns can be scrolled into view.
    QCOMPARE(fixture_.list()->horizontalScrollBar()->maximum(), 0);
}

void TestForm1::failedBuildIsRetriedWithoutDoubledEntries() {
    demo::DemoServer::Options options;
    options.loadingMs = kSlowLoadingMs;
    fixture_.start(options);

    // Before the client hides its loading screen, its newest issue stops being a number.
    const QString newest = filelist::crumbPath(0);
    QTRY_VERIFY_WITH_TIMEOUT(fixture_.loader()->getVariable(newest).has_value(), kLongWaitMs);
    const QString crumb = *fixture_.loader()->getVariable(newest);
    fixture_.loader()->setVariable(newest, QStringLiteral("Issue:"));
    QTRY_COMPARE_WITH_TIMEOUT(fixture_.loader()->getVariable(newest).value_or(""),
                              QStringLiteral("Issue:"), kLongWaitMs);
    QCOMPARE(fixture_.list()->count(), 0);

    // The build stops after the header "Newspapers" and the waiting goes on.
    QTRY_COMPARE_WITH_TIMEOUT(fixture_.list()->count(), 66, kLongWaitMs);
    QCOMPARE(fixture_.list()->item(65)->text(), filelist::headerItem(QStringLiteral("Newspapers")));
    QVERIFY(fixture_.timer("timeLoader")->isActive());

    fixture_.loader()->setVariable(newest, crumb);
    QVERIFY(fixture_.waitForList());
    QStringList shown;
    for (int row = 0; row < fixture_.list()->count(); ++row) {
        shown.append(fixture_.list()->item(row)->text());
    }
    QCOMPARE(shown, expectedFileList());
    QVERIFY(!fixture_.timer("timeLoader")->isActive());
}

void TestForm1::clientThatFailedToLoadIsAskedAgain_data() {
    QTest::addColumn<int>("status");
    QTest::newRow("never captured") << 404;
    QTest::newRow("busy") << 503; // beyond what the player asks again by itself
}

void TestForm1::clientThatFailedToLoadIsAskedAgain() {
    QFETCH(int, status);
    player::setRetryPolicy({3, 20, 30000});
    demo::DemoServer::Options options = WindowFixture::quickServer();
    options.clientFailures = 6;
    options.clientFailureStatus = status;
    fixture_.start(options);

    QTRY_VERIFY_WITH_TIMEOUT(fixture_.loader()->loadFailure(), kLongWaitMs);
    QCOMPARE(fixture_.loader()->loadFailure()->httpStatus, status);
    QCOMPARE(fixture_.txtLoad()->text(), QStringLiteral("Loading! Please Wait..."));
    QVERIFY(fixture_.waitForList());
    QCOMPARE(fixture_.server().requestCount(QString::fromLatin1(demo::kClientPath)), 7);
    QCOMPARE(fixture_.txtLoad()->text(), kSelectFile);
}

void TestForm1::failedPreviewSaysSoAndAClickLoadsItAgain() {
    QVERIFY(fixture_.waitForList());
    const QString town = roomsPath(QStringLiteral("town"));
    fixture_.server().setMissing({town});
    const int row = fixture_.rowOf(roomItem(QStringLiteral("Town")));
    fixture_.clickRow(row);
    QTRY_COMPARE_WITH_TIMEOUT(fixture_.txtLoad()->text(),
                              QStringLiteral("Error: Can't Load SWF File!"), kLongWaitMs);
    QCOMPARE(fixture_.preview()->percentLoaded(), 0);
    QCOMPARE(fixture_.txtURL()->text(), fixture_.address(town));
    QCOMPARE(fixture_.server().requestCount(town), 1);

    // The server has it now: a click on the entry still selected loads it again.
    fixture_.server().setMissing({});
    QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Town"))));
    QCOMPARE(fixture_.server().requestCount(town), 2);

    // And so does Enter.
    fixture_.list()->setFocus();
    QTest::keyClick(fixture_.list(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(fixture_.server().requestCount(town), 3, kLongWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(fixture_.txtLoad()->text(), kFullyLoaded, kLongWaitMs);
    QCOMPARE(fixture_.list()->currentRow(), row);
}

void TestForm1::roomPreviewShowsProgressThenFullyLoaded() {
    demo::DemoServer::Options options;
    options.loadingMs = 300;
    options.slowContent = true;
    fixture_.start(options);
    QVERIFY(fixture_.waitForList());

    QStringList statuses;
    QObject::connect(fixture_.txtLoad(), &QLineEdit::textChanged,
                     [&](const QString& text) { statuses.append(text); });
    QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Town"))));
    QCOMPARE(fixture_.txtURL()->text(), fixture_.address(roomsPath(QStringLiteral("town"))));
    QVERIFY(fixture_.timer("timerLoadingbar")->isActive());

    QCOMPARE(statuses.last(), kFullyLoaded);
    statuses.removeLast();
    QVERIFY2(statuses.size() >= 2, qPrintable(statuses.join(u'|'))); // it climbs visibly
    int last = -1;
    for (const QString& status : std::as_const(statuses)) {
        static const QRegularExpression kProgress(QStringLiteral("^Loading (\\d{1,2})%$"));
        const auto match = kProgress.match(status);
        QVERIFY2(match.hasMatch(), qPrintable(status));
        QVERIFY(match.captured(1).toInt() >= last);
        last = match.captured(1).toInt();
    }

    // The next room starts again from its own progress, then loads fully.
    statuses.clear();
    QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Coffee"))));
    QVERIFY2(!statuses.isEmpty() && statuses.first().startsWith(QStringLiteral("Loading ")),
             qPrintable(statuses.join(u'|') + QStringLiteral(" / ") + fixture_.txtURL()->text()));
    QCOMPARE(fixture_.txtURL()->text(), fixture_.address(roomsPath(QStringLiteral("coffee"))));
}

void TestForm1::headerClearsThePreview() {
    QVERIFY(fixture_.waitForList());
    QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Party3 (May Not Load)"))));
    QCOMPARE(fixture_.txtURL()->text(), fixture_.address(roomsPath(QStringLiteral("party3"))));

    fixture_.clickRow(fixture_.rowOf(filelist::headerItem(QStringLiteral("Books"))));
    QCOMPARE(fixture_.txtURL()->text(), QString());
    QCOMPARE(fixture_.txtLoad()->text(), kSelectFile);
    QVERIFY(!fixture_.timer("timerLoadingbar")->isActive());
    QCOMPARE(fixture_.preview()->percentLoaded(), 0);
}

void TestForm1::arrowKeysPreviewEntryAfterEntry() {
    QVERIFY(fixture_.waitForList());
    QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Town"))));
    const char* next[] = {"coffee", "book", "dance"};
    for (const char* name : next) {
        QTest::keyClick(fixture_.list(), Qt::Key_Down);
        QCOMPARE(fixture_.txtURL()->text(), fixture_.address(roomsPath(QString::fromLatin1(name))));
        QVERIFY(fixture_.timer("timerLoadingbar")->isActive());
    }
    QTest::keyClick(fixture_.list(), Qt::Key_Up);
    QCOMPARE(fixture_.txtURL()->text(), fixture_.address(roomsPath(QStringLiteral("book"))));
    QTRY_COMPARE_WITH_TIMEOUT(fixture_.txtLoad()->text(), kFullyLoaded, kLongWaitMs);

    // Up from the first room reaches the header, which clears the preview.
    fixture_.clickRow(fixture_.rowOf(roomItem(QStringLiteral("Town"))));
    QTest::keyClick(fixture_.list(), Qt::Key_Up);
    QCOMPARE(fixture_.txtURL()->text(), QString());
    QCOMPARE(fixture_.txtLoad()->text(), kSelectFile);
}

void TestForm1::newspapersResolveThroughTheRunningClient_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("path");
    const demo::NewsCrumbs& news = demo::newsCrumbs();
    QTest::newRow("next issue") << QStringLiteral("Issue: %1").arg(news.newestIssue + 1)
                                << news.currentNews;
    QTest::newRow("newest old issue") << issueLabel(0) << news.issues[0].path;
    QTest::newRow("oldest issue") << issueLabel(5) << news.issues[5].path;
}

void TestForm1::newspapersResolveThroughTheRunningClient() {
    QFETCH(QString, label);
    QFETCH(QString, path);
    QVERIFY(fixture_.waitForList());
    const int before = fixture_.server().requestCount(newsPath(path));
    QVERIFY(fixture_.previewFully(newspaperItem(label)));
    QCOMPARE(fixture_.txtURL()->text(), fixture_.address(newsPath(path)));
    QVERIFY(fixture_.server().requestCount(newsPath(path)) > before);
}

void TestForm1::clientSoundOffOnceListedAndStillRead() {
    QVERIFY(fixture_.waitForList());
    // Once the list is built the client's output is suspended: nothing is mixed any more.
    QTRY_COMPARE_WITH_TIMEOUT(soundState(fixture_.loader()), QStringLiteral("suspended 0"),
                              kLongWaitMs);

    // The client is read as before: the window's override of its analytics hook holds, and a
    // newspaper entry resolves through it.
    QTRY_COMPARE_WITH_TIMEOUT(
        fixture_.loader()->getVariable(QLatin1String(filelist::kAnalyticsHookPath)).value_or(""),
        QStringLiteral("hrhrehhrt45848"), kLongWaitMs);
    const demo::NewsCrumbs& news = demo::newsCrumbs();
    QVERIFY(fixture_.previewFully(newspaperItem(issueLabel(3))));
    QCOMPARE(fixture_.txtURL()->text(), fixture_.address(newsPath(news.issues[3].path)));
    QVERIFY(fixture_.server().requestCount(newsPath(news.issues[3].path)) > 0);

    // The preview plays as its movie asks, and the client stays unheard.
    QCOMPARE(soundState(fixture_.preview()), QStringLiteral("running 1"));
    QCOMPARE(soundState(fixture_.loader()), QStringLiteral("suspended 0"));
}

void TestForm1::newspaperNoCrumbMatchesKeepsThePreview() {
    QVERIFY(fixture_.waitForList());
    QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Town"))));
    const QString town = fixture_.txtURL()->text();

    // The game moves on after the list was built: crumb 5 now names another issue.
    fixture_.loader()->setVariable(filelist::crumbPath(5), QStringLiteral("Issue:1"));
    QTRY_COMPARE_WITH_TIMEOUT(fixture_.loader()->getVariable(filelist::crumbPath(5)).value_or(""),
                              QStringLiteral("Issue:1"), kLongWaitMs);
    const QStringList requestsBefore = fixture_.server().requestLog();

    fixture_.clickRow(fixture_.rowOf(newspaperItem(issueLabel(5))));
    QCOMPARE(fixture_.txtURL()->text(), town);
    QVERIFY(fixture_.timer("timerLoadingbar")->isActive());
    QTRY_COMPARE_WITH_TIMEOUT(fixture_.txtLoad()->text(), kFullyLoaded, kLongWaitMs);
    QCOMPARE(fixture_.server().requestCount(newsPath(demo::newsCrumbs().issues[5].path)), 0);
}

void TestForm1::failedResolutionShowsErrorWithEmptyAddress() {
    QVERIFY(fixture_.waitForList());
    QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Town"))));

    // The newest issue is no number any more: no newspaper can be resolved.
    fixture_.loader()->setVariable(filelist::crumbPath(0), QStringLiteral("Issue:soon"));
    QTRY_COMPARE_WITH_TIMEOUT(fixture_.loader()->getVariable(filelist::crumbPath(0)).value_or(""),
                              QStringLiteral("Issue:soon"), kLongWaitMs);
    fixture_.clickRow(fixture_.rowOf(newspaperItem(issueLabel(1))));
    QCOMPARE(fixture_.txtURL()->text(), QString());
    QCOMPARE(fixture_.txtLoad()->text(), kCantFind);
    QVERIFY(!fixture_.timer("timerLoadingbar")->isActive());
    QCOMPARE(fixture_.preview()->percentLoaded(), 100); // the preview keeps what it showed
}

void TestForm1::lateAnswerNeverOverridesNewerSelection() {
    QVERIFY(fixture_.waitForList());
    const int newspaper = fixture_.rowOf(newspaperItem(issueLabel(2)));
    const int room = fixture_.rowOf(roomItem(QStringLiteral("Lodge")));

    // Resolving the newspaper waits for the client; the next selection lands in that wait.
    bool ranInsideTheWait = false;
    QTimer::singleShot(0, fixture_.list(), [&] {
        ranInsideTheWait = true;
        fixture_.list()->setCurrentRow(room);
    });
    fixture_.list()->setCurrentRow(newspaper);
    QVERIFY(ranInsideTheWait);
    QCOMPARE(fixture_.list()->currentRow(), room);
    QCOMPARE(fixture_.txtURL()->text(), fixture_.address(roomsPath(QStringLiteral("lodge"))));
    QTRY_COMPARE_WITH_TIMEOUT(fixture_.txtLoad()->text(), kFullyLoaded, kLongWaitMs);
    QCOMPARE(fixture_.txtURL()->text(), fixture_.address(roomsPath(QStringLiteral("lodge"))));
}

void TestForm1::backgroundTickOverridesTheAnalyticsHook() {
    QVERIFY(fixture_.waitForList());
    const QString hook = QLatin1String(filelist::kAnalyticsHookPath);
    QSignalSpy ticks(fixture_.timer("timerBGColour"), &QTimer::timeout);
    QVERIFY(ticks.wait(kLongWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(fixture_.loader()->getVariable(hook).value_or(QString()),
                              QStringLiteral("hrhrehhrt45848"), kLongWaitMs);

    // With the hook gone the client stops reporting; one report may still be on its way. The
    // client's ticks (one a second) show the time passing in it: past three ticks any report
    // sent before has arrived, and the next ticks would each have sent one.
    QVERIFY(waitForMoreTicks(fixture_, 3));
    const int reports = fixture_.server().analyticsReports();
    QVERIFY(waitForMoreTicks(fixture_, 3));
    QCOMPARE(fixture_.server().analyticsReports(), reports);
}

void TestForm1::hiddenLoaderDrawsNothingAndItsClientKeepsItsPace() {
    demo::DemoServer::Options options = WindowFixture::quickServer();
    options.analyticsIntervalMs = 200;
    fixture_.start(options);
    QVERIFY(fixture_.waitForList());

    // The browser engine composes no frame of a hidden page, so nothing the loader's engine
    // draws reaches a screen; the preview's page, shown, is visible.
    QCOMPARE(pageVisibility(fixture_.loader()), QStringLiteral("hidden"));
    QCOMPARE(pageVisibility(fixture_.preview()), QStringLiteral("visible"));

    // Its timers keep their rate all the same: ten of the client's 200 ms ticks take about 2 s,
    // where a page throttled as browsers throttle hidden ones would take 10 s. They do so while
    // the engine ticks the client once every 4 of its 24 frames a second: 12 times in those 2 s,
    // where a tick each frame would be 48 (a busy machine's late ticks make fewer of either).
    constexpr int kTicks = 10;
    const auto engineTicks = [&] {
        return pageAnswer(fixture_.loader(), QStringLiteral("String(skerrowPlayer.ticksSent())"))
            .toInt();
    };
    const int engineTicksBefore = engineTicks();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(waitForMoreTicks(fixture_, kTicks));
    QVERIFY2(clock.elapsed() < kTicks * options.analyticsIntervalMs * 5 / 2,
             qPrintable(QStringLiteral("%1 ticks took %2 ms").arg(kTicks).arg(clock.elapsed())));
    const int engineTicksTaken = engineTicks() - engineTicksBefore;
    QVERIFY2(engineTicksTaken > 0 && engineTicksTaken <= kTicks * 12 / 5,
             qPrintable(QStringLiteral("the engine ticked %1 times").arg(engineTicksTaken)));
}

void TestForm1::screenshotWithMovieInPreview() {
    QVERIFY(fixture_.waitForList());
    QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Dojofire"))));
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QVERIFY(QDir().mkpath(folder));
    // The preview shows the movie, not an empty white player, once the engine has painted it.
    const QRect preview = fixture_.preview()->geometry();
    QImage shot;
    QTRY_VERIFY_WITH_TIMEOUT(
        (shot = fixture_.window()->screen()->grabWindow(fixture_.window()->winId()).toImage(),
         !shot.isNull() && shot.pixelColor(preview.center()) != QColor(Qt::white)),
        kLongWaitMs);
    QVERIFY(shot.save(folder + QStringLiteral("/form1-preview.png")));
}

SKERROW_GUI_TEST_MAIN(TestForm1)
#include "tst_form1.moc"
