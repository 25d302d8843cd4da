// Movies that hang their engine on the real window: in the viewer or in the preview beside it,
// and the game client in the hidden loader.

#include "window_fixture.h"

#include "movie_server.h"
#include "test_movies.h"
#include "ui/form1.h"
#include "ui/form2.h"

#include <QList>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

using namespace uitest;
using testmovies::Code;

namespace {

// Two frames, looping; frame 1 counts how often it ran and, once the variable go is "1",
// never ends.
QByteArray hangingOnDemand() {
    testmovies::MovieOptions options;
    options.version = 6;
    options.frames = 2;
    Code code;
    code.push({"count", "count"}).getVariable().push(qint32(1)).add2().setVariable();
    const auto playOn = code.newLabel();
    const auto spin = code.newLabel();
    code.push("go").getVariable().push("1").equals2().logicalNot().ifTrue(playOn);
    code.mark(spin).jump(spin);
    code.mark(playOn).push(qint32(0)).pop();
    return testmovies::movie(code, options);
}

int count(player::FlashPlayer& flash) {
    return flash.getVariable(QStringLiteral("_level0.count")).value_or(QStringLiteral("0")).toInt();
}

bool waitForMoreCounts(player::FlashPlayer& flash, int more) {
    if (!QTest::qWaitFor([&] { return count(flash) > 0; }, kLongWaitMs)) {
        return false;
    }
    const int start = count(flash);
    return QTest::qWaitFor([&] { return count(flash) >= start + more; }, kLongWaitMs);
}

qint64 rendererOf(player::FlashPlayer& flash) {
    return flash.findChild<QWebEngineView*>()->page()->renderProcessPid();
}

} // namespace

class TestEngineFaults : public QObject {
    Q_OBJECT

private:
    WindowFixture fixture_;
    std::unique_ptr<MovieServer> movies_;

private slots:
    void initTestCase() {
        player::FaultPolicy policy;
        policy.pingIntervalMs = 250;
        policy.hangTimeoutMs = 4000;
        player::setFaultPolicy(policy);
    }

    void init() {
        fixture_.start();
        movies_ = std::make_unique<MovieServer>();
        movies_->serve("/hang.swf", hangingOnDemand());
        movies_->serve("/plain.swf", hangingOnDemand()); // never told to hang
        player::setAllowedRoots(
            {fixture_.server().mediaRoot(), fixture_.server().playRoot(), movies_->root()});
    }

    void cleanup() {
        fixture_.stop();
        movies_.reset();
    }

    // The preview and the viewer share one renderer, so a hang in either stops both at first;
    // both are recovered, and the hanging one is separated from the other. Its second hang leaves
    // the other playing, and it fails (for the preview the status line says so); the hidden
    // loader is never stalled; both play the next movie.
    void aHungMovieLeavesTheOtherPlaying_data() {
        QTest::addColumn<bool>("inViewer");
        QTest::newRow("hung in the viewer") << true;
        QTest::newRow("hung in the preview") << false;
    }

    void aHungMovieLeavesTheOtherPlaying() {
        QFETCH(bool, inViewer);
        QVERIFY(fixture_.waitForList());
        // The status line follows the preview from here on.
        QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Town"))));
        player::FlashPlayer* loader = fixture_.loader();
        const qint64 loaderRenderer = rendererOf(*loader);
        const QString hanging = movies_->url("/hang.swf");
        const QString plain = movies_->url("/plain.swf");

        player::FlashPlayer* preview = fixture_.preview();
        preview->setMovie(inViewer ? plain : hanging);
        QVERIFY(waitForMoreCounts(*preview, 2));
        ui::Form2 window(inViewer ? hanging : plain, fixture_.window());
        window.show();
        auto* viewer = window.findChild<player::FlashPlayer*>(QStringLiteral("ShockwaveFlash1"));
        QVERIFY(viewer);
        QVERIFY(waitForMoreCounts(*viewer, 2));
        QCOMPARE(rendererOf(*viewer), rendererOf(*preview));
        player::FlashPlayer* hung = inViewer ? viewer : preview;
        player::FlashPlayer* other = inViewer ? preview : viewer;
        QSignalSpy hungFailed(hung, &player::FlashPlayer::movieFailed);
        QSignalSpy otherFailed(other, &player::FlashPlayer::movieFailed);
        QCOMPARE(movies_->requestsFor("/hang.swf"), 1);

        // The first hang ends the renderer of both; both are recovered, apart.
        hung->setVariable(QStringLiteral("_level0.go"), QStringLiteral("1"));
        QTRY_VERIFY_WITH_TIMEOUT(movies_->requestsFor("/hang.swf") >= 2, kLongWaitMs);
        QVERIFY(waitForMoreCounts(*hung, 2));
        QVERIFY(waitForMoreCounts(*other, 2));
        const qint64 otherRenderer = rendererOf(*other);
        QVERIFY(otherRenderer != rendererOf(*hung));

        // The second hang ends only the hanging movie's renderer, and the movie fails.
        hung->setVariable(QStringLiteral("_level0.go"), QStringLiteral("1"));
        QVERIFY(hungFailed.wait(kLongWaitMs));
        QCOMPARE(hung->loadFailure()->cause, player::LoadFailure::Cause::EngineFault);
        QCOMPARE(hung->percentLoaded(), 0);
        QVERIFY(waitForMoreCounts(*other, 12));
        QCOMPARE(movies_->requestsFor("/hang.swf"), 2);
        QCOMPARE(rendererOf(*other), otherRenderer);
        QCOMPARE(other->percentLoaded(), 100);
        QVERIFY(otherFailed.isEmpty());
        QCOMPARE(rendererOf(*loader), loaderRenderer);
        QVERIFY(!loader->loadFailure());
        QVERIFY(window.isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(fixture_.txtLoad()->text(),
                                  inViewer
                                      ? QStringLiteral("Fully Loaded! Please Select Another File!")
                                      : QStringLiteral("Error: Can't Load SWF File!"),
                                  kLongWaitMs);

        hung->setMovie(plain);
        QVERIFY(waitForMoreCounts(*hung, 3));
        QVERIFY(!hung->loadFailure());
        QVERIFY(waitForMoreCounts(*other, 3));
        QCOMPARE(hungFailed.size(), 1);
    }

    // A game client that hangs every time fails after its second hang, and the window asks for
    // it again by itself after its back-off, fetching it at most twice each time; once the
    // server sends a working client, the list fills.
    void aClientThatKeepsHangingIsAskedForAgain() {
        const QString clientPath = QString::fromLatin1(demo::kClientPath);
        const QByteArray workingClient = fetchBytes(fixture_.server().port(), clientPath);
        QVERIFY(!workingClient.isEmpty());
        fixture_.stop(); // only this test's window plays from here on
        movies_->serve(clientPath, testmovies::endlessLoop());
        ui::Form1::Settings settings;
        settings.mediaRoot = movies_->root();
        settings.playRoot = movies_->root() + QLatin1Char('/');
        QTemporaryDir folder;
        settings.saveFolder = folder.path();
        settings.clientRetryFirstMs = 100;
        settings.clientRetryMaxMs = 400;
        ui::Form1 window(settings);
        window.show();
        auto* loader = window.findChild<player::FlashPlayer*>(QStringLiteral("swfSkerrowLoad"));
        auto* status = window.findChild<QLineEdit*>(QStringLiteral("txtLoad"));
        auto* list = window.findChild<QListWidget*>(QStringLiteral("List"));
        QVERIFY(loader && status && list);
        QList<player::LoadFailure::Cause> causes;
        QObject::connect(loader, &player::FlashPlayer::movieFailed, &window,
                         [&] { causes.append(loader->loadFailure()->cause); });

        QTRY_VERIFY_WITH_TIMEOUT(causes.size() >= 2, kLongWaitMs * 3 / 2);
        QCOMPARE(causes.first(), player::LoadFailure::Cause::EngineFault);
        QCOMPARE(causes.at(1), player::LoadFailure::Cause::EngineFault);
        // The one after the second failure may have been asked for already.
        QVERIFY2(movies_->requestsFor(clientPath) <= 2 * causes.size() + 1,
                 qPrintable(QString::number(movies_->requestsFor(clientPath))));
        QCOMPARE(status->text(), QStringLiteral("Loading! Please Wait..."));
        QCOMPARE(list->count(), 0);

        movies_->serve(clientPath, workingClient);
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), int(expectedFileList().size()),
                                  kLongWaitMs * 3 / 2);
        QCOMPARE(status->text(), QStringLiteral("Please Select A File!"));
    }
};

SKERROW_GUI_TEST_MAIN(TestEngineFaults)

#include "tst_engine_faults.moc"
