// Save All and two players against one loopback host: together they never have more than four
// requests at it, and a preview asked while the batch runs goes before the batch's queued files.

#include "download/batch_save.h"
#include "movie_server.h"
#include "net/host_gate.h"
#include "player/player.h"
#include "test_movies.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kWaitMs = 120'000;

} // namespace

class SharedGateTest : public QObject {
    Q_OBJECT

private slots:
    void init() { net::HostGate::instance().reset(); }
    void cleanup() { net::HostGate::instance().reset(); }

    void saveAllAndTwoPlayersShareFourPlaces() {
        MovieServer server;
        player::setAllowedRoots({server.root()});
        constexpr int files = 12;
        QStringList addresses;
        for (int i = 1; i <= files; ++i) {
            const QString path = QStringLiteral("/batch/file%1.swf").arg(i);
            // Six seconds each, one at a time while the sub-loads last: at most one place comes
            // free while the preview's page starts, even on a busy machine.
            // Movies: Save All keeps nothing else.
            server.serve(path,
                         testmovies::movie(testmovies::assign("file", QString::number(i)),
                                           {.paddingBytes = 20 * 1024}),
                         40);
            addresses.append(server.url(path));
        }
        testmovies::Code subLoads;
        for (int i = 1; i <= 3; ++i) {
            // They hold three of the host's four places until the preview has loaded.
            server.serve(QStringLiteral("/sub%1.swf").arg(i), QByteArray(20 * 1024, 's'), 160);
            testmovies::getUrl(subLoads, QStringLiteral("sub%1.swf").arg(i),
                               QStringLiteral("_level%1").arg(i));
        }
        server.serve("/many.swf", testmovies::movie(subLoads));
        server.serve("/one.swf", testmovies::movie(testmovies::assign("marker", "one")));

        player::FlashPlayer busy;
        busy.resize(100, 100);
        busy.show();
        busy.setMovie(server.url("/many.swf"));
        QTRY_VERIFY_WITH_TIMEOUT(server.requestsFor("/sub1.swf") == 1, kWaitMs);

        QTemporaryDir folder;
        download::BatchSave::Options options;
        options.mediaRoot = server.root();
        options.folder = folder.path();
        download::BatchSave batch(options, addresses);
        QSignalSpy finished(&batch, &download::BatchSave::finished);
        batch.start();
        QTRY_VERIFY_WITH_TIMEOUT(server.requestsFor("/batch/file1.swf") == 1, kWaitMs);

        player::FlashPlayer preview;
        preview.resize(100, 100);
        preview.show();
        const int batchAskedBefore = int(server.requestOrder().filter("/batch/").size());
        preview.setMovie(server.url("/one.swf"));
        QTRY_COMPARE_WITH_TIMEOUT(preview.percentLoaded(), 100, kWaitMs);
        QVERIFY(finished.wait(kWaitMs) || batch.isFinished());

        QCOMPARE(batch.count(download::BatchFile::State::Saved), files);
        QVERIFY2(server.mostAtOnce() <= 4, qPrintable(server.answeringAtPeak().join(' ')));
        // The preview's movie went before every batch file not yet asked for when it was set.
        const QStringList order = server.requestOrder();
        const qsizetype root = order.indexOf("/one.swf");
        QVERIFY(root >= 0);
        QVERIFY2(order.mid(0, root).filter("/batch/").size() <= batchAskedBefore + 1,
                 qPrintable(order.mid(0, root + 1).join(' ')));
        QVERIFY(batchAskedBefore < files);
    }
};

int main(int argc, char* argv[]) {
    player::prepareProcess();
    QApplication app(argc, argv);
    SharedGateTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shared_gate.moc"
