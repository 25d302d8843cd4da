// Save and Save All into a folder that is not the program's own (the user's download folder, or
// one given on the command line): the questions name it, it is made when missing, and one that
// cannot be made gets a clear cause while nothing is fetched or written.

#include "window_fixture.h"

#include "test_files.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace uitest;

namespace {

using testfiles::allFiles;
using testfiles::readFile;
using testfiles::writeFile;

// The leading slash lets this serve both as the request path and as a suffix to a folder path.
const QString kTownPath = QStringLiteral("/play/v2/content/global/rooms/town.swf");

} // namespace

// Each test starts the window with downloads() as save folder and false for "is the program's
// folder", which makes the questions name the path. Results are checked on disk and against bytes
// fetched straight from the demo server.
class TestSaveFolder : public QObject {
    Q_OBJECT
private slots:
    void init() {
        // Assigning a new directory deletes the previous test's one with its contents, so no test
        // finds files left by another.
        top_ = std::make_unique<QTemporaryDir>();
        QVERIFY(top_->isValid());
    }
    void cleanup() { fixture_.stop(); }

    void saveAsksWithTheFolderAndMakesIt();
    void saveAllAsksWithTheFolderAndMakesIt();
    void aFolderThatCannotBeMadeGetsNothing_data();
    void aFolderThatCannotBeMadeGetsNothing();

private:
    // <top>/Downloads/Skerrow File Downloader, missing so far.
    QString downloads() const {
        // Both levels of this path are missing at first, so a save has to create the parent as
        // well as the folder itself.
        return top_->filePath(QStringLiteral("Downloads/Skerrow File Downloader"));
    }
    void pressSaveAll() {
        // Key shortcuts work only in the active window, hence the wait before the keys are sent.
        // The key click returns after the boxes have been answered, so callers can check the
        // results at once.
        fixture_.window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fixture_.window()));
        QTest::keyClick(fixture_.window(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    }

    std::unique_ptr<QTemporaryDir> top_; // fresh for each test
    WindowFixture fixture_;
};

void TestSaveFolder::saveAsksWithTheFolderAndMakesIt() {
    fixture_.start(WindowFixture::quickServer(), downloads(), false);
    QVERIFY(fixture_.waitForList());
    QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Town"))));

    // The answerer must exist before the click: the question is modal and holds the click until a
    // button is pressed. An unexpected second box would be answered too, and then show up in the
    // count below.
    BoxAnswerer answerer({QMessageBox::Yes});
    QTest::mouseClick(fixture_.button("cmdSave"), Qt::LeftButton);
    QCOMPARE(answerer.seen.size(), 1); // the question only: success is silent
    QCOMPARE(answerer.seen[0].text, QStringLiteral("The SWF file will be saved to %1!\r\n"
                                                   "Are you sure you want to save this SWF file?")
                                        .arg(QDir::toNativeSeparators(downloads())));
    // The list covers the whole temporary directory, so it also proves that a single Save writes
    // no checksum file and leaves nothing else behind.
    QCOMPARE(allFiles(top_->path()),
             QStringList{QStringLiteral("Downloads/Skerrow File Downloader/town.swf")});
    QCOMPARE(readFile(downloads() + QStringLiteral("/town.swf")),
             fetchBytes(fixture_.server().port(), kTownPath));
}

void TestSaveFolder::saveAllAsksWithTheFolderAndMakesIt() {
    fixture_.start(WindowFixture::quickServer(), downloads(), false);
    QVERIFY(fixture_.waitForList());
    // The batch includes the parts the client has loaded. Starting before they are all seen could
    // give a total below 105.
    QVERIFY(fixture_.waitForClientParts());

    BoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Ok});
    pressSaveAll();
    QCOMPARE(answerer.seen.size(), 2);
    QCOMPARE(answerer.seen[0].text,
             QStringLiteral("All 105 files will be saved to %1, in folders like the server's!\r\n"
                            "Are you sure you want to save them?")
                 .arg(QDir::toNativeSeparators(downloads())));
    QCOMPARE(answerer.seen[1].text, QStringLiteral("Saved 105 files, 0 unchanged, 0 not saved."));
    // Save All keeps the server's folders below the save folder, whereas the single Save above
    // puts town.swf directly into it.
    QCOMPARE(readFile(downloads() + kTownPath), fetchBytes(fixture_.server().port(), kTownPath));
    QCOMPARE(allFiles(downloads()).size(), 106); // and SHA256SUMS
}

void TestSaveFolder::aFolderThatCannotBeMadeGetsNothing_data() {
    QTest::addColumn<bool>("saveAll");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("Save") << false << QStringLiteral("The SWF file was not saved: ");
    QTest::newRow("Save All") << true << QStringLiteral("The files were not saved: ");
}

void TestSaveFolder::aFolderThatCannotBeMadeGetsNothing() {
    QFETCH(bool, saveAll);
    QFETCH(QString, prefix);
    // An ordinary file takes the name the parent folder needs, so creating the folder fails
    // whatever rights the user has.
    QVERIFY(writeFile(top_->filePath(QStringLiteral("Downloads")), "a file in the way"));
    fixture_.start(WindowFixture::quickServer(), downloads(), false);
    QVERIFY(fixture_.waitForList());
    QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Town"))));
    // Copied after the preview has fully loaded, so the requests for that movie are already in it
    // and the comparison below concerns the save.
    const QStringList requests = fixture_.server().requestLog();

    BoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Ok});
    if (saveAll) {
        pressSaveAll();
    } else {
        QTest::mouseClick(fixture_.button("cmdSave"), Qt::LeftButton);
    }
    // The question comes first even though the folder cannot be made; the second box is the error,
    // which takes the place of the summary in the Save All row.
    QCOMPARE(answerer.seen.size(), 2);
    // Only the start is compared, because the words after the last colon give the system's cause
    // and may differ between platforms.
    QVERIFY2(answerer.seen[1].text.startsWith(prefix +
                                              QStringLiteral("The folder %1 could not be created: ")
                                                  .arg(QDir::toNativeSeparators(downloads()))),
             qPrintable(answerer.seen[1].text));
    QCOMPARE(fixture_.server().requestLog(), requests); // nothing was fetched
    // The blocking file is the only entry left, with its content untouched: the failed save
    // neither replaced it nor wrote elsewhere in the directory.
    QCOMPARE(allFiles(top_->path()), QStringList{QStringLiteral("Downloads")});
    QCOMPARE(readFile(top_->filePath(QStringLiteral("Downloads"))),
             QByteArray("a file in the way"));
}

SKERROW_GUI_TEST_MAIN(TestSaveFolder)
#include "tst_save_folder.moc"
