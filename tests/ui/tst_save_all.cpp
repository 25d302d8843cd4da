// Save All and Save's progress on the real window against the demo media server.

#include "window_fixture.h"

#include "save_all/save_all.h"
#include "test_files.h"

#include <QAction>
#include <QDirIterator>
#include <QMenu>
#include <QProcess>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

using namespace uitest;

namespace {

using testfiles::allFiles;
using testfiles::readFile;
using testfiles::writeFile;

const QString kProgramName = QStringLiteral("Skerrow File Downloader");
// A variable in the game client that the window sets back to kHookValue on its ticks. Tests change
// it and then look for kHookValue, which shows that the window's own work went on during a save.
const QString kHook = QStringLiteral("_level0.instance.shell.analytics.sendToOmniture");
const QString kHookValue = QStringLiteral("hrhrehhrt45848");
const QString kNewsPaths = QStringLiteral("_level0.instance.shell.NEWS_CRUMBS.news_paths.");
const QString kTownPath = QStringLiteral("/play/v2/content/global/rooms/town.swf");
// The one file the game client loads: Save All Files keeps it once seen, with the list's 103
// files and the client's loader.
const QString kClientPart = QStringLiteral("/play/v2/client/interface.swf");
constexpr int kAllFiles = 105;

// The same wording is used for all files and for one section; only the count differs. The
// comparison is exact, line break included.
QString question(int count) {
    return QStringLiteral("All %1 files will be saved to the location of this program, in folders "
                          "like the server's!\r\nAre you sure you want to save them?")
        .arg(count);
}

// Holds back the answers to chosen content requests until released (or the server stops).
class Gate {
public:
    // Lets the first `after` requests for the path through and holds the later ones. There is room
    // for one path, so a second call replaces the first.
    void hold(const QString& path, int after) {
        std::lock_guard lock(mutex_);
        path_ = path;
        passFree_ = after;
    }
    void release() {
        {
            // The inner block gives the lock back before the waiting threads are woken, so they
            // need not wait for it again. Releasing twice does no harm, and the gate does not
            // close again afterwards.
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        wake_.notify_all();
    }
    // On the server's threads.
    void pass(const QString& path) {
        std::unique_lock lock(mutex_);
        // Other paths return at once without using up the count, since the right side is not
        // evaluated for them. With a count of 1, the first request for the path finds 1 > 0 and
        // passes, and the second finds 0 and waits.
        if (path != path_ || passFree_-- > 0) {
            return;
        }
        // The condition is checked before waiting, so requests after release() go straight on. The
        // limit of 90 s frees the server's thread even if a test ends early and never releases the
        // gate.
        wake_.wait_for(lock, std::chrono::seconds(90), [this] { return released_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    QString path_;
    int passFree_ = 0;
    bool released_ = false;
};

struct SeenAction {
    QString text;
    bool enabled;
};

// Opens the list's context menu at row (or on the empty list), records its items and chooses
// the one with text chosen (none when empty).
QList<SeenAction> contextMenu(const WindowFixture& fixture, int row, const QString& chosen) {
    QListWidget* list = fixture.list();
    // Used when row is negative: a spot just inside the list that needs no item there.
    QPoint at(5, 5);
    if (row >= 0) {
        // An item out of sight has a rectangle outside the visible part, so it is scrolled into
        // view before its centre is taken.
        list->scrollToItem(list->item(row));
        at = list->visualItemRect(list->item(row)).center();
    }
    QList<SeenAction> seen;
    const QList<MenuEntry> entries = popupMenuEntries(
        [&] {
            QContextMenuEvent event(QContextMenuEvent::Mouse, at,
                                    list->viewport()->mapToGlobal(at));
            QApplication::sendEvent(list->viewport(), &event);
        },
        chosen);
    for (const MenuEntry& entry : entries) {
        seen.append({entry.text, entry.enabled});
    }
    return seen;
}

// What a window manager sends when the user closes the window: WM_DELETE_WINDOW.
void closeAsTheWindowManagerDoes(QWidget* window) {
    // Null unless Qt runs on X11, so a test that closes the window this way needs that platform.
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    QVERIFY(x11);
    xcb_connection_t* connection = x11->connection();
    // Asks the X server for the number of a name and waits for the answer. The reply is allocated
    // by xcb and must be freed here; free() accepts the null of a failed request, which then gives
    // XCB_ATOM_NONE.
    const auto atom = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    // Format 32 means that the data is read as 32-bit values: the protocol's atom first, then the
    // time.
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window->winId());
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the X server sends the event to the client that created the window,
    // here the test program itself.
    xcb_send_event(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    // xcb collects requests, and without the flush the message could stay in its buffer. The
    // window closes later, when Qt's event loop reads the message, not during this call.
    xcb_flush(connection);
}

int entriesWithCode(const WindowFixture& fixture, QChar code) {
    int count = 0;
    for (int row = 0; row < fixture.list()->count(); ++row) {
        const QChar c = filelist::categoryCode(fixture.list()->item(row)->text());
        // Adds 1 for a match and 0 otherwise. Headers are left out, and a null code stands for any
        // entry: for a header, a room and a book, the room code gives 1 and a null code gives 2.
        count += c != filelist::kHeaderCode && (code.isNull() || c == code);
    }
    return count;
}

// Changes the client's hook so that a test can see the window put it back. The window's tick
// is held until the change is seen: on a busy machine a tick may undo it before it is read.
bool changeHookUntilSeen(WindowFixture& fixture) {
    QTimer* tick = fixture.timer("timerBGColour");
    tick->stop();
    fixture.loader()->setVariable(kHook, QStringLiteral("changed"));
    // The change is polled for, and a variable without a value reads as empty and so as not
    // changed yet.
    const bool seen = QTest::qWaitFor(
        [&] { return fixture.loader()->getVariable(kHook).value_or("") == "changed"; },
        kLongWaitMs);
    // Started again whether or not the change was seen, because the window needs this tick to put
    // the hook back.
    tick->start();
    return seen;
}

// Starts the window against the demo server, whose answers for Town wait at gate once `passes`
// of them went through.
void startWithTownHeld(WindowFixture& fixture, Gate& gate, int passes, const QString& folder) {
    // Set before the server starts, so that even its first request for Town is counted.
    gate.hold(kTownPath, passes);
    demo::DemoServer::Options options = WindowFixture::quickServer();
    options.beforeContent = [&gate](const QString& path) { gate.pass(path); };
    fixture.start(options, folder);
}

} // namespace

class TestSaveAll : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { fixture_.stop(); }

    void menuAndShortcutWaitForTheList();
    void sectionMenuNamesTheClickedRowsSection_data();
    void sectionMenuNamesTheClickedRowsSection();
    void saveAllFilesMirrorsTheServerWhileTheWindowTicks();
    void cancelledSaveAllKeepsWholeFilesOnly();
    void hostileNewsPathsWriteNothingOutsideTheFolder();
    void slowSaveShowsProgressAndCancelKeepsTheOldFile();
    void closingTheWindowMidBatchAsks_data();
    void closingTheWindowMidBatchAsks();
    void hugeChecksumFileKeepsTheWindowTickingAndIsNamed();

private:
    // Sent to the active window, as the shortcut needs. The question, the batch and the summary
    // all run inside keyClick(), so watchers and answers must be ready before this is called, and
    // the results can be checked right after it.
    void pressShortcut() {
        fixture_.window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fixture_.window()));
        QTest::keyClick(fixture_.window(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    }

    WindowFixture fixture_;
};

void TestSaveAll::menuAndShortcutWaitForTheList() {
    demo::DemoServer::Options options;
    options.loadingMs = 8000; // the list stays empty for a while
    fixture_.start(options);
    QSignalSpy ticks(fixture_.timer("timeLoader"), &QTimer::timeout);

    // Row -1 opens the menu on the empty list. It has 6 items there; over a row the section's
    // command makes 7. Items 3 and 4 are the two that need a list.
    const QList<SeenAction> before = contextMenu(fixture_, -1, QString());
    QCOMPARE(before.size(), 6);
    QCOMPARE(before[3].text, QStringLiteral("Save All Files..."));
    QCOMPARE(before[4].text, QStringLiteral("Browse Server Index..."));
    QVERIFY(!before[3].enabled && !before[4].enabled);

    // Holds a single answer, meant for the second press. A question after the first press would
    // show up in seen.
    BoxAnswerer answerer({QMessageBox::No});
    pressShortcut();
    QVERIFY(ticks.wait(kLongWaitMs)); // time passed with the shortcut pressed
    QVERIFY(answerer.seen.isEmpty());
    // Confirms that the first press really came while the list was empty; otherwise the silence
    // above would prove nothing.
    QCOMPARE(fixture_.list()->count(), 0);

    QVERIFY(fixture_.waitForList());
    // The count in the question includes the part that the client loads, so it is 105 only once
    // that has been seen.
    QVERIFY(fixture_.waitForClientParts());
    pressShortcut();
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, question(kAllFiles));
    QCOMPARE(answerer.seen[0].title, kProgramName);
    QCOMPARE(answerer.seen[0].icon, QMessageBox::NoIcon);
    QCOMPARE(answerer.seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(answerer.seen[0].defaultButton, QMessageBox::Yes);
    QVERIFY(QDir(fixture_.folder()).isEmpty()); // answered No
}

void TestSaveAll::sectionMenuNamesTheClickedRowsSection_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QChar>("code");
    QTest::addColumn<QString>("action");
    QTest::newRow("room") << roomItem("Town") << filelist::kRoomCode << "Save All Rooms...";
    QTest::newRow("newspaper") << newspaperItem("Issue: 245") << filelist::kNewspaperCode
                               << "Save All Newspapers...";
    QTest::newRow("book") << filelist::fileItem("Give tour", filelist::kBookCode)
                          << filelist::kBookCode << "Save All Books...";
    QTest::newRow("catalogue") << filelist::fileItem("Mtn", filelist::kCatalogueCode)
                               << filelist::kCatalogueCode << "Save All Catalogues...";
    // Not the text of an item but a mark for row 0, the title of the Rooms section.
    QTest::newRow("a header opens its section")
        << "header" << filelist::kRoomCode << "Save All Rooms...";
}

void TestSaveAll::sectionMenuNamesTheClickedRowsSection() {
    QFETCH(QString, item);
    QFETCH(QChar, code);
    QFETCH(QString, action);
    fixture_.start();
    QVERIFY(fixture_.waitForList());
    QVERIFY(fixture_.waitForClientParts()); // seen, but no section's file
    int row = 0;
    if (item != QLatin1String("header")) {
        row = fixture_.rowOf(item);
        QVERIFY(row >= 0);
    }
    // Guards the choice of row: it must be a header in the header case and an entry in all others.
    QCOMPARE(filelist::categoryCode(fixture_.list()->item(row)->text()) == filelist::kHeaderCode,
             item == QLatin1String("header"));

    BoxAnswerer answerer({QMessageBox::No});
    // Chooses the section's command as well as listing the items, so the question has been asked
    // and answered No by the time this returns.
    const QList<SeenAction> seen = contextMenu(fixture_, row, action);

    QCOMPARE(seen.size(), 7);
    QCOMPARE(seen[3].text, QStringLiteral("Save All Files..."));
    QCOMPARE(seen[4].text, action);
    QCOMPARE(seen[5].text, QStringLiteral("Browse Server Index..."));
    QVERIFY(seen[3].enabled && seen[4].enabled && seen[5].enabled);
    QCOMPARE(answerer.seen.size(), 1);
    // The number must be that of the section's entries alone, without headers and without the
    // client's files that Save All Files adds.
    QCOMPARE(answerer.seen[0].text, question(entriesWithCode(fixture_, code)));
    QVERIFY(QDir(fixture_.folder()).isEmpty());
}

void TestSaveAll::saveAllFilesMirrorsTheServerWhileTheWindowTicks() {
    demo::DemoServer::Options options = WindowFixture::quickServer();
    // A server across the internet: each answer takes a while, so the batch lasts.
    options.beforeContent = [](const QString&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    };
    QTemporaryDir folder;
    fixture_.start(options, folder.path());
    QVERIFY(fixture_.waitForList());
    QVERIFY(fixture_.waitForClientParts());
    // Done before the batch, so that finding kHookValue afterwards means the window has put it
    // back since.
    QVERIFY(changeHookUntilSeen(fixture_));
    QSignalSpy ticks(fixture_.timer("timerBGColour"), &QTimer::timeout);
    int ticksWhileSaving = 0;
    // Faults are collected and checked at the end, because a failed check inside the callback
    // would leave only the callback and the batch would go on.
    QStringList faults;
    ModalWatcher progress([&](QWidget* modal) {
        auto* dialog = qobject_cast<QProgressDialog*>(modal);
        if (!dialog || !dialog->isVisible()) {
            return;
        }
        if (dialog->windowTitle() != kProgramName) {
            faults << "title " + dialog->windowTitle();
        }
        if (dialog->maximum() != kAllFiles) {
            faults << QStringLiteral("maximum %1").arg(dialog->maximum());
        }
        if (!dialog->labelText().startsWith(QLatin1String("Saving "))) {
            faults << "label " + dialog->labelText();
        }
        if (dialog->windowModality() != Qt::WindowModal) {
            faults << "not window-modal";
        }
        // Overwritten each time the dialog is seen, so the last value is the number of ticks up to
        // the final sight of it. Ticks after the dialog has gone do not count.
        ticksWhileSaving = ticks.size();
    });
    // Answers are used in order: Yes to the question, then Ok to the summary.
    BoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Ok});

    pressShortcut();

    QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
    QVERIFY(ticksWhileSaving >= 2); // the window's timers ran during the batch
    QCOMPARE(fixture_.loader()->getVariable(kHook).value_or(""), kHookValue);
    QCOMPARE(answerer.seen.size(), 2);
    QCOMPARE(answerer.seen[0].text, question(kAllFiles));
    const SeenBox& summary = answerer.seen[1];
    QCOMPARE(summary.title, kProgramName);
    QCOMPARE(summary.icon, QMessageBox::NoIcon);
    QCOMPARE(summary.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(summary.text, QStringLiteral("Saved 105 files, 0 unchanged, 0 not saved."));
    // The details name files without the leading slash, as paths inside the folder, hence mid(1).
    for (const QString& path : {kTownPath, kClientPart}) {
        QVERIFY2(summary.details.contains(path.mid(1)), qPrintable(summary.details));
    }

    // The game client's loader and its part too: the copy plays without the server.
    QStringList expected{QStringLiteral("SHA256SUMS"), QString(demo::kClientPath).mid(1),
                         kClientPart.mid(1)};
    for (const QString& path : fixture_.server().contentPaths()) {
        expected.append(path.mid(1));
    }
    // Both sides are compared as sorted lists, so a file too many is noticed as well as one too
    // few.
    expected.sort();
    QCOMPARE(allFiles(folder.path()), expected);
    // Two of these are called mtn.swf and lie in different folders. Comparing both with the server
    // shows that neither was written over the other.
    for (const QString& path :
         {kTownPath, QStringLiteral("/play/v2/content/local/en/catalogues/mtn.swf"),
          QStringLiteral("/play/v2/content/global/rooms/mtn.swf"), kClientPart}) {
        QCOMPARE(readFile(folder.path() + path), fetchBytes(fixture_.server().port(), path));
    }
    QVERIFY(testfiles::checksumsHold(folder.path()));
}

void TestSaveAll::cancelledSaveAllKeepsWholeFilesOnly() {
    Gate gate;
    QTemporaryDir folder;
    startWithTownHeld(fixture_, gate, 0, folder.path()); // never answered while the batch runs
    QVERIFY(fixture_.waitForList());
    QVERIFY(fixture_.waitForClientParts());
    // A file already stands where the batch will save Town, so the test can see what a cancelled
    // save does to it.
    const QString old = folder.path() + kTownPath;
    QVERIFY(QDir().mkpath(QFileInfo(old).absolutePath()));
    QVERIFY(writeFile(old, "an older town"));
    bool cancelled = false;
    ModalWatcher progress([&](QWidget* modal) {
        auto* dialog = qobject_cast<QProgressDialog*>(modal);
        // Waits for at least 20 finished files, so that there are whole files to check afterwards.
        // The label must name Town too: its answer is held, so the batch cannot finish before the
        // click.
        if (!dialog || !dialog->isVisible() || cancelled || dialog->value() < 20) {
            return;
        }
        if (!dialog->labelText().contains(kTownPath.mid(1))) {
            return; // the held file is in flight
        }
        // Set before the click, since handling the click may bring the callback in again.
        cancelled = true;
        QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
    });
    BoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Ok});

    contextMenu(fixture_, fixture_.rowOf(roomItem("Town")), QStringLiteral("Save All Files..."));
    // The batch is over by now; this only frees the server's thread that still waits at the gate.
    gate.release();

    QVERIFY(cancelled);
    QCOMPARE(answerer.seen.size(), 2);
    const QRegularExpression summary(
        QStringLiteral("^Cancelled: saved (\\d+) files, 0 unchanged, (\\d+) not saved\\.$"));
    const QRegularExpressionMatch match = summary.match(answerer.seen[1].text);
    QVERIFY2(match.hasMatch(), qPrintable(answerer.seen[1].text));
    const int saved = match.captured(1).toInt();
    QVERIFY(saved >= 20 && saved < kAllFiles);
    // Every file must be accounted for: with 60 saved, the other 45 have to be reported as not
    // saved.
    QCOMPARE(saved + match.captured(2).toInt(), kAllFiles);
    QVERIFY2(answerer.seen[1].details.contains(kTownPath.mid(1) +
                                               ": The SWF file was not saved: the saving was "
                                               "cancelled."),
             qPrintable(answerer.seen[1].details));
    // The older file is unchanged, so a save may replace a file only once the new one has arrived
    // whole.
    QCOMPARE(readFile(old), QByteArray("an older town"));
    const QStringList files = allFiles(folder.path());
    QCOMPARE(files.size(), saved + 2); // and the old town.swf and SHA256SUMS
    for (const QString& file : files) {
        QVERIFY2(!file.endsWith(QLatin1String(".part")), qPrintable(file));
        // These two have no counterpart to compare with: the checksum file is made here and the
        // old Town is not the server's. All others must equal the server's bytes, so none is cut
        // short.
        if (file != QLatin1String("SHA256SUMS") && file != kTownPath.mid(1)) {
            QCOMPARE(readFile(folder.path() + "/" + file),
                     fetchBytes(fixture_.server().port(), "/" + file));
        }
    }
    QVERIFY(testfiles::checksumsHold(folder.path()));
}

void TestSaveAll::hostileNewsPathsWriteNothingOutsideTheFolder() {
    QTemporaryDir top;
    // The program's folder lies one level below the temporary one, so that a file written beside
    // it would be found there.
    const QString folder = top.path() + QStringLiteral("/program");
    QVERIFY(QDir().mkpath(folder));
    fixture_.start(WindowFixture::quickServer(), folder);
    QVERIFY(fixture_.waitForList());
    // Four shapes of path that must be refused: climbing out of the folder, absolute, with a
    // backslash, and with an empty part between two slashes.
    const QStringList hostile = {QStringLiteral("../../../../../../x"), QStringLiteral("/etc/x"),
                                 QStringLiteral("a\\b"), QStringLiteral("news//x.swf")};
    for (int k = 0; k < hostile.size(); ++k) {
        fixture_.loader()->setVariable(kNewsPaths + QStringLiteral("old_news%1").arg(k),
                                       hostile[k]);
    }
    // The variables are set in order, so when the fourth one reads back the first three have been
    // set as well.
    QTRY_COMPARE_WITH_TIMEOUT(fixture_.loader()->getVariable(kNewsPaths + "old_news3").value_or(""),
                              hostile[3], kLongWaitMs);
    // The list still counts the four issues whose paths were replaced. With 10 newspapers the
    // question says 10, and the summary says 6 saved and 4 not saved.
    const int newspapers = entriesWithCode(fixture_, filelist::kNewspaperCode);

    BoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Ok});
    contextMenu(fixture_, fixture_.rowOf(newspaperItem("Issue: 245")),
                QStringLiteral("Save All Newspapers..."));

    QCOMPARE(answerer.seen.size(), 2);
    QCOMPARE(answerer.seen[0].text, question(newspapers));
    QCOMPARE(answerer.seen[1].text,
             QStringLiteral("Saved %1 files, 0 unchanged, 4 not saved.").arg(newspapers - 4));
    for (const QString& path : hostile) {
        QVERIFY2(answerer.seen[1].details.contains(path + QStringLiteral(": The SWF file was not "
                                                                         "saved: its address")),
                 qPrintable(answerer.seen[1].details));
    }
    // Hidden entries are listed too, so nothing but the program's folder may have appeared here.
    QCOMPARE(QDir(top.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("program")});
    for (const QString& file : allFiles(folder)) {
        QVERIFY2(file == QLatin1String("SHA256SUMS") ||
                     file.startsWith(QLatin1String("play/v2/content/local/en/")),
                 qPrintable(file));
    }
    QVERIFY(testfiles::checksumsHold(folder));
}

void TestSaveAll::slowSaveShowsProgressAndCancelKeepsTheOldFile() {
    Gate gate;
    QTemporaryDir folder;
    startWithTownHeld(fixture_, gate, 1, folder.path()); // the preview's fetch passes, Save's waits
    QVERIFY(fixture_.waitForList());
    QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Town"))));
    // Save puts the file straight into the folder under its bare name, unlike Save All, which
    // builds folders like the server's.
    const QString old = folder.path() + QStringLiteral("/town.swf");
    QVERIFY(writeFile(old, "an older town"));
    QVERIFY(changeHookUntilSeen(fixture_));

    int paints = 0;
    struct PaintCounter : QObject {
        int* count;
        explicit PaintCounter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override {
            *count += event->type() == QEvent::Paint;
            // Only counts; false lets the event go on to the window, which still paints itself.
            return false;
        }
    } counter(&paints);
    fixture_.window()->installEventFilter(&counter);
    QSignalSpy ticks(fixture_.timer("timerBGColour"), &QTimer::timeout);
    QStringList faults;
    // -1 means that the dialog has not been seen yet. The first sight of it checks its texts and
    // notes the counts, and later ones wait for progress measured from there.
    int shownAtTicks = -1;
    int paintsWhenShown = 0;
    bool cancelled = false;
    ModalWatcher progress([&](QWidget* modal) {
        auto* dialog = qobject_cast<QProgressDialog*>(modal);
        if (!dialog || !dialog->isVisible() || cancelled) {
            return;
        }
        if (shownAtTicks < 0) {
            shownAtTicks = ticks.size();
            if (dialog->windowTitle() != kProgramName) {
                faults << "title " + dialog->windowTitle();
            }
            if (dialog->labelText() != QLatin1String("Saving town.swf...")) {
                faults << "label " + dialog->labelText();
            }
            if (dialog->windowModality() != Qt::WindowModal) {
                faults << "not window-modal";
            }
            // Noted before the update is asked for, so that a higher count later means a repaint
            // made while the dialog was up.
            paintsWhenShown = paints;
            fixture_.window()->update();
            return;
        }
        if (ticks.size() < shownAtTicks + 2 || paints == paintsWhenShown) {
            return; // wait until the window ticked and repainted under the dialog
        }
        // The third condition before cancelling: the window has also put the hook back while the
        // file was still held.
        if (fixture_.loader()->getVariable(kHook).value_or("") != kHookValue) {
            return;
        }
        cancelled = true;
        QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
    });
    // Only the question gets an answer. A message after Cancel would be a second box and break the
    // count below.
    BoxAnswerer answerer({QMessageBox::Yes});

    QTest::mouseClick(fixture_.button("cmdSave"), Qt::LeftButton);

    gate.release();
    fixture_.window()->removeEventFilter(&counter);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
    QVERIFY(cancelled);
    QCOMPARE(answerer.seen.size(), 1); // the question only: no message after Cancel
    QCOMPARE(readFile(old), QByteArray("an older town"));
    // Neither a half-written file nor SHA256SUMS may be left behind by a cancelled Save.
    QCOMPARE(allFiles(folder.path()), QStringList{QStringLiteral("town.swf")});
}

void TestSaveAll::closingTheWindowMidBatchAsks_data() {
    QTest::addColumn<bool>("quit");
    QTest::newRow("No: the batch goes on") << false;
    QTest::newRow("Yes: cancelled, then the program quits") << true;
}

// Closed by the user while Save All runs (the progress dialog is modal over the window).
void TestSaveAll::closingTheWindowMidBatchAsks() {
    QFETCH(bool, quit);
    Gate gate;
    QTemporaryDir folder;
    startWithTownHeld(fixture_, gate, 0, folder.path());
    QVERIFY(fixture_.waitForList());
    QVERIFY(fixture_.waitForClientParts());
    auto* saveAll = fixture_.window()->findChild<ui::SaveAll*>(QStringLiteral("saveAll"));
    QVERIFY(saveAll);
    // The test stays alive: it watches for the request instead of the program quitting.
    QObject::disconnect(saveAll, &ui::SaveAll::quitRequested, nullptr, nullptr);
    QSignalSpy quitRequested(saveAll, &ui::SaveAll::quitRequested);
    bool closed = false;
    ModalWatcher progress([&](QWidget* modal) {
        auto* dialog = qobject_cast<QProgressDialog*>(modal);
        // With Town's answer held and 20 files done, the batch is surely still running when the
        // window is closed.
        if (!dialog || !dialog->isVisible() || closed || dialog->value() < 20 ||
            !dialog->labelText().contains(kTownPath.mid(1))) {
            return;
        }
        closed = true;
        closeAsTheWindowManagerDoes(fixture_.window());
    });
    // The answers are for the batch's question, the question about quitting and the summary. When
    // the test quits there is no summary, and the last one stays unused.
    BoxAnswerer answerer(
        {QMessageBox::Yes, quit ? QMessageBox::Yes : QMessageBox::No, QMessageBox::Ok});
    QTimer releaser; // the held file goes once the question is answered No
    releaser.setInterval(20);
    // A timer has to do this because the test itself is inside pressShortcut() until the batch
    // ends. It may release the gate many times, which changes nothing after the first.
    QObject::connect(&releaser, &QTimer::timeout, [&] {
        if (answerer.seen.size() >= 2) {
            gate.release();
        }
    });
    releaser.start();

    pressShortcut();

    // Also covers a run in which the second question never came and the timer released nothing.
    gate.release();
    QVERIFY(closed);
    QVERIFY(answerer.seen.size() >= 2);
    QCOMPARE(answerer.seen[1].text, QStringLiteral("Cancel the saving and quit?"));
    QCOMPARE(answerer.seen[1].buttons, QMessageBox::Yes | QMessageBox::No);
    if (quit) {
        QCOMPARE(answerer.seen.size(), 2); // no summary: the program quits
        QCOMPARE(quitRequested.size(), 1);
        // The signal's first argument must be 0.
        QCOMPARE(quitRequested[0][0].toInt(), 0);
        QVERIFY(!QFile::exists(folder.path() + kTownPath));
    } else {
        QCOMPARE(answerer.seen.size(), 3);
        // The full 105 include the held Town, so answering No left the batch whole and not just
        // running.
        QCOMPARE(answerer.seen[2].text,
                 QStringLiteral("Saved 105 files, 0 unchanged, 0 not saved."));
        QCOMPARE(quitRequested.size(), 0);
        QVERIFY(fixture_.window()->isVisible());
    }
    for (const QString& file : allFiles(folder.path())) {
        QVERIFY2(!file.endsWith(QLatin1String(".part")), qPrintable(file));
    }
    QVERIFY(testfiles::checksumsHold(folder.path()));
}

// A SHA256SUMS far too large is not read: the window keeps ticking, the headline says why.
void TestSaveAll::hugeChecksumFileKeepsTheWindowTickingAndIsNamed() {
    QTemporaryDir folder;
    {
        // The inner block closes the file before the window starts. Resizing gives it its size
        // without writing 100 MiB of content.
        QFile sums(folder.path() + QStringLiteral("/SHA256SUMS"));
        QVERIFY(sums.open(QIODevice::WriteOnly));
        // 100 MiB is 104,857,600 bytes, well over the limit of 64 MiB, or 67,108,864 bytes, that
        // the summary names.
        QVERIFY(sums.resize(100 * 1024 * 1024));
    }
    demo::DemoServer::Options options = WindowFixture::quickServer();
    options.beforeContent = [](const QString&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40)); // a batch that lasts
    };
    fixture_.start(options, folder.path());
    QVERIFY(fixture_.waitForList());
    QVERIFY(fixture_.waitForClientParts());
    QSignalSpy ticks(fixture_.timer("timerBGColour"), &QTimer::timeout);
    int ticksWhileSaving = 0;
    ModalWatcher progress([&](QWidget* modal) {
        if (qobject_cast<QProgressDialog*>(modal) && modal->isVisible()) {
            ticksWhileSaving = ticks.size();
        }
    });
    BoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Ok});

    pressShortcut();

    // The ticks are those up to the last sight of the dialog, so the window kept working despite
    // the huge file.
    QVERIFY(ticksWhileSaving >= 2);
    QCOMPARE(answerer.seen.size(), 2);
    // The files themselves are all saved; only the checksum file is reported, in the same line and
    // not in a box of its own.
    QCOMPARE(answerer.seen[1].text,
             QStringLiteral("Saved 105 files, 0 unchanged, 0 not saved; SHA256SUMS could not be "
                            "written: the one there is larger than 64 MiB and was left as it "
                            "is."));
    // The size is as before, so the file was neither replaced nor added to.
    QCOMPARE(QFileInfo(folder.path() + QStringLiteral("/SHA256SUMS")).size(), 100 * 1024 * 1024);
}

SKERROW_GUI_TEST_MAIN(TestSaveAll)
#include "tst_save_all.moc"
