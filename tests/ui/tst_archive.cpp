// A web archive's captures as the media server, end to end: the real window against the demo
// server standing in for a slow, busy archive.

#include "window_fixture.h"

#include "demo/archive_probe.h"
#include "demo/catalogue.h"
#include "demo/demo_server.h"
#include "test_files.h"
#include "ui/form2.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace uitest;

namespace {

// Gives the address that a movie had on the archived site, by putting that site's root where the
// server's media root was. Only the root's length is used: 40 characters of root mean that the
// first 40 of the address are dropped, whatever they are. Check the prefix before calling it.
QString originalOf(const QString& archived, const QString& mediaRoot) {
    return QLatin1String(demo::kArchivedMediaRoot) + archived.mid(mediaRoot.size());
}

} // namespace

// The tests share no state through the fixture's server or window, which start and stop around
// each test. The original root is the same throughout, though, and the save-all test has to allow
// for what earlier windows saw under it.
class TestArchive : public QObject {
    Q_OBJECT

private:
    WindowFixture fixture_;

private slots:
    // The policy comes first, since the window starts loading as part of fixture_.start(). Server
    // options are fixed at that call, so a test that needs other behaviour has to change the
    // running server, as neverCapturedSaysSo() does.
    void init() {
        // Retry-After (1 s) is honoured whatever the delays; the rest is kept short.
        player::setRetryPolicy({3, 50, 30000});
        demo::DemoServer::Options options = WindowFixture::quickServer();
        options.archive = true;
        options.archiveBusyAnswers = 2;
        options.archiveFirstByteDelayMs = 300;
        fixture_.start(options);
    }

    // Stops the loads first and then restores the default policy, which would otherwise stay short
    // for whatever runs next in this process.
    void cleanup() {
        fixture_.stop();
        player::setRetryPolicy({});
    }

    void listFillsAndEverySectionPreviews() {
        QVERIFY(fixture_.waitForList());
        const QString mediaRoot = fixture_.server().mediaRoot();
        int sections = 0;
        // Looks one row ahead, so the last row is never taken as a heading.
        for (int row = 0; row + 1 < fixture_.list()->count(); ++row) {
            if (!fixture_.list()->item(row)->text().endsWith(QLatin1Char('M'))) {
                continue;
            }
            ++sections;
            const QString first = fixture_.list()->item(row + 1)->text();
            QVERIFY2(fixture_.previewFully(first), qPrintable(first));
            const QString address = fixture_.txtURL()->text();
            // Guards the cut in originalOf(), which relies on this prefix.
            QVERIFY2(address.startsWith(mediaRoot + QLatin1String("/play/v2/")),
                     qPrintable(address));
            // The movie sees the address it was made for, as it went on the wire (a space in
            // it encoded).
            QCOMPARE(fixture_.preview()->getVariable(QStringLiteral("_level0._url")).value_or(""),
                     QString::fromLatin1(QUrl(originalOf(address, mediaRoot)).toEncoded()));
        }
        // Shows that the loop did find the headings and previewed under each of them.
        QCOMPARE(sections, 4);
    }

    void aMoviesRelativeHostRelativeAndOriginalHostLoadsArrive_data() {
        QTest::addColumn<bool>("inViewer");
        QTest::newRow("preview") << false;
        QTest::newRow("viewer") << true;
    }

    // The three markers come from parts that the probe movie loads in three ways, and the last
    // flag from the movie itself. The order of the waits does not matter, as each one polls on its
    // own.
    void aMoviesRelativeHostRelativeAndOriginalHostLoadsArrive() {
        QFETCH(bool, inViewer);
        QVERIFY(fixture_.waitForList());
        const QString probe = fixture_.server().mediaRoot() + QLatin1String(demo::kProbeRoomPath);
        // Has to outlive the lambda's last call, because its player is the one polled in the
        // viewer row.
        std::unique_ptr<ui::Form2> viewer;
        player::FlashPlayer* preview = fixture_.preview();
        if (inViewer) {
            viewer = std::make_unique<ui::Form2>(probe, fixture_.window());
            viewer->show();
            preview = viewer->findChild<player::FlashPlayer*>(QStringLiteral("ShockwaveFlash1"));
            // findChild() gives null when no child has that name and type; stopping here keeps the
            // polling from using it.
            QVERIFY(preview);
        } else {
            preview->setMovie(probe);
        }
        // A variable that does not exist yet is an empty optional, which equals no string, so the
        // wait simply goes on until the part has set it.
        const auto reads = [preview](const char* path, const QString& value) {
            return QTest::qWaitFor(
                [&] { return preview->getVariable(QString::fromLatin1(path)) == value; },
                kLongWaitMs);
        };
        QVERIFY(reads("_level5.marker", QStringLiteral("relative")));
        QVERIFY(reads("_level6.marker", QStringLiteral("host-relative")));
        QVERIFY(reads("_level7.marker", QStringLiteral("original-host")));
        QVERIFY(reads("_level0.loaded", QStringLiteral("yes")));
        QCOMPARE(preview->getVariable(QStringLiteral("_level5._url")),
                 QLatin1String(demo::kArchivedMediaRoot) +
                     QStringLiteral("/play/v2/probe/part.swf"));
    }

    void neverCapturedSaysSo() {
        QVERIFY(fixture_.waitForList());
        const QString town = QStringLiteral("/play/v2/content/global/rooms/town.swf");
        // The list is already filled, so only the room's own load meets the missing capture.
        fixture_.server().setMissing({town});
        fixture_.clickRow(fixture_.rowOf(roomItem(QStringLiteral("Town"))));
        QTRY_COMPARE_WITH_TIMEOUT(fixture_.txtLoad()->text(),
                                  QStringLiteral("Error: Can't Load SWF File!"), kLongWaitMs);
        // The wait for the error text has to come first, since the failure is dereferenced here.
        QCOMPARE(fixture_.preview()->loadFailure()->httpStatus, 404);
    }

    void saveWritesTheCapturedBytes() {
        QVERIFY(fixture_.waitForList());
        QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Town"))));
        {
            // Holds a single answer: the size of 1 below also shows that no second box reported
            // the success.
            BoxAnswerer answerer({QMessageBox::Yes});
            QTest::mouseClick(fixture_.button("cmdSave"), Qt::LeftButton);
            QCOMPARE(answerer.seen.size(), 1); // the question only: success is silent
        }
        // Asks the server for the same capture without going through the window or its player.
        const QByteArray captured =
            fetchBytes(fixture_.server().port(),
                       QStringLiteral("/web/%1id_/%2/play/v2/content/global/rooms/town.swf")
                           .arg(QLatin1String(demo::kArchiveCapture),
                                QLatin1String(demo::kArchivedMediaRoot)));
        QVERIFY(captured.startsWith("FWS") || captured.startsWith("CWS"));
        QFile saved(fixture_.folder() + QStringLiteral("/town.swf"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), captured);
        // Proves that nothing else was left in the folder, hidden temporary files included.
        QCOMPARE(QDir(fixture_.folder()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("town.swf")});
    }

    // The parts that the client and a room loaded by their original addresses are saved at
    // their paths, from the archive's captures.
    void saveAllFilesKeepsThePartsTheMoviesLoaded() {
        QVERIFY(fixture_.waitForList());
        // Save All Files counts parts only once they have been loaded, so the client's have to be
        // in before the shortcut is pressed.
        QVERIFY(fixture_.waitForClientParts());
        const QString plazaPart =
            QStringLiteral("/play/v2/content/global/rooms/parts/plaza_stage.swf");
        QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Plaza"))));
        // The room's part is loaded by the movie after the preview is complete, hence a wait of
        // its own. Its address on level 5 tells that it has arrived.
        QTRY_COMPARE_WITH_TIMEOUT(
            fixture_.preview()->getVariable(QStringLiteral("_level5._url")).value_or(""),
            QLatin1String(demo::kArchivedMediaRoot) + plazaPart, kLongWaitMs);
        {
            // The question takes Yes and the report takes Ok, in that order.
            BoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Ok});
            fixture_.window()->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(fixture_.window()));
            QTest::keyClick(fixture_.window(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(answerer.seen.size(), 2);
            // The list's 103 files, the client's loader, the two parts, and what the suite's
            // earlier windows saw on the same original root: the count asked is the count saved.
            const QRegularExpressionMatch asked =
                QRegularExpression(QStringLiteral("^All (\\d+) files "))
                    .match(answerer.seen[0].text);
            // Without a match captured(1) would be empty and read as 0, which would hide the real
            // text of the question.
            QVERIFY2(asked.hasMatch(), qPrintable(answerer.seen[0].text));
            QVERIFY(asked.captured(1).toInt() >= 106);
            // The report has to repeat the number asked: with 106 in the question, 106 saved. None
            // unchanged means that the folder held no earlier copies, and none unsaved that every
            // load succeeded.
            QCOMPARE(
                answerer.seen[1].text,
                QStringLiteral("Saved %1 files, 0 unchanged, 0 not saved.").arg(asked.captured(1)));
        }
        const QStringList parts =
            demo::partsLoadedBy(QLatin1String(demo::kClientPath)) + QStringList{plazaPart};
        for (const QString& part : parts) {
            // Gives the capture that the part belongs to. Parts may have captures of their own, so
            // kArchiveCapture is not used for the address below.
            const demo::ExtraMovie* movie = demo::findExtraMovie(part);
            QVERIFY(movie);
            const QByteArray captured = fetchBytes(
                fixture_.server().port(),
                QStringLiteral("/web/%1id_/%2%3")
                    .arg(movie->captured, QLatin1String(demo::kArchivedMediaRoot), part));
            // An empty answer would make the next comparison worthless.
            QVERIFY(!captured.isEmpty());
            // The part's path begins with a slash and is kept whole under the save folder, with
            // its subfolders.
            QCOMPARE(testfiles::readFile(fixture_.folder() + part), captured);
        }
    }
};

SKERROW_GUI_TEST_MAIN(TestArchive)

#include "tst_archive.moc"
