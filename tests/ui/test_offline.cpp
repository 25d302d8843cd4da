// The window on a copy that Save All Files made: offline, and when its server is gone.

#include "window_fixture.h"

#include "test_files.h"

#include <QFile>
#include <QTest>

using namespace uitest;

namespace {

// These paths begin with a slash, so they can be appended unchanged to the copy's folder as well
// as to the media root. The first file is left as saved, the second is altered and the third
// removed.
const QString kTownPath = QStringLiteral("/play/v2/content/global/rooms/town.swf");
const QString kAlteredPath = QStringLiteral("/play/v2/content/global/rooms/mtn.swf");
const QString kRemovedPath = QStringLiteral("/play/v2/content/local/en/catalogues/mtn.swf");

} // namespace

class TestOffline : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { fixture_.stop(); }

    void savedCopyPlaysWithoutTheServer_data() {
        QTest::addColumn<bool>("offline");
        QTest::newRow("--offline, the server still running") << true;
        QTest::newRow("the server gone") << false;
    }
    // Two windows run in turn on one folder: the first fills it with Save All Files, the second
    // has to live on it.
    void savedCopyPlaysWithoutTheServer() {
        QFETCH(bool, offline);
        QTemporaryDir copy;
        fixture_.start(WindowFixture::quickServer(), copy.path());
        QVERIFY(fixture_.waitForList());
        {
            // The answers are used in order: Yes to the question, then Ok to the report. The size
            // is checked before seen[1] is read.
            BoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Ok});
            // Qt delivers a shortcut only to the active window, so the key press has to wait for
            // activation.
            fixture_.window()->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(fixture_.window()));
            QTest::keyClick(fixture_.window(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(answerer.seen.size(), 2);
            QCOMPARE(answerer.seen[1].text,
                     QStringLiteral("Saved 104 files, 0 unchanged, 0 not saved."));
        }
        QVERIFY(QFile::exists(copy.path() + demo::kClientPath));
        // One more byte leaves the file in its place but no longer as it was saved. Closing it
        // writes the byte out before the second window can read the file.
        QFile altered(copy.path() + kAlteredPath);
        QVERIFY(altered.open(QIODevice::Append));
        QCOMPARE(altered.write("x"), 1);
        altered.close();
        QVERIFY(QFile::remove(copy.path() + kRemovedPath));

        ui::Form1::Settings settings = fixture_.settings(copy.path());
        settings.savedCopyFolder = copy.path();
        settings.offline = offline;
        if (!offline)
            fixture_.stopServer();
        // Taken before the second window starts, so that whatever that window asked would raise
        // the count compared at the end.
        const qsizetype asked = fixture_.server().requestLog().size();
        fixture_.startWindow(settings);

        QVERIFY(fixture_.waitForList()); // the saved client's newspapers
        // The full list is expected although two files were spoiled: the list does not depend on
        // them.
        QCOMPARE(fixture_.list()->count(), expectedFileList().size());
        QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Town"))));
        QCOMPARE(fixture_.txtURL()->text(), settings.mediaRoot + kTownPath);
        QTRY_VERIFY_WITH_TIMEOUT(fixture_.window()->windowTitle().endsWith(" | Offline"),
                                 kLongWaitMs);

        // A changed file and a missing one must be told apart, so each is paired with its own
        // cause.
        for (const auto& [path, cause] :
             {std::pair{kAlteredPath, QStringLiteral("the saved copy is damaged")},
              std::pair{kRemovedPath, QStringLiteral("not in the saved copy")}}) {
            fixture_.preview()->setMovie(settings.mediaRoot + path);
            QTRY_VERIFY_WITH_TIMEOUT(fixture_.preview()->loadFailure(), kLongWaitMs);
            QCOMPARE(fixture_.preview()->loadFailure()->description(), cause);
        }
        // Only in this row is the server still running and able to log a request.
        if (offline)
            QCOMPARE(fixture_.server().requestLog().size(), asked); // nothing asked of it
    }

private:
    WindowFixture fixture_;
};

SKERROW_GUI_TEST_MAIN(TestOffline)
#include "test_offline.moc"
