// Save, Copy and View on the real window against the demo media server.

#include "window_fixture.h"

#include "filelist/game_client.h"
#include "ui/twips.h"
#include "ui_base/messages.h"

#include "test_files.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

using namespace uitest;

namespace {

using testfiles::readFile;
using testfiles::writeFile;

const QString kProgramName = QStringLiteral("Skerrow File Downloader");
// Save and View are both expected to refuse with this same text.
const QString kNotLoaded = QStringLiteral("SWF file not loaded");
// Box texts are compared exactly, so the carriage return and line feed inside the question are
// part of what is expected.
const QString kQuestion =
    QStringLiteral("The SWF file will be saved to the location of this program!\r\n"
                   "Are you sure you want to save this SWF file?");
// Paths are kept without the server's root: request counts are looked up by path, while
// fixture_.address(path) gives the full address that the window shows.
const QString kTownPath = QStringLiteral("/play/v2/content/global/rooms/town.swf");
const QString kCoffeePath = QStringLiteral("/play/v2/content/global/rooms/coffee.swf");

// Kept under the build folder for a look by eye.
void saveScreenshot(QWidget* window, const QString& name) {
    // The results of the folder creation and the save are ignored, so a missing picture does not
    // fail a test.
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    window->screen()->grabWindow(window->winId()).save(folder + QLatin1Char('/') + name);
}

// A failed QCOMPARE normally returns only from this helper. The test is marked as failed, but its
// caller goes on with the next line.
void verifyPlainBox(const SeenBox& box, const QString& text) {
    QCOMPARE(box.title, kProgramName);
    QCOMPARE(box.text, text);
    QCOMPARE(box.icon, QMessageBox::NoIcon);
}

} // namespace

// Drives the three command buttons through a real window. Each test starts the fixture itself,
// because options and save folder differ, then waits for the list, selects an entry and clicks.
// Request counts and folder listings taken before the click are compared with those after it, to
// show what a command fetched or wrote.
class TestCommands : public QObject {
    Q_OBJECT
private slots:
    // Runs after each data row too, and also when a failed check has left the test early, so no
    // window or server reaches the next row.
    void cleanup() { fixture_.stop(); }

    void saveAndViewRefuseUnlessFullyLoaded_data();
    void saveAndViewRefuseUnlessFullyLoaded();
    void saveAnsweredNoWritesNothing();
    void saveAnsweredYesWritesTheExactBytes_data();
    void saveAnsweredYesWritesTheExactBytes();
    void failedSaveTellsWhyAndKeepsTheOldFile_data();
    void failedSaveTellsWhyAndKeepsTheOldFile();
    void copyPutsTheAddressOnTheClipboard();
    void viewPlaysMaximisedAndReopensWithTheNewEntry();

private:
    // Clicks Save, answering the boxes that come; returns what they said.
    QList<SeenBox> clickSave(QList<QMessageBox::StandardButton> answers);

    WindowFixture fixture_;
};

// The answerer must exist before the click: the boxes open and are answered while mouseClick is
// still running, so the list is complete when it returns.
QList<SeenBox> TestCommands::clickSave(QList<QMessageBox::StandardButton> answers) {
    BoxAnswerer answerer(std::move(answers));
    QTest::mouseClick(fixture_.button("cmdSave"), Qt::LeftButton);
    return answerer.seen;
}

// Both rows stay below 100 %: one has no movie at all, the other has a movie that is only partly
// there.
void TestCommands::saveAndViewRefuseUnlessFullyLoaded_data() {
    QTest::addColumn<bool>("midLoad");
    QTest::newRow("nothing previewed") << false;
    QTest::newRow("movie still loading") << true;
}

void TestCommands::saveAndViewRefuseUnlessFullyLoaded() {
    QFETCH(bool, midLoad);
    demo::DemoServer::Options options;
    options.loadingMs = 300;
    options.slowContent = true;
    options.slowPaddingBytes = 8 * 1024 * 1024; // minutes to arrive: it stays below 100 %
    fixture_.start(options);
    QVERIFY(fixture_.waitForList());
    if (midLoad) {
        // A plain click is used because previewFully would wait for a complete movie. Waiting for
        // more than 0 % proves that the movie has begun to arrive, so this row differs from the
        // empty one.
        fixture_.clickRow(fixture_.rowOf(roomItem(QStringLiteral("Town"))));
        QTRY_VERIFY_WITH_TIMEOUT(fixture_.preview()->percentLoaded() > 0, kLongWaitMs);
    }
    QVERIFY(fixture_.preview()->percentLoaded() < 100);
    // Taken once the preview's own request has been made, so an equal count at the end means that
    // neither button asked the server for the movie.
    const int fetches = fixture_.server().requestCount(kTownPath);

    const QList<SeenBox> save = clickSave({});
    QCOMPARE(save.size(), 1);
    verifyPlainBox(save[0], kNotLoaded);
    // The single button is wrapped in the flags type because QCOMPARE needs the same type on both
    // sides; Yes | No already has it.
    QCOMPARE(save[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

    // A separate answerer for View, so that its list holds none of the boxes from Save.
    BoxAnswerer view;
    QTest::mouseClick(fixture_.button("cmdLarge"), Qt::LeftButton);
    QCOMPARE(view.seen.size(), 1);
    verifyPlainBox(view.seen[0], kNotLoaded);
    QCOMPARE(view.seen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

    QVERIFY(QDir(fixture_.folder()).isEmpty());
    QCOMPARE(fixture_.server().requestCount(kTownPath), fetches);
}

void TestCommands::saveAnsweredNoWritesNothing() {
    fixture_.start();
    QVERIFY(fixture_.waitForList());
    // Save asks its question only for a fully loaded movie; without this wait the refusal would
    // appear instead.
    QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Town"))));
    const int fetches = fixture_.server().requestCount(kTownPath);

    const QList<SeenBox> seen = clickSave({QMessageBox::No});
    QCOMPARE(seen.size(), 1);
    verifyPlainBox(seen[0], kQuestion);
    QCOMPARE(seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(seen[0].defaultButton, QMessageBox::Yes);

    QVERIFY(QDir(fixture_.folder()).isEmpty());
    QCOMPARE(fixture_.server().requestCount(kTownPath), fetches);
}

// Each row gives the list entry to select, the path it is served under and the file name expected
// on disk, where a space stays a plain space.
void TestCommands::saveAnsweredYesWritesTheExactBytes_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("room") << roomItem(QStringLiteral("Town")) << kTownPath
                          << QStringLiteral("town.swf");
    // The issue still being written has a space in its path; it is sent encoded.
    QTest::newRow("space in the path")
        << newspaperItem(QStringLiteral("Issue: %1").arg(demo::newsCrumbs().newestIssue + 1))
        << QString::fromLatin1(filelist::kNewspaperFolder) + demo::newsCrumbs().currentNews
        << QStringLiteral("Current Issue.swf");
}

void TestCommands::saveAnsweredYesWritesTheExactBytes() {
    QFETCH(QString, item);
    QFETCH(QString, path);
    QFETCH(QString, name);
    fixture_.start();
    QVERIFY(fixture_.waitForList());
    QVERIFY(fixture_.previewFully(item));
    QCOMPARE(fixture_.txtURL()->text(), fixture_.address(path));
    const QString target = fixture_.folder() + QLatin1Char('/') + name;
    // Makes the save an overwrite. If Save left this file alone, the comparison with the served
    // bytes would fail.
    QVERIFY(writeFile(target, "an older file"));
    // Listed after the older file is planted, so its name is already included. Hidden files count
    // too, or a temporary file with a leading dot would go unnoticed.
    const QStringList filesBefore = QDir(fixture_.folder()).entryList(QDir::Files | QDir::Hidden);
    QVERIFY(filesBefore.contains(name));
    const int fetches = fixture_.server().requestCount(path);

    // Only the answer matters here; saveAnsweredNoWritesNothing checks the real box.
    const ui::AnsweredBoxes boxes({QMessageBox::Yes});
    // The checks below do not wait, so the whole save has to be finished when this click returns.
    QTest::mouseClick(fixture_.button("cmdSave"), Qt::LeftButton);
    QCOMPARE(boxes.asked(), QStringList{kQuestion}); // the question only: success is silent
    // Must come before fetchBytes, which is itself a request for this path. If the preview had
    // fetched it once, the count here is 2, and 3 after fetchBytes.
    QCOMPARE(fixture_.server().requestCount(path), fetches + 1); // fetched once more
    const QByteArray served = fetchBytes(fixture_.server().port(), path);
    // The signatures of uncompressed, zlib and LZMA movies. Without this check an error page, or
    // nothing at all, received both times would compare as equal.
    QVERIFY(served.startsWith("FWS") || served.startsWith("CWS") || served.startsWith("ZWS"));
    QCOMPARE(readFile(target), served);
    // Replaced in place: nothing else, no temporary file, is left beside it.
    QCOMPARE(QDir(fixture_.folder()).entryList(QDir::Files | QDir::Hidden), filesBefore);
    QVERIFY(fixture_.window()->isVisible()); // and the program runs on
}

// The ways in which a save can fail after the answer Yes. NoSuchFolder is set up before the window
// starts, the other two only after the preview has loaded.
enum class Breakage { ServerGone, NoSuchFolder, NoAddress };
// Lets QTest carry the enum through addColumn and QFETCH; it has to stand outside any namespace.
Q_DECLARE_METATYPE(Breakage)

void TestCommands::failedSaveTellsWhyAndKeepsTheOldFile_data() {
    QTest::addColumn<Breakage>("breakage");
    // The first pattern fixes the whole text. The others fix the opening and leave the reason
    // open, though ".+" still demands that one is given.
    QTest::addColumn<QString>("message"); // a regular expression
    QTest::newRow("server gone") << Breakage::ServerGone
                                 << QStringLiteral("^you are not connected to the internet!$");
    QTest::newRow("folder gone") << Breakage::NoSuchFolder
                                 << QStringLiteral("^The SWF file was not saved: .+");
    QTest::newRow("no address") << Breakage::NoAddress
                                << QStringLiteral("^The SWF file was not saved: .*names no file");
}

void TestCommands::failedSaveTellsWhyAndKeepsTheOldFile() {
    QFETCH(Breakage, breakage);
    QFETCH(QString, message);
    QTemporaryDir top;
    // The "gone" folder is never created, while its parent exists and holds the older file.
    const QString folder =
        breakage == Breakage::NoSuchFolder ? top.path() + QStringLiteral("/gone") : top.path();
    fixture_.start(WindowFixture::quickServer(), folder);
    QVERIFY(fixture_.waitForList());
    QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Town"))));
    // In the "folder gone" row this is not the save target but a file one level up, which shows
    // that Save does not fall back to the parent folder.
    const QString old = top.path() + QStringLiteral("/town.swf");
    QVERIFY(writeFile(old, "an older town"));

    // Done only now because the preview needs the server to reach 100 %, and below that Save would
    // refuse before trying anything.
    if (breakage == Breakage::ServerGone) {
        fixture_.server().stop();
    } else if (breakage == Breakage::NoAddress) {
        // A failed selection empties the address while the preview stays at 100 %.
        const QString crumb = filelist::crumbPath(0);
        // The new value is not readable at once, so the test waits until it reads back before it
        // selects a newspaper. "Issue:soon" holds no number, which makes resolving fail.
        fixture_.loader()->setVariable(crumb, QStringLiteral("Issue:soon"));
        QTRY_COMPARE_WITH_TIMEOUT(fixture_.loader()->getVariable(crumb).value_or(""),
                                  QStringLiteral("Issue:soon"), kLongWaitMs);
        fixture_.clickRow(fixture_.rowOf(newspaperItem(QStringLiteral("Issue: 245"))));
        // These two checks confirm the odd state this row needs: no address, yet a preview at 100
        // %, so Save gets past its loading check and asks its question.
        QCOMPARE(fixture_.txtURL()->text(), QString());
        QCOMPARE(fixture_.preview()->percentLoaded(), 100);
    }
    // Only the "no address" row compares this log later; a stopped server is not asked for one.
    const QStringList requests =
        breakage == Breakage::ServerGone ? QStringList() : fixture_.server().requestLog();

    // Yes answers the question and Ok closes the notice that tells why the save failed.
    const QList<SeenBox> seen = clickSave({QMessageBox::Yes, QMessageBox::Ok});
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[1].title, kProgramName);
    QCOMPARE(seen[1].icon, QMessageBox::NoIcon);
    QCOMPARE(seen[1].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY2(QRegularExpression(message).match(seen[1].text).hasMatch(), qPrintable(seen[1].text));

    QCOMPARE(readFile(old), QByteArray("an older town"));
    // Unlike the listing in the success test, this one includes folders, so a newly created "gone"
    // would show up as well as a leftover temporary file.
    QCOMPARE(QDir(top.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("town.swf")});
    if (breakage == Breakage::NoAddress) {
        QCOMPARE(fixture_.server().requestLog(), requests); // nothing was fetched
    }
    QVERIFY(fixture_.window()->isVisible());
}

void TestCommands::copyPutsTheAddressOnTheClipboard() {
    fixture_.start();
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Planted so that the first Copy, made with nothing selected, can be seen to replace it with
    // an empty text.
    clipboard->setText(QStringLiteral("something older"));
    QTest::mouseClick(fixture_.button("cmdCopy"), Qt::LeftButton);
    QCOMPARE(clipboard->text(), QString());

    QVERIFY(fixture_.waitForList());
    // No wait for loading here: unlike Save and View, Copy works as soon as the address is shown.
    fixture_.clickRow(fixture_.rowOf(roomItem(QStringLiteral("Town"))));
    QTest::mouseClick(fixture_.button("cmdCopy"), Qt::LeftButton);
    QCOMPARE(clipboard->text(), fixture_.address(kTownPath));
    QVERIFY(clipboard->mimeData()->hasText());
    QVERIFY(!clipboard->mimeData()->hasHtml());
}

// The viewer is modal, so the click that opens it does not return until it closes. All checks on
// the open viewer therefore run inside the watcher's callback. The second pass shows that a
// reopened viewer plays the new entry, not the first one.
void TestCommands::viewPlaysMaximisedAndReopensWithTheNewEntry() {
    fixture_.start();
    QVERIFY(fixture_.waitForList());

    const struct {
        QString item;
        QString path;
    } views[] = {{roomItem(QStringLiteral("Town")), kTownPath},
                 {roomItem(QStringLiteral("Coffee")), kCoffeePath}};
    for (const auto& view : views) {
        QVERIFY(fixture_.previewFully(view.item));
        // The preview has finished loading, so a higher count later comes from the viewer.
        const int fetches = fixture_.server().requestCount(view.path);
        QSignalSpy mainTicks(fixture_.timer("timerBGColour"), &QTimer::timeout);

        QPointer<QDialog> viewer;
        // Problems are collected instead of checked with QVERIFY, which would only leave the
        // callback and keep the viewer open, with the click still waiting.
        QStringList faults;
        bool checkedOnce = false;
        QElapsedTimer open;
        open.start();
        qint64 loadedAt = -1;
        // The callback is called repeatedly while a modal window is open. It refers to the locals
        // above, so the watcher is declared after them and destroyed before them.
        ModalWatcher watcher([&](QWidget* modal) {
            auto* dialog = qobject_cast<QDialog*>(modal);
            if (!dialog || modal->objectName() != QLatin1String("Form2")) {
                return;
            }
            viewer = dialog;
            auto* player = dialog->findChild<player::FlashPlayer*>("ShockwaveFlash1");
            auto* timer = dialog->findChild<QTimer*>("Timer1");
            // These describe the viewer as it opens, so they are checked on the first call only;
            // repeating them would also add the same fault on each call.
            if (!checkedOnce) {
                checkedOnce = true;
                if (dialog->windowTitle() != QLatin1String("Skerrow File Downloader Viewer")) {
                    faults << "caption " + dialog->windowTitle();
                }
                if (!(dialog->windowState() & Qt::WindowMaximized)) {
                    faults << "not maximised";
                }
                if (!(dialog->windowFlags() & Qt::WindowMaximizeButtonHint) ||
                    !(dialog->windowFlags() & Qt::WindowMinimizeButtonHint)) {
                    faults << "no minimise or maximise button";
                }
                if (!timer || !timer->isActive() || timer->interval() != 500) {
                    faults << "Timer1";
                }
                if (!player) {
                    faults << "no ShockwaveFlash1";
                }
            }
            // Closing the viewer is what lets the waiting click return, so each path that gives up
            // must close it.
            if (open.elapsed() > kLongWaitMs) {
                faults << "the viewer never played the movie";
                dialog->close();
                return;
            }
            // Also catches a missing player, which must not be used further down.
            if (!player || player->geometry() != dialog->rect()) {
                faults << "the player does not fill the window";
                dialog->close();
                return;
            }
            // Fetched by the viewer itself, fully loaded, and the main window kept ticking.
            if (player->percentLoaded() == 100 &&
                fixture_.server().requestCount(view.path) > fetches && mainTicks.size() >= 2) {
                // -1 means not loaded yet. The time is noted on the first call that meets all
                // three conditions: if that is at 1200 ms, the steps below run from 1900 ms on.
                if (loadedAt < 0) {
                    loadedAt = open.elapsed();
                }
                if (open.elapsed() - loadedAt < 700) {
                    return; // give the engine time to paint the first frame for the screenshot
                }
                // Both passes write the same file, so the picture of the second entry is the one
                // that stays.
                saveScreenshot(dialog, QStringLiteral("form2-view.png"));
                dialog->showNormal();
                // At 96 pixels per inch 15 twips make one pixel, so this is about 403 by 253
                // pixels.
                if (dialog->size() != ui::twipsSize(6048, 3792)) {
                    faults << QStringLiteral("restored size %1x%2")
                                  .arg(dialog->width())
                                  .arg(dialog->height());
                }
                // A size that differs from both the maximised and the restored one, so the player
                // can match it only by following the window.
                dialog->resize(300, 200);
                if (player->geometry() != QRect(0, 0, 300, 200)) {
                    faults << "the player does not follow a resize";
                }
                dialog->close();
            }
        });
        QTest::mouseClick(fixture_.button("cmdLarge"), Qt::LeftButton);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
        // If no viewer had opened, the list of faults would be empty too; this tells the two cases
        // apart.
        QVERIFY(checkedOnce);
        // The viewer may be deleted a little after it closes, so this waits for the pointer to
        // clear before the next pass opens another.
        QTRY_VERIFY_WITH_TIMEOUT(viewer.isNull(), kLongWaitMs); // destroyed on close
    }
}

SKERROW_GUI_TEST_MAIN(TestCommands)
#include "tst_commands.moc"
