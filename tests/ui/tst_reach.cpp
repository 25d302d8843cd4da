// What a user reaches without knowing the program: keys that work from anywhere and never
// trap the focus, menus that hold every command, what a screen reader reads, movie files that
// say why they cannot play, and the causes of waits and failures in sight.

#include "window_fixture.h"

#include "filelist/game_client.h"
#include "test_files.h"
#include "test_movies.h"

#include <QAccessible>
#include <QClipboard>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <QWebEngineView>

using namespace uitest;

namespace {

const QString kTownPath = QStringLiteral("/play/v2/content/global/rooms/town.swf");
const QString kFullyLoaded = QStringLiteral("Fully Loaded! Please Select Another File!");

// The widget of a player's engine view that takes its input, once the view has made it.
QWidget* engineInput(player::FlashPlayer* player) {
    // Null is a normal answer here: no player, no view in it, or a view that has not made its
    // input widget yet. Callers therefore poll this function or check its result before they
    // click.
    auto* view = player ? player->findChild<QWebEngineView*>() : nullptr;
    return view ? view->focusProxy() : nullptr;
}

// A null widget, which is what focusWidget() gives when nothing has the focus, counts as outside.
// The preview itself counts as inside, along with whatever lies under it.
bool insidePreview(const WindowFixture& fixture, const QWidget* widget) {
    return widget && (widget == fixture.preview() || fixture.preview()->isAncestorOf(widget));
}

// The entries of the next popup menu, "text<TAB>keys" each, and the one with the text chosen
// triggered; the menu opens when open() is called.
QStringList menuEntries(const std::function<void()>& open, const QString& chosen) {
    // Entries keep the menu's order, so comparing the whole list checks order, wording and keys at
    // once. An entry without keys still ends in a tab, and a disabled one gains " (disabled)",
    // which makes a comparison with the plain text fail.
    QStringList seen;
    for (const MenuEntry& entry : popupMenuEntries(open, chosen)) {
        seen.append(entry.text + QLatin1Char('\t') + entry.keys +
                    (entry.enabled ? QString() : QStringLiteral(" (disabled)")));
    }
    return seen;
}

// The point is in the widget's own coordinates. sendEvent() delivers straight to the widget and
// comes back only when the handler has returned.
void sendContextMenu(QWidget* widget, const QPoint& at) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
}

} // namespace

// Each data row gets a fresh server and window: a test begins with startWithList() or the
// fixture's own start calls, and cleanup() stops them. What a test writes into files_ stays for
// later rows.
class TestReach : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after every data row, also after a failed one, so that the next row can
    // start the fixture again.
    void cleanup() { fixture_.stop(); }

    void keysWorkWhereverTheFocusIs_data();
    void keysWorkWhereverTheFocusIs();
    void tabNeverStaysInThePreview_data();
    void tabNeverStaysInThePreview();
    void serverIndexKeysAndCounts();
    void viewerClosesWithEscape();

    void everyCommandIsInTheMenu_data();
    void everyCommandIsInTheMenu();
    void movieFilesPlayOrSayWhy_data();
    void movieFilesPlayOrSayWhy();
    void helpAndTooltipsNameTheCommands();

    void screenReaderNames_data();
    void screenReaderNames();

    void causesAreInSight_data();
    void causesAreInSight();

private:
    void startWithList();
    // Previews Town and clicks the preview, which then has the focus.
    void focusThePreview();
    // Asked again until it is so: an earlier window's activation may still be on its way.
    void activate(QWidget* window) const {
        // The macro evaluates its expression again at each poll, so the lambda both asks and
        // checks. It asks only while another window is active, and the macro gives up after
        // kLongWaitMs.
        QTRY_VERIFY_WITH_TIMEOUT(
            [window] {
                if (QApplication::activeWindow() != window) {
                    window->activateWindow();
                }
                return QApplication::activeWindow() == window;
            }(),
            kLongWaitMs);
    }
    // Looks the index up by object name below the main window, and gives null when there is no
    // such child. A closed index may still be found, so visibility has to be checked as well.
    QWidget* indexWindow() const {
        return fixture_.window()->findChild<QWidget*>(QStringLiteral("IndexWindow"));
    }
    void openIndex() {
        // The shortcut needs the main window to be active, and after an earlier visit to the index
        // it may not be.
        activate(fixture_.window());
        QTest::keyClick(fixture_.window(), Qt::Key_I, Qt::ControlModifier);
        QVERIFY(indexWindow() && indexWindow()->isVisible());
    }
    QString indexCount() const {
        // Reads through both pointers unchecked, so openIndex() must have succeeded first.
        return indexWindow()->findChild<QLabel*>(QStringLiteral("lblCount"))->text();
    }

    WindowFixture fixture_;
    // One folder for the whole run, removed with the test object. The rows of
    // movieFilesPlayOrSayWhy() share it and write the same few names again.
    QTemporaryDir files_;
};

void TestReach::startWithList() {
    fixture_.start();
    // The list comes first, then the client's parts, then activation: the tests compare counts and
    // send keys right after this, so loading should be over and the window active by then.
    QVERIFY(fixture_.waitForList());
    QVERIFY(fixture_.waitForClientParts());
    activate(fixture_.window());
}

void TestReach::focusThePreview() {
    QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Town"))));
    // The view makes its input widget some time after the preview is loaded, hence the poll before
    // the pointer is taken and used.
    QTRY_VERIFY_WITH_TIMEOUT(engineInput(fixture_.preview()), kLongWaitMs);
    QWidget* input = engineInput(fixture_.preview());
    QCOMPARE(input->focusPolicy(), Qt::ClickFocus); // never reached by Tab
    QTest::mouseClick(input, Qt::LeftButton, {}, input->rect().center());
    // Focus follows the click only after events have been handled, so this too is polled.
    QTRY_VERIFY_WITH_TIMEOUT(insidePreview(fixture_, QApplication::focusWidget()), kLongWaitMs);
}

void TestReach::keysWorkWhereverTheFocusIs_data() {
    QTest::addColumn<bool>("inPreview");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("opens"); // the window or modal box it opens, by name or class
    // The columns are declared as int, and Qt Test wants the streamed type to match the column
    // exactly. That is why keys and modifiers are turned into int here and back into enums where
    // the key is pressed.
    const int ctrl = Qt::ControlModifier;
    // Two places times four keys gives eight rows, and the F11 row below makes nine.
    for (const bool inPreview : {false, true}) {
        const char* where = inPreview ? "preview" : "list";
        QTest::addRow("Ctrl+I, %s", where) << inPreview << int(Qt::Key_I) << ctrl << "IndexWindow";
        QTest::addRow("F1, %s", where) << inPreview << int(Qt::Key_F1) << 0 << "HelpWindow";
        QTest::addRow("Ctrl+O, %s", where)
            << inPreview << int(Qt::Key_O) << ctrl << "openMovieDialog";
        // The box is known by its class because it has no object name; the test falls back to the
        // class name in that case.
        QTest::addRow("Ctrl+Shift+S, %s", where)
            << inPreview << int(Qt::Key_S) << int(ctrl | Qt::ShiftModifier) << "QMessageBox";
    }
    // F11 has a row for the preview only: there focusThePreview() has loaded Town, while the list
    // rows have previewed nothing that could be viewed.
    QTest::addRow("F11 views, preview") << true << int(Qt::Key_F11) << 0 << "Form2";
}

void TestReach::keysWorkWhereverTheFocusIs() {
    QFETCH(bool, inPreview);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, opens);
    startWithList();
    // The window starts with the focus on the list.
    QCOMPARE(QApplication::focusWidget(), fixture_.list());
    if (inPreview) {
        focusThePreview();
    }
    QStringList modals;
    // Watching starts before the key is pressed. A modal dialog that runs its own event loop keeps
    // keyClick() from returning, and rejecting it from the callback is what lets the test go on.
    ModalWatcher closer([&](QWidget* modal) {
        // A dialog is noted only while it is visible. Rejecting hides it, so it is noted once, as
        // the comparison with a list of exactly one name requires.
        if (!modal->isVisible()) {
            return;
        }
        modals.append(modal->objectName().isEmpty()
                          ? QString::fromLatin1(modal->metaObject()->className())
                          : modal->objectName());
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        }
    });
    // The key goes to the widget with the focus and not to the window. In the preview rows it
    // therefore meets the engine's input widget first, which is the case these rows are about.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // Windows that are not modal never reach the watcher, so they are looked up by name and must
    // be visible. Either way of opening passes, but an unexpected extra dialog spoils the match of
    // the list.
    QWidget* window = fixture_.window()->findChild<QWidget*>(opens);
    QVERIFY2(modals == QStringList{opens} || (window && window->isVisible()),
             qPrintable(modals.join(QLatin1Char(','))));
}

void TestReach::tabNeverStaysInThePreview_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Tab") << int(Qt::Key_Tab);
    QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab);
}

void TestReach::tabNeverStaysInThePreview() {
    QFETCH(int, key);
    startWithList();
    focusThePreview();
    QStringList visited;
    // The first press has to leave the preview, and the others go on from wherever the focus went.
    // Twelve presses must be enough to pass both the list and cmdSave, in either direction.
    for (int press = 0; press < 12; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QWidget* focus = QApplication::focusWidget();
        QVERIFY2(!insidePreview(fixture_, focus), qPrintable(visited.join(QLatin1Char(','))));
        // The null check also protects the objectName() call below. The focus must stay in the
        // main window and not move to another one.
        QVERIFY(focus && focus->window() == fixture_.window());
        visited.append(focus->objectName());
    }
    // Round and round the window's own controls, the list among them.
    QVERIFY2(visited.contains(QStringLiteral("List")) &&
                 visited.contains(QStringLiteral("cmdSave")),
             qPrintable(visited.join(QLatin1Char(','))));
    // And the arrow keys move the list again.
    fixture_.list()->setFocus();
    const int row = fixture_.list()->currentRow();
    QTest::keyClick(fixture_.list(), Qt::Key_Down);
    QCOMPARE(fixture_.list()->currentRow(), row + 1);
}

void TestReach::serverIndexKeysAndCounts() {
    startWithList();
    QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Town")))); // the index has it now
    // With room beside the main window, the index opens there, not over the preview.
    fixture_.window()->move(0, 0);
    // The window manager carries out a move in its own time. The index is placed by where the main
    // window is when it opens, so the move must be finished first.
    QTRY_COMPARE_WITH_TIMEOUT(fixture_.window()->pos(), QPoint(0, 0), kLongWaitMs);
    openIndex();
    QWidget* index = indexWindow();
    QVERIFY(!index->frameGeometry().intersects(fixture_.window()->frameGeometry()));
    activate(index);
    auto* table = index->findChild<QTableView*>(QStringLiteral("tblIndex"));
    auto* filter = index->findChild<QLineEdit*>(QStringLiteral("txtFilter"));
    auto* saveSelected = index->findChild<QPushButton*>(QStringLiteral("cmdSaveSelected"));
    auto* saveListed = index->findChild<QPushButton*>(QStringLiteral("cmdSaveListed"));
    // Read once and used in all the count texts below, so the index must not gain files while the
    // test runs.
    const int rows = table->model()->rowCount();
    QVERIFY(rows > 1);
    QCOMPARE(indexCount(), QStringLiteral("%1 files").arg(rows));
    // No row is selected yet, so only the button for the listed files can be used. This also
    // decides the Tab order checked next.
    QVERIFY(!saveSelected->isEnabled());
    QVERIFY(saveListed->isEnabled());

    // Tab: filter, table, the buttons that can be used, filter again.
    filter->setFocus();
    QStringList order;
    // Tab passes over disabled widgets. Starting in txtFilter, three presses give tblIndex,
    // cmdSaveListed and txtFilter again; cmdSaveSelected is missing because nothing is selected.
    for (int press = 0; press < 3; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.append(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(order, (QStringList{"tblIndex", "cmdSaveListed", "txtFilter"}));

    // Enter on a row previews it.
    const QString town = fixture_.address(kTownPath);
    QTest::keyClicks(filter, QStringLiteral("rooms/town.swf"));
    QCOMPARE(indexCount(), QStringLiteral("1 of %1 files").arg(rows));
    table->setFocus();
    // Making the row current also selects it, which is what enables cmdSaveSelected on the next
    // line.
    table->setCurrentIndex(table->model()->index(0, 0));
    QVERIFY(saveSelected->isEnabled());
    QTest::keyClick(table, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(fixture_.txtURL()->text(), town, kLongWaitMs);
    // These keys are added to the text already there, so the filter becomes
    // "rooms/town.swf-nothing" and matches no file. The selected row disappears with the rest, and
    // both save buttons must go dead.
    QTest::keyClicks(filter, QStringLiteral("-nothing"));
    QCOMPARE(indexCount(), QStringLiteral("0 of %1 files").arg(rows));
    QVERIFY(!saveListed->isEnabled() && !saveSelected->isEnabled());

    // Escape clears the filter, a second one closes; Ctrl+W closes too.
    QTest::keyClick(filter, Qt::Key_Escape);
    QVERIFY(filter->text().isEmpty() && index->isVisible());
    QTest::keyClick(filter, Qt::Key_Escape);
    QVERIFY(!index->isVisible());
    // Opened again because the second Escape closed it; openIndex() fails if the index does not
    // become visible a second time.
    openIndex();
    activate(index);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_W, Qt::ControlModifier);
    QVERIFY(!index->isVisible());
}

void TestReach::viewerClosesWithEscape() {
    startWithList();
    QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Town"))));
    // The findings are stored in flags and checked after the viewer has closed, since a QVERIFY
    // inside the callback would only leave the callback, not the test.
    bool focused = false;
    bool closedByEscape = false;
    ModalWatcher viewer([&](QWidget* modal) {
        // The player may be missing from this modal, in which case engineInput() gives null and
        // the callback waits for its next turn.
        auto* player = modal->findChild<player::FlashPlayer*>(QStringLiteral("ShockwaveFlash1"));
        QWidget* input = engineInput(player);
        if (!modal->isVisible() || !input) {
            return; // its page has not shown yet
        }
        // With the focus in its player, which would keep the key for the movie.
        QTest::mouseClick(input, Qt::LeftButton, {}, input->rect().center());
        focused = player->isAncestorOf(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        closedByEscape = !modal->isVisible();
        // If Escape did not work, the viewer is closed here, or the click on cmdLarge would not
        // return and the test would hang instead of failing.
        if (!closedByEscape) {
            static_cast<QDialog*>(modal)->reject();
        }
    });
    QTest::mouseClick(fixture_.button("cmdLarge"), Qt::LeftButton);
    QVERIFY(focused);
    QVERIFY(closedByEscape);
}

void TestReach::everyCommandIsInTheMenu_data() {
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("inSection");
    QTest::newRow("right click on an entry") << "click" << true;
    QTest::newRow("Menu key") << "menu key" << true;
    QTest::newRow("Shift+F10") << "shift+f10" << true;
    QTest::newRow("right click on the preview") << "preview" << true;
    QTest::newRow("right click on a row of the index") << "index" << false;
}

void TestReach::everyCommandIsInTheMenu() {
    QFETCH(QString, way);
    QFETCH(bool, inSection);
    startWithList();
    QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Town"))));
    QListWidget* list = fixture_.list();
    // An address left by an earlier row would satisfy the last comparison even if Copy did
    // nothing, so the clipboard starts empty.
    QGuiApplication::clipboard()->clear();
    std::function<void()> open;
    if (way == QLatin1String("click")) {
        open = [&] {
            sendContextMenu(list->viewport(), list->visualItemRect(list->currentItem()).center());
        };
    } else if (way == QLatin1String("menu key")) {
        open = [&] { QTest::keyClick(list, Qt::Key_Menu); };
    } else if (way == QLatin1String("shift+f10")) {
        open = [&] { QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier); };
    } else if (way == QLatin1String("preview")) {
        // Waited for here because the lambda below uses the input widget without checking it.
        QTRY_VERIFY_WITH_TIMEOUT(engineInput(fixture_.preview()), kLongWaitMs);
        open = [&] {
            QWidget* input = engineInput(fixture_.preview());
            sendContextMenu(input, input->rect().center());
        };
    } else {
        openIndex();
        auto* table = indexWindow()->findChild<QTableView*>(QStringLiteral("tblIndex"));
        int row = 0;
        // Walks down the first column to the row that ends in Town's path. If it is not there, the
        // check stops the test at the end of the table: with three rows, 0, 1 and 2 are tried and
        // ++row gives 3, which fails.
        while (!table->model()->index(row, 0).data().toString().endsWith(
            QLatin1String("rooms/town.swf"))) {
            QVERIFY(++row < table->model()->rowCount());
        }
        // Table and row are captured by value because they belong to this block, while the lambda
        // runs after the block has ended. The lambdas above can refer to list, which lives as long
        // as the function.
        open = [table, row] {
            sendContextMenu(table->viewport(),
                            table->visualRect(table->model()->index(row, 0)).center());
        };
    }
    list->setFocus();
    const QStringList entries = menuEntries(open, QStringLiteral("Copy"));
    // Each string is the text, a tab and the keys, as menuEntries() builds them. A disabled
    // command would carry a suffix and not match, so this also demands that all of them can be
    // used.
    QStringList expected = {"Save\tCtrl+S", "Copy\tCtrl+Shift+C", "View\tF11",
                            "Save All Files...\tCtrl+Shift+S"};
    // The section's command belongs to the list and the preview, where Town stands in Rooms. The
    // index has no sections, and its menu goes without it.
    if (inSection) {
        expected.append("Save All Rooms...\t");
    }
    expected += {"Browse Server Index...\tCtrl+I", "Open Movie File...\tCtrl+O"};
    QCOMPARE(entries, expected);
    // Copy ran on the entry the menu was for.
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), fixture_.address(kTownPath),
                              kLongWaitMs);
}

void TestReach::movieFilesPlayOrSayWhy_data() {
    QTest::addColumn<QString>("way");   // through Ctrl+O's dialog, or dropped on the preview
    QTest::addColumn<QString>("file");  // a movie, text, a folder, nothing
    QTest::addColumn<QString>("cause"); // empty: it plays in the viewer
    QTest::newRow("opened movie") << "open"
                                  << "movie"
                                  << "";
    QTest::newRow("opened text") << "open"
                                 << "text"
                                 << "it is not a Flash movie.";
    QTest::newRow("dropped movie") << "drop"
                                   << "movie"
                                   << "";
    QTest::newRow("dropped text") << "drop"
                                  << "text"
                                  << "it is not a Flash movie.";
    QTest::newRow("dropped folder") << "drop"
                                    << "folder"
                                    << "it is a folder, not a movie file.";
    QTest::newRow("dropped, since gone") << "drop"
                                         << "missing"
                                         << "there is no such file.";
}

void TestReach::movieFilesPlayOrSayWhy() {
    QFETCH(QString, way);
    QFETCH(QString, file);
    QFETCH(QString, cause);
    startWithList();
    // All of them get the ending .swf, even the text and the folder, so a refusal has to come from
    // what is at the path and not from its name. For "missing" nothing is created.
    const QString path = files_.filePath(file + QStringLiteral(".swf"));
    if (file == QLatin1String("movie")) {
        QVERIFY(testfiles::writeFile(path, testmovies::movie()));
    } else if (file == QLatin1String("text")) {
        QVERIFY(testfiles::writeFile(path, "<html>not a movie</html>"));
    } else if (file == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    }
    QStringList viewers;
    // One watcher serves both steps of the way through the dialog: first it fills in and accepts
    // the file dialog, then it notes the viewer and closes it. The dropped rows use only the
    // second part.
    ModalWatcher served([&](QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog && dialog->isVisible()) {
            // Typed, as a user would: the name box has the focus, which selectFile() leaves.
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
            // accept() is protected in QFileDialog but public in QDialog, hence the call through
            // the base class.
            static_cast<QDialog*>(dialog)->accept();
        } else if (modal->objectName() == QLatin1String("Form2") && modal->isVisible()) {
            viewers.append(modal->windowTitle());
            static_cast<QDialog*>(modal)->reject();
        }
    });
    BoxAnswerer answerer;
    if (way == QLatin1String("open")) {
        QTest::keyClick(fixture_.window(), Qt::Key_O, Qt::ControlModifier);
    } else {
        // A drop lands on the first widget under the cursor that takes drops: over the preview,
        // the window itself.
        const QPoint overPreview = fixture_.preview()->geometry().center();
        // childAt() gives the innermost widget at the point, and the loop climbs from there as a
        // real drag would. If no widget takes drops it ends at null, and the comparison with the
        // window fails.
        QWidget* target = fixture_.window()->childAt(overPreview);
        while (target && !target->acceptDrops()) {
            target = target->parentWidget();
        }
        QCOMPARE(target, fixture_.window());
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        // Qt sends a drop only where the drag was accepted on entering, so both events are played
        // in that order. The entering is accepted in all four dropped rows, even for a missing
        // file; the refusal comes after the drop.
        QDragEnterEvent enter(overPreview, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(overPreview, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &drop);
    }
    // Exactly one of the two must happen: a viewer and no message, or one message and no viewer.
    // The counts are polled because either may appear after the key press or the drop has
    // returned.
    if (cause.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(viewers.size(), 1, kLongWaitMs);
        QVERIFY(answerer.seen.isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, kLongWaitMs);
        QCOMPARE(answerer.seen[0].text,
                 QDir::toNativeSeparators(path) + QStringLiteral(" cannot be played: ") + cause);
        QVERIFY(viewers.isEmpty());
    }
}

void TestReach::helpAndTooltipsNameTheCommands() {
    startWithList();
    QTest::keyClick(fixture_.window(), Qt::Key_F1);
    auto* help = fixture_.window()->findChild<QPlainTextEdit*>(QStringLiteral("txtHelp"));
    QVERIFY(help && help->isVisible() && help->isReadOnly());
    const QString page = help->toPlainText();
    // The folder and the server's root come from the running fixture, so the page must show the
    // values in use and not fixed text. Keys and command are separated by a tab, as in the menu
    // entries.
    for (const QString& part :
         {QStringLiteral("Ctrl+Shift+S\tSave All Files..."), QStringLiteral("Ctrl+I\tBrowse"),
          QStringLiteral("F1\tHelp"), QDir::toNativeSeparators(fixture_.folder()), fixture_.root(),
          QStringLiteral("Skerrow File Downloader 7"), QStringLiteral("MIT or Apache-2.0")}) {
        QVERIFY2(page.contains(part), qPrintable(part));
    }
    // Only the shape of the version is checked, so another release of the engine passes too.
    QVERIFY(QRegularExpression(QStringLiteral("Ruffle \\d+\\.\\d+")).match(page).hasMatch());
    const char* tips[][2] = {
        {"cmdSave", "Ctrl+S"}, {"cmdCopy", "Ctrl+Shift+C"}, {"cmdLarge", "F11"}};
    for (const auto& tip : tips) {
        const QString text = fixture_.button(tip[0])->toolTip();
        // The length asks for words besides the keys: the longest keys here, "Ctrl+Shift+C", have
        // 12 characters, so a tooltip with nothing else would fail.
        QVERIFY2(text.contains(QLatin1String(tip[1])) && text.size() > 20, tip[0]);
    }
}

void TestReach::screenReaderNames_data() {
    QTest::addColumn<QString>("window"); // main or index
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("row"); // of the list, or -1 for the control itself
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::newRow("list") << "main"
                          << "List" << -1 << "Files"
                          << "";
    QTest::newRow("status") << "main"
                            << "txtLoad" << -1 << "Status"
                            << "";
    QTest::newRow("address") << "main"
                             << "txtURL" << -1 << "Address"
                             << "";
    // Row 0 is the title of the first section. Its description is what tells it from an entry such
    // as Town in row 1, whose description is empty.
    QTest::newRow("section title") << "main"
                                   << "List" << 0 << "Rooms"
                                   << "section";
    QTest::newRow("entry") << "main"
                           << "List" << 1 << "Town"
                           << "";
    QTest::newRow("filter") << "index"
                            << "txtFilter" << -1 << "Filter"
                            << "Filter";
    QTest::newRow("index table") << "index"
                                 << "tblIndex" << -1 << "Server Index"
                                 << "";
}

void TestReach::screenReaderNames() {
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(int, row);
    QFETCH(QString, name);
    QFETCH(QString, description);
    startWithList();
    QWidget* top = fixture_.window();
    if (window == QLatin1String("index")) {
        openIndex();
        top = indexWindow();
    }
    QCOMPARE(QAccessible::queryAccessibleInterface(top)->role(), QAccessible::Window);
    QWidget* widget = top->findChild<QWidget*>(control);
    QVERIFY(widget);
    QAccessibleInterface* object = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(object);
    // The list offers its rows as cells of a one-column table. From here on object stands for the
    // row, so the comparisons below check the row and not the list.
    if (row >= 0) {
        QVERIFY(object->tableInterface());
        object = object->tableInterface()->cellAt(row, 0);
        QVERIFY(object);
        // The item's text is longer than the name because it also carries a category code, which
        // must not be read aloud. For "Town" the text must have more than 4 characters while the
        // name is exactly those 4.
        QVERIFY(fixture_.list()->item(row)->text().size() > name.size()); // the code is there
    }
    QCOMPARE(object->text(QAccessible::Name), name);
    QCOMPARE(object->text(QAccessible::Description), description);
    // Applies to read-only line edits only; the index's filter can be edited and skips it. The
    // name stays the label, and what the field shows is given as its value.
    if (auto* field = qobject_cast<QLineEdit*>(widget); field && field->isReadOnly()) {
        QVERIFY(!object->state().editable);
        QVERIFY(object->state().readOnly);
        QCOMPARE(object->text(QAccessible::Value), field->text());
    }
}

void TestReach::causesAreInSight_data() {
    QTest::addColumn<QString>("missing"); // the path the server lacks
    QTest::newRow("the game client") << QString::fromLatin1(filelist::kClientLoaderPath);
    QTest::newRow("a previewed movie") << kTownPath;
}

void TestReach::causesAreInSight() {
    QFETCH(QString, missing);
    const QString notFound = QStringLiteral("the server answered 404 Not Found");
    // The missing path chooses the half of the test: a movie fails after the window has loaded,
    // the client fails while it is loading.
    if (missing == kTownPath) {
        startWithList();
        // Taken away only after the list has loaded, so the click on Town is the request that
        // fails. The status line shows the short error and its tooltip the server's answer.
        fixture_.server().setMissing({missing});
        fixture_.clickRow(fixture_.rowOf(roomItem(QStringLiteral("Town"))));
        QTRY_COMPARE_WITH_TIMEOUT(fixture_.txtLoad()->text(),
                                  QStringLiteral("Error: Can't Load SWF File!"), kLongWaitMs);
        QCOMPARE(fixture_.txtLoad()->toolTip(), notFound);
        return;
    }
    // The client is missing for its first few requests; the window asks for it every 4 s.
    demo::DemoServer::Options options = WindowFixture::quickServer();
    options.clientFailures = 4;
    options.clientFailureStatus = 404;
    fixture_.start(options);
    ui::Form1::Settings settings = fixture_.settings(fixture_.folder());
    // The first and the longest wait are equal, so every wait is 4 s. That leaves time to see
    // several seconds counted down, and the number stays a single digit, as the pattern below
    // expects.
    settings.clientRetryFirstMs = settings.clientRetryMaxMs = 4000;
    fixture_.startWindow(settings);
    // Kept from before the first failed request is reported, to be compared when the waiting is
    // over.
    const QString caption = fixture_.window()->windowTitle();
    const QRegularExpression waiting(
        QStringLiteral(" \\| (Waiting for 127\\.0\\.0\\.1:%1: %2 \\(asking again in (\\d) s\\))$")
            .arg(fixture_.server().port())
            .arg(notFound));
    // The wait counts down, second by second, and the status line's tooltip says the same.
    QSet<QString> counted;
    connect(fixture_.window(), &QWidget::windowTitleChanged, this, [&](const QString& title) {
        if (const QRegularExpressionMatch match = waiting.match(title); match.hasMatch()) {
            counted.insert(match.captured(2));
        }
    });
    // A set holds each number once, so two members mean that the number really changed and was not
    // merely shown again.
    QTRY_VERIFY_WITH_TIMEOUT(counted.size() >= 2, kLongWaitMs);
    const QRegularExpressionMatch now = waiting.match(fixture_.window()->windowTitle());
    // The title is read afresh and must still show the wait, because the tooltip is compared with
    // this very reading.
    QVERIFY2(now.hasMatch(), qPrintable(fixture_.window()->windowTitle()));
    QCOMPARE(fixture_.txtLoad()->toolTip(), now.captured(1));
    QCOMPARE(fixture_.txtLoad()->text(), QStringLiteral("Loading! Please Wait..."));

    // Once the client is there, the caption is as it was and the list fills.
    QVERIFY(fixture_.waitForList());
    QTRY_COMPARE_WITH_TIMEOUT(fixture_.window()->windowTitle(), caption, kLongWaitMs);
    QVERIFY(fixture_.txtLoad()->toolTip().isEmpty());
}

SKERROW_GUI_TEST_MAIN(TestReach)
#include "tst_reach.moc"
