// A web archive's captures as the media server, end to end: the real window against the demo
// server standing in for a slow, busy archive.

#include "window_fixture.h"

#include "demo/archive_probe.h"
#include "demo/demo_server.h"
#include "ui/form2.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

using namespace uitest;

namespace {

QString originalOf(const QString& archived, const QString& mediaRoot) {
    return QLatin1String(demo::kArchivedMediaRoot) + archived.mid(mediaRoot.size());
}

} // namespace

class TestArchive : public QObject {
    Q_OBJECT

private:
    WindowFixture fixture;

private slots:
    // Runs before each test function and each data row. The retry policy is set before the fixture
    // starts, so that the new window's first loads already run under it.
    void init() {
        // Retry-After (1 s) is honoured whatever the delays; the rest is kept short.
        player::setRetryPolicy({3, 50, 30'000});
        demo::DemoServer::Options options = WindowFixture::quickServer();
        options.archive = true;
        options.archiveBusyAnswers = 2;
        options.archiveFirstByteDelayMs = 300;
        fixture.start(options);
    }

    // Qt Test calls this after a failed check too. The policy is set outside the fixture and would
    // outlast it, so the default is put back by hand, once the window that used the short delays
    // has stopped.
    void cleanup() {
        fixture.stop();
        player::setRetryPolicy({});
    }

    void listFillsAndEverySectionPreviews() {
        QVERIFY(fixture.waitForList());
        const QString mediaRoot = fixture.server().mediaRoot();
        int sections = 0;
        // The last row is left out because row + 1 is read below. An empty list makes 0 + 1 < 0
        // false, so the loop is skipped and the count at the end fails.
        for (int row = 0; row + 1 < fixture.list()->count(); ++row) {
            // A text ending in a capital M marks a section's heading, and the row under it is
            // taken as the section's first file.
            if (!fixture.list()->item(row)->text().endsWith(QLatin1Char('M')))
                continue;
            ++sections;
            const QString first = fixture.list()->item(row + 1)->text();
            QVERIFY2(fixture.previewFully(first), qPrintable(first));
            const QString address = fixture.txtURL()->text();
            // This has to hold before originalOf() cuts the address by the root's length.
            QVERIFY2(address.startsWith(mediaRoot + QLatin1String("/play/v2/")),
                     qPrintable(address));
            // The movie sees the address it was made for.
            QCOMPARE(fixture.preview()->getVariable(QStringLiteral("_level0._url")),
                     originalOf(address, mediaRoot));
        }
        // Without this count the test would pass on a list in which no heading was found.
        QCOMPARE(sections, 4);
    }

    void aMoviesRelativeHostRelativeAndOriginalHostLoadsArrive_data() {
        QTest::addColumn<bool>("inViewer");
        QTest::newRow("preview") << false;
        QTest::newRow("viewer") << true;
    }

    // Runs the same checks on two players: the main window's preview and the one inside a separate
    // Form2.
    void aMoviesRelativeHostRelativeAndOriginalHostLoadsArrive() {
        QFETCH(bool, inViewer);
        QVERIFY(fixture.waitForList());
        const QString probe = fixture.server().mediaRoot() + QLatin1String(demo::kProbeRoomPath);
        // Declared outside the branch, since in the viewer row the player used below belongs to
        // this form and must live until the last check.
        std::unique_ptr<ui::Form2> viewer;
        player::FlashPlayer* preview = fixture.preview();
        if (inViewer) {
            viewer = std::make_unique<ui::Form2>(probe, fixture.window());
            viewer->show();
            preview = viewer->findChild<player::FlashPlayer*>(QStringLiteral("ShockwaveFlash1"));
            QVERIFY(preview);
        } else {
            preview->setMovie(probe);
        }
        // Polls while the event loop runs, because the parts arrive some time after the movie is
        // set. It gives up with false after kLongWaitMs. The pointer is copied here, so the player
        // has to be chosen before this line.
        const auto reads = [preview](const char* path, const QString& value) {
            return QTest::qWaitFor(
                [&] { return preview->getVariable(QString::fromLatin1(path)) == value; },
                kLongWaitMs);
        };
        QVERIFY(reads("_level5.marker", QStringLiteral("relative")));
        QVERIFY(reads("_level6.marker", QStringLiteral("host-relative")));
        QVERIFY(reads("_level7.marker", QStringLiteral("original-host")));
        QVERIFY(reads("_level0.loaded", QStringLiteral("yes")));
        // One comparison is enough, as the marker read above shows that level 5 has loaded. Its
        // address is the original one, not the server's.
        QCOMPARE(preview->getVariable(QStringLiteral("_level5._url")),
                 QLatin1String(demo::kArchivedMediaRoot) +
                     QStringLiteral("/play/v2/probe/part.swf"));
    }

    void neverCapturedSaysSo() {
        QVERIFY(fixture.waitForList());
        const QString town = QStringLiteral("/play/v2/content/global/rooms/town.swf");
        // Has to come before the click, which is what starts the load.
        fixture.server().setMissing({town});
        fixture.clickRow(fixture.rowOf(roomItem(QStringLiteral("Town"))));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.txtLoad()->text(),
                                  QStringLiteral("Error: Can't Load SWF File!"), kLongWaitMs);
        QCOMPARE(fixture.preview()->loadFailure()->httpStatus, 404);
    }

    void saveWritesTheCapturedBytes() {
        QVERIFY(fixture.waitForList());
        QVERIFY(fixture.previewFully(roomItem(QStringLiteral("Town"))));
        {
            // Must be in place before the click: the question is asked and answered while
            // mouseClick() runs, so seen is complete on the next line.
            BoxAnswerer answerer({QMessageBox::Yes});
            QTest::mouseClick(fixture.button("cmdSave"), Qt::LeftButton);
            QCOMPARE(answerer.seen.size(), 1); // the question only: success is silent
        }
        // The expected bytes are fetched straight from the server, without the window, so that a
        // change made on the way to the disk would show.
        const QByteArray captured =
            fetchBytes(fixture.server().port(),
                       QStringLiteral("/web/%1id_/%2/play/v2/content/global/rooms/town.swf")
                           .arg(QLatin1String(demo::kArchiveCapture),
                                QLatin1String(demo::kArchivedMediaRoot)));
        // A movie begins with FWS, or with CWS when compressed; an error page as the reference
        // would be caught here.
        QVERIFY(captured.startsWith("FWS") || captured.startsWith("CWS"));
        QFile saved(fixture.folder() + QStringLiteral("/town.swf"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), captured);
        // Hidden files are listed as well, so a leftover partial file fails the test.
        QCOMPARE(QDir(fixture.folder()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("town.swf")});
    }
};

SKERROW_GUI_TEST_MAIN(TestArchive)

#include "test_archive.moc"
