// The window on a copy that Save All Files made: offline, and when its server is gone.

#include "window_fixture.h"

#include "app/command_line.h"
#include "app/run_settings.h"
#include "filelist/game_client.h"
#include "net/host_gate.h"
#include "test_files.h"
#include "test_movies.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QTableView>
#include <QTest>

using namespace uitest;

namespace {

// Saves everything from a demo server into a temporary folder through the real window, then starts
// a second window on that copy and checks that it plays without asking the server. One test body
// does this for three ways of being offline, picked by its data row, with one file damaged and one
// deleted in between. Two further tests send drag and drop events straight to the window, with a
// movie file and with things it must refuse. The tests share one fixture, which each starts itself
// and cleanup() stops.
const QString kTownPath = QStringLiteral("/play/v2/content/global/rooms/town.swf");
// This file gets an extra byte after the save and the next one is deleted, so that each later
// fails to load with a different cause.
const QString kAlteredPath = QStringLiteral("/play/v2/content/global/rooms/mtn.swf");
const QString kRemovedPath = QStringLiteral("/play/v2/content/local/en/catalogues/mtn.swf");
// What the players load besides the list's files: the client's part, and Plaza's, which it
// loads into level 5 by a relative address.
const QString kClientPart = QStringLiteral("/play/v2/client/interface.swf");
const QString kPlazaPart = QStringLiteral("/play/v2/content/global/rooms/parts/plaza_stage.swf");
// Reading this variable tells two things at once: that level 5 holds a movie, and from which
// address it came.
const QString kPartLevelUrl = QStringLiteral("_level5._url");

// The issue still being written, and its path as written in its address: where versions before
// this one kept it.
QString currentNewsPath() {
    return QString::fromLatin1(filelist::kNewspaperFolder) + demo::newsCrumbs().currentNews;
}
QString earlierNewsPath() {
    return QString(currentNewsPath()).replace(u' ', QStringLiteral("%20"));
}
QString currentNewsItem() {
    return newspaperItem(QStringLiteral("Issue: %1").arg(demo::newsCrumbs().newestIssue + 1));
}

} // namespace

class TestOffline : public QObject {
    Q_OBJECT
private slots:
    // Runs after each data row too, and also when a failed check has left the test early.
    void cleanup() { fixture_.stop(); }

    void savedCopyPlaysWithoutTheServer_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("--offline, the server still running") << "offline";
        QTest::newRow("the server gone") << "gone";
        QTest::newRow("--media-root DIR, the server still running") << "folder";
    }
    void savedCopyPlaysWithoutTheServer() {
        QFETCH(QString, how);
        QTemporaryDir copy;
        fixture_.start(WindowFixture::quickServer(), copy.path());
        QVERIFY(fixture_.waitForList());
        QVERIFY(fixture_.waitForClientParts());
        QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Plaza"))));
        QTRY_COMPARE_WITH_TIMEOUT(fixture_.preview()->getVariable(kPartLevelUrl).value_or(""),
                                  fixture_.address(kPlazaPart), kLongWaitMs);
        {
            BoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Ok});
            fixture_.window()->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(fixture_.window()));
            QTest::keyClick(fixture_.window(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(answerer.seen.size(), 2);
            // The list's 103 files, the client's loader and the two parts seen.
            QVERIFY2(answerer.seen[0].text.startsWith(QLatin1String("All 106 files ")),
                     qPrintable(answerer.seen[0].text));
            QCOMPARE(answerer.seen[1].text,
                     QStringLiteral("Saved 106 files, 0 unchanged, 0 not saved."));
            for (const QString& part : {kClientPart, kPlazaPart}) {
                QVERIFY2(answerer.seen[1].details.contains(part.mid(1)),
                         qPrintable(answerer.seen[1].details));
            }
        }
        QVERIFY(QFile::exists(copy.path() + demo::kClientPath));
        for (const QString& part : {kClientPart, kPlazaPart}) {
            QCOMPARE(testfiles::readFile(copy.path() + part),
                     fetchBytes(fixture_.server().port(), part));
        }
        QFile altered(copy.path() + kAlteredPath);
        QVERIFY(altered.open(QIODevice::Append));
        QCOMPARE(altered.write("x"), 1);
        altered.close();
        QVERIFY(QFile::remove(copy.path() + kRemovedPath));
        // A copy saved by an earlier version is read where that version kept it.
        QVERIFY(QFile::rename(copy.path() + currentNewsPath(), copy.path() + earlierNewsPath()));
        QByteArray sums = testfiles::readFile(copy.path() + "/SHA256SUMS");
        const QByteArray line = "  " + currentNewsPath().mid(1).toUtf8() + "\n";
        QVERIFY(sums.contains(line));
        sums.replace(line, "  " + earlierNewsPath().mid(1).toUtf8() + "\n");
        QVERIFY(testfiles::writeFile(copy.path() + "/SHA256SUMS", sums));

        ui::Form1::Settings settings = fixture_.settings(copy.path());
        settings.offline = how == "offline";
        if (how == "folder") {
            // The copy stands in for the built-in media root, which is never asked.
            settings = ui::runSettings(
                ui::parseCommandLine({"skerrow-downloader", "--media-root",
                                      QUrl::fromLocalFile(copy.path()).toString()}));
            QVERIFY(settings.offline);
            settings.saveFolder = copy.path(); // not the program's own folder
            settings.clientRetryFirstMs = 100;
            settings.clientRetryMaxMs = 400;
        }
        const int port = fixture_.server().port();
        if (how == "gone") {
            fixture_.stopServer();
            net::GatePolicy policy;
            policy.refusedPause = std::chrono::seconds(2); // then it is asked again
            net::setGatePolicy(policy);
        }
        const qsizetype asked = fixture_.server().requestLog().size();
        fixture_.startWindow(settings);

        QVERIFY(fixture_.waitForList()); // the saved client's newspapers
        QCOMPARE(fixture_.list()->count(), expectedFileList().size());
        QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Town"))));
        QCOMPARE(fixture_.txtURL()->text(), settings.mediaRoot + kTownPath);
        QVERIFY(fixture_.previewFully(currentNewsItem()));
        QTRY_VERIFY_WITH_TIMEOUT(fixture_.window()->windowTitle().endsWith(" | Offline"),
                                 kLongWaitMs);
        // The parts come from the copy too. The saved client names its part by the demo
        // server's address, which a window on another root does not let it ask for.
        QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Plaza"))));
        QTRY_COMPARE_WITH_TIMEOUT(fixture_.preview()->getVariable(kPartLevelUrl).value_or(""),
                                  settings.mediaRoot + kPlazaPart, kLongWaitMs);
        if (how != "folder") {
            QTRY_COMPARE_WITH_TIMEOUT(fixture_.loader()->getVariable(kPartLevelUrl).value_or(""),
                                      settings.mediaRoot + kClientPart, kLongWaitMs);
        }

        // Offline, the server index lists the copy's files, as its SHA256SUMS records them (a
        // window that only finds its server gone is not offline: it lists what it saw).
        fixture_.window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fixture_.window()));
        QTest::keyClick(fixture_.window(), Qt::Key_I, Qt::ControlModifier);
        auto* index = fixture_.window()->findChild<QWidget*>(QStringLiteral("IndexWindow"));
        QVERIFY(index && index->isVisible());
        const QAbstractItemModel* rows =
            index->findChild<QTableView*>(QStringLiteral("tblIndex"))->model();
        QCOMPARE(rows->rowCount() == 106, how != "gone");
        // The copy's files are read once, after the window opens: the damaged and the removed
        // one say so.
        const auto sourceOf = [&](const QString& path) {
            for (int row = 0; row < rows->rowCount(); ++row) {
                if (u'/' + rows->index(row, 0).data().toString() == path) {
                    return rows->index(row, 3).data().toString();
                }
            }
            return QStringLiteral("<no row>");
        };
        if (how != "gone") {
            QTRY_COMPARE_WITH_TIMEOUT(sourceOf(kAlteredPath),
                                      QStringLiteral("saved (the saved copy is damaged)"),
                                      kLongWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(sourceOf(kRemovedPath),
                                      QStringLiteral("saved (not in the saved copy)"), kLongWaitMs);
        }
        for (int row = 0; row < rows->rowCount(); ++row) {
            const QString path = u'/' + rows->index(row, 0).data().toString();
            const QString source = rows->index(row, 3).data().toString();
            QCOMPARE(source.endsWith(QLatin1String("saved")),
                     how != "gone" && path != kAlteredPath && path != kRemovedPath);
        }
        index->close();

        for (const auto& [path, cause] :
             {std::pair{kAlteredPath, QStringLiteral("the saved copy is damaged")},
              std::pair{kRemovedPath, QStringLiteral("not in the saved copy")}}) {
            fixture_.preview()->setMovie(settings.mediaRoot + path);
            QTRY_VERIFY_WITH_TIMEOUT(fixture_.preview()->loadFailure(), kLongWaitMs);
            QCOMPARE(fixture_.preview()->loadFailure()->description(), cause);
        }
        if (how != "gone") {
            saveFromTheCopy(settings);
            QCOMPARE(fixture_.server().requestLog().size(), asked); // nothing asked of it
            return;
        }
        // The server back: once it answers a request again, the caption is no longer Offline.
        QVERIFY(fixture_.server().start(port));
        QElapsedTimer lastAsked;
        int again = 0;
        QTRY_VERIFY_WITH_TIMEOUT(
            ([&] {
                // The copy stands in for a while after a refusal; the next preview asks again.
                if (!lastAsked.isValid() || lastAsked.elapsed() > 2000) {
                    lastAsked.start();
                    fixture_.preview()->setMovie(settings.mediaRoot + kTownPath +
                                                 QStringLiteral("?again=%1").arg(++again));
                }
                return !fixture_.window()->windowTitle().contains(QLatin1String(" | Offline"));
            }()),
            2 * kLongWaitMs);
    }

    // Offline, Save and Save All take the previewed and listed movies from the copy itself.
    void saveFromTheCopy(const ui::Form1::Settings& settings) {
        QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Town"))));
        const QString saved = settings.saveFolder + QStringLiteral("/town.swf");
        QVERIFY(!QFile::exists(saved));
        for (const QString& expected :
             {QString(), QStringLiteral("town.swf is already in the save folder.")}) {
            BoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Ok});
            fixture_.window()->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(fixture_.window()));
            QTest::keyClick(fixture_.window(), Qt::Key_S, Qt::ControlModifier);
            QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), expected.isEmpty() ? 1 : 2,
                                      kLongWaitMs);
            if (!expected.isEmpty()) {
                QCOMPARE(answerer.seen[1].text, expected);
            }
            QCOMPARE(testfiles::readFile(saved),
                     testfiles::readFile(settings.savedCopyFolder + kTownPath));
        }
        BoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Ok});
        fixture_.window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fixture_.window()));
        QTest::keyClick(fixture_.window(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 2, kLongWaitMs);
        // Unchanged where the copy holds them; the damaged and the removed file not saved.
        const SeenBox& summary = answerer.seen[1];
        QVERIFY2(summary.text.startsWith(QLatin1String("Saved 0 files, ")) &&
                     summary.text.endsWith(QLatin1String(" unchanged, 2 not saved.")),
                 qPrintable(summary.text));
        for (const QString& cause : {QStringLiteral("the saved copy is damaged"),
                                     QStringLiteral("not in the saved copy")}) {
            QVERIFY2(summary.details.contains(cause), qPrintable(summary.details));
        }
    }

    // As from the command line: the viewer plays it, its part from its folder, nothing above.
    void droppedMovieFilePlaysInTheViewer() {
        QTemporaryDir top;
        const QString folder = top.filePath("movies");
        auto marked = [](const QString& marker) {
            return testmovies::movie(testmovies::assign("marker", marker));
        };
        // The file above the folder does exist, so an empty level 6 means that it was refused, not
        // that it was missing.
        QVERIFY(testfiles::writeFile(top.filePath("x.swf"), marked("above")));
        QVERIFY(testfiles::writeFile(folder + "/parts/part.swf", marked("part")));
        testmovies::Code code;
        // Asked for before the permitted part, so the refused load has had its turn by the time
        // the part's marker shows.
        testmovies::getUrl(code, "../x.swf", "_level6");
        testmovies::getUrl(code, "parts/part.swf", "_level5");
        // The capital extension checks that a movie is recognised whatever the case of its name.
        QVERIFY(testfiles::writeFile(folder + "/Dropped.SWF", testmovies::movie(code)));
        fixture_.start();

        QString seen;
        bool closed = false;
        // Returns without acting until the viewer is up, its movie is fully loaded and the part
        // has set its marker. Only then does it note the result and close the viewer, and "closed"
        // keeps it from doing so twice.
        ModalWatcher viewer([&](QWidget* modal) {
            if (closed || modal->objectName() != QLatin1String("Form2")) {
                return;
            }
            auto* flash = modal->findChild<player::FlashPlayer*>("ShockwaveFlash1");
            if (flash->percentLoaded() != 100 ||
                flash->getVariable("_level5.marker") != QStringLiteral("part")) {
                return;
            }
            seen = modal->windowState().testFlag(Qt::WindowMaximized) ? "maximised" : "not";
            // Had the file above been loaded, the text would read "maximised above".
            seen += " " + flash->getVariable("_level6.marker").value_or("nothing above");
            closed = true;
            modal->close();
        });
        // The events keep only a pointer to this object, so it must outlive both.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(folder + "/Dropped.SWF")});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(fixture_.window(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(fixture_.window(), &drop);
        // Works whether the viewer opens and closes inside sendEvent() or only later from the
        // event loop.
        QTRY_VERIFY_WITH_TIMEOUT(closed, kLongWaitMs);
        QCOMPARE(seen, QStringLiteral("maximised nothing above"));
    }

    void somethingElseDroppedIsRefused() {
        QTemporaryDir top;
        QVERIFY(testfiles::writeFile(top.filePath("notes.txt"), "text"));
        fixture_.start();
        QMimeData data;
        // A missing .swf is taken, to be told why it cannot play (tst_reach).
        data.setUrls({QUrl::fromLocalFile(top.filePath("notes.txt")),
                      QUrl("http://127.0.0.1:9/remote.swf")});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(fixture_.window(), &enter);
        QVERIFY(!enter.isAccepted());
    }

private:
    WindowFixture fixture_;
};

SKERROW_GUI_TEST_MAIN(TestOffline)
#include "tst_offline.moc"
