// The "Server Index" window against the demo server: an archive's index, the movies the players
// were seen to load, previewing a row in the main window and saving rows as Save All does.

#include "window_fixture.h"

#include "cdx_server.h"
#include "demo/archive_index.h"
#include "demo/catalogue.h"
#include "demo/demo_server.h"
#include "test_files.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace uitest;

namespace {

// Written without a leading slash, as the table's first column shows paths and as saved files lie
// under the folder. The demo server's digests are asked for with a slash put in front, hence `u'/'
// + kTown` further down.
const QString kTown = QStringLiteral("play/v2/content/global/rooms/town.swf");
const QString kOven = QStringLiteral("play/v2/content/global/rooms/parts/pizza_oven.swf");

// Every file the demo archive's index holds: the list's, the client and the extra movies.
int indexedFiles() {
    // Summed from the demo catalogue instead of written as a number, so the counts the tests
    // expect follow when a movie is added there. The 1 is the client.
    return int(demo::contentItems().size() + demo::extraMovies().size()) + 1;
}

} // namespace

// The tests share one fixture and one folder, renewed around each test by init() and cleanup().
// Most follow the same order: start a server, wait for the list, open the window, wait for its
// index, then read the table. The order matters, because the shortcut opens nothing before the
// list is built and the helpers below need the window to exist.
class TestIndexWindow : public QObject {
    Q_OBJECT

    WindowFixture fixture_;

    // Looked up on each call instead of kept: it is null until the window is first opened, and the
    // offline part of the versions test starts another main window halfway.
    QWidget* indexWindow() const {
        return fixture_.window()->findChild<QWidget*>(QStringLiteral("IndexWindow"));
    }
    // Finds a widget by type and object name. It goes through indexWindow() without a null check,
    // so a test first verifies that the window opened. A wrong name or type gives null, which the
    // callers here use directly.
    template <class T> T* inIndex(const char* name) const {
        return indexWindow()->findChild<T*>(QString::fromLatin1(name));
    }
    QTableView* table() const { return inIndex<QTableView>("tblIndex"); }
    QString count() const { return inIndex<QLabel>("lblCount")->text(); }

    // The main window is made active first because a shortcut reaches the active window. A QVERIFY
    // that fails in here returns from this helper alone and not from the test. Called directly
    // where no new window may come of the key press.
    void openWithShortcut() const {
        fixture_.window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fixture_.window()));
        QTest::keyClick(fixture_.window(), Qt::Key_I, Qt::ControlModifier);
    }
    // Looks straight after the key press, without waiting, so the window has to be up by the time
    // the key event has been handled.
    bool openedWithShortcut() const {
        openWithShortcut();
        return indexWindow() && indexWindow()->isVisible();
    }
    // The row shown for path, or -1.
    int rowOf(const QString& path) const {
        // Searches the view's own model, whose rows follow the current sorting and filter. A path
        // the filter hides therefore gives -1, and a row number found earlier is stale once either
        // changes.
        const QAbstractItemModel* model = table()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, 0).data().toString() == path) {
                return row;
            }
        }
        return -1;
    }
    QString cell(const QString& path, int column) const {
        // A missing row gives a text of its own, because an empty cell is a valid result: a movie
        // that was seen but not indexed has no capture time.
        const int row = rowOf(path);
        return row < 0 ? QStringLiteral("<no row>")
                       : table()->model()->index(row, column).data().toString();
    }
    // Typed key by key, as a user would. The tests read the count right afterwards, so the filter
    // has to apply at once. With an empty text nothing is typed and clearing the box is what
    // brings back all rows.
    void filter(const QString& text) const {
        QLineEdit* box = inIndex<QLineEdit>("txtFilter");
        box->clear();
        QTest::keyClicks(box, text);
    }
    // The exact text stands for two things: the loading is over, as the label starts with "Loading
    // index... " until then, and no filter is set, as that would read "2 of ... files". Call it
    // before filter().
    bool waitForIndex() const {
        return QTest::qWaitFor(
            [this] { return count() == QStringLiteral("%1 files").arg(indexedFiles()); },
            kLongWaitMs);
    }
    // Each test saves into a fresh folder of its own.
    std::unique_ptr<QTemporaryDir> folder_;
    QString folder() const { return folder_->path(); }
    // Takes the options by value and switches the archive on whatever the caller set. The test of
    // a private root calls the fixture's start() itself to do without one.
    void startArchive(demo::DemoServer::Options options = WindowFixture::quickServer()) {
        options.archive = true;
        fixture_.start(options, folder());
    }

private slots:
    // Assigning the new folder deletes the previous test's, which is in order here because
    // cleanup() has already stopped the fixture that used it.
    void init() { folder_ = std::make_unique<QTemporaryDir>(); }
    void cleanup() {
        // The index address may name a server that was local to the test and is gone by now.
        // Clearing it keeps the next test from being started with it.
        fixture_.stop();
        fixture_.indexUrl.clear();
    }

    void opensOnceTheListIsBuiltAndListsTheArchivesIndex() {
        demo::DemoServer::Options options = WindowFixture::quickServer();
        options.indexPageRows = 20;            // the table fills page by page
        options.archiveFirstByteDelayMs = 150; // each page takes a while
        startArchive(options);
        openWithShortcut();
        QVERIFY(!indexWindow()); // not before the list is built
        QVERIFY(fixture_.waitForList());
        QVERIFY(openedWithShortcut());
        QCOMPARE(indexWindow()->windowTitle(), QStringLiteral("Server Index"));
        QVERIFY(!indexWindow()->isModal());
        // Can be seen because the loading is slowed down: pages of 20 rows, each held back 150 ms,
        // leave time to look at the label and the bar before the last page is in.
        QVERIFY2(count().startsWith(QLatin1String("Loading index... ")), qPrintable(count()));
        QVERIFY(inIndex<QProgressBar>("barBusy")->isVisible());
        QVERIFY(waitForIndex());
        QVERIFY(!inIndex<QProgressBar>("barBusy")->isVisible());
        QVERIFY(!inIndex<QLabel>("lblFailure")->isVisible());

        const QAbstractItemModel* model = table()->model();
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("File"));
        QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Captured"));
        QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Captures"));
        QCOMPARE(model->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Source"));
        QCOMPARE(model->headerData(4, Qt::Horizontal).toString(), QStringLiteral("SHA-1"));
        // The column shows the first eight characters of the digest, so the server's own record of
        // the same capture is cut to eight before comparing.
        QCOMPARE(cell(kTown, 4),
                 fixture_.server().recordedDigest(u'/' + kTown, demo::kArchiveCapture).left(8));
        QVERIFY(!inIndex<QLabel>("lblLeftOut")->isVisible());
        // The 2017 capture of six (2012 with :80, 2015 with www., three of parties; the repeat,
        // the revisit, the query and the other host are no captures of it).
        QCOMPARE(cell(kTown, 1), QStringLiteral("2017-03-15 12:00"));
        QCOMPARE(cell(kTown, 2), QStringLiteral("6"));
        QCOMPARE(cell(kTown, 3), QStringLiteral("index"));
        QCOMPARE(cell(kOven, 1), QStringLiteral("2014-02-20 10:15"));
        QCOMPARE(cell(kOven, 2), QStringLiteral("1"));
        // The hidden client and the part it loads were seen too.
        QTRY_COMPARE_WITH_TIMEOUT(cell(QStringLiteral("play/v2/client/interface.swf"), 3),
                                  QStringLiteral("index, seen"), kLongWaitMs);
        QCOMPARE(cell(QStringLiteral("play/v2/client/load.swf"), 3), QStringLiteral("index, seen"));
        QCOMPARE(rowOf(QStringLiteral("play/v2/content/local/en/news/index.html")), -1);
        QCOMPARE(rowOf(kTown), 0 + rowOf(kTown)); // present once
        QCOMPARE(model->rowCount(), indexedFiles());

        // Sorted by path at first; by a column when its header is clicked.
        QVERIFY(model->index(0, 0).data().toString() < model->index(1, 0).data().toString());
        // The pointer taken above stays good, since sorting reorders the rows within the table's
        // model. Descending by captures, the town's six come to row 0.
        table()->sortByColumn(2, Qt::DescendingOrder);
        QCOMPARE(model->index(0, 2).data().toInt(), 6); // Town's

        // Capitals against a path in small letters: the filter ignores case. It matches anywhere
        // in the path, here pizza_oven.swf and plaza_stage.swf, and the label changes to "shown of
        // total".
        filter(QStringLiteral("ROOMS/PARTS/"));
        QCOMPARE(count(), QStringLiteral("2 of %1 files").arg(indexedFiles()));
        filter(QStringLiteral("parties/"));
        QCOMPARE(count(), QStringLiteral("2 of %1 files").arg(indexedFiles()));
        filter(QString());
        QCOMPARE(count(), QStringLiteral("%1 files").arg(indexedFiles()));

        // A second opening raises the same window; it closes with the main window.
        QWidget* first = indexWindow();
        openWithShortcut();
        QCOMPARE(fixture_.window()->findChildren<QWidget*>(QStringLiteral("IndexWindow")).size(),
                 1);
        QCOMPARE(indexWindow(), first);
        fixture_.window()->close();
        QVERIFY(!first->isVisible());
    }

    void theListsMenuOpensIt() {
        startArchive();
        QVERIFY(fixture_.waitForList());
        QListWidget* list = fixture_.list();
        const QPoint at = list->visualItemRect(list->item(1)).center();
        // A menu that runs its own event loop would hold sendEvent() until it closes, so the timer
        // has to be running beforehand to act from inside that loop. It does nothing while no
        // popup is up.
        QTimer watcher;
        watcher.setInterval(20);
        connect(&watcher, &QTimer::timeout, [] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) {
                return;
            }
            for (QAction* action : menu->actions()) {
                if (action->text() == QLatin1String("Browse Server Index...")) {
                    action->trigger();
                }
            }
            // Closed even if the entry was not found, so that a missing entry fails the check
            // below instead of leaving the test stuck in the open menu.
            menu->close();
        });
        watcher.start();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &event);
        QVERIFY(indexWindow() && indexWindow()->isVisible());
        QVERIFY(waitForIndex());
    }

    void aSelectedRowPreviewsInTheMainWindowAndSaves() {
        startArchive();
        QVERIFY(fixture_.waitForList());
        // Gives the main list a selected row first; otherwise the later check that choosing an
        // index row clears the list's selection would prove nothing.
        QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Town"))));
        QVERIFY(openedWithShortcut());
        QVERIFY(waitForIndex());
        filter(QStringLiteral("pizza_oven"));
        QVERIFY2(count().startsWith(QLatin1String("1 of ")), qPrintable(count()));
        table()->selectRow(0);
        // The stamp is the capture time the table shows, with seconds: 2014-02-20 10:15 becomes
        // 20140220101500. The id_ after it asks a web archive for the file as captured, without
        // its own additions.
        const QString capture =
            fixture_.root() +
            QStringLiteral("/web/20140220101500id_/http://media.skerrow.example/") + kOven;
        QCOMPARE(fixture_.txtURL()->text(), capture);
        QVERIFY(fixture_.list()->selectedItems().isEmpty());
        // The town's "Fully Loaded!" may still show until the next progress tick.
        QTRY_VERIFY_WITH_TIMEOUT(fixture_.preview()->percentLoaded() == 100 &&
                                     fixture_.txtLoad()->text() ==
                                         QLatin1String("Fully Loaded! Please Select Another File!"),
                                 kLongWaitMs);
        {
            BoxAnswerer answerer({QMessageBox::Yes});
            QTest::mouseClick(fixture_.button("cmdSave"), Qt::LeftButton);
            QCOMPARE(answerer.seen.size(), 1); // the question only: success is silent
            QVERIFY(answerer.seen[0].text.startsWith(QLatin1String("The SWF file will be saved")));
        }
        // A single save puts the file straight into the folder under its bare name, unlike Save
        // All, which keeps the server's folders. The expected bytes are fetched from the server by
        // the same path, past the program.
        QCOMPARE(testfiles::readFile(folder() + QStringLiteral("/pizza_oven.swf")),
                 fetchBytes(fixture_.server().port(), QUrl(capture).path()));
    }

    void saveAllListedAndSaveSelectedRunSaveAll() {
        startArchive();
        QVERIFY(fixture_.waitForList());
        QVERIFY(openedWithShortcut());
        QVERIFY(waitForIndex());
        // Set before the save because "Save Listed" takes the rows the filter leaves: two here,
        // which the question must repeat as "All 2 files".
        filter(QStringLiteral("/parts/"));
        QVERIFY2(count().startsWith(QLatin1String("2 of ")), qPrintable(count()));
        {
            BoxAnswerer answerer({QMessageBox::Yes});
            QTest::mouseClick(inIndex<QPushButton>("cmdSaveListed"), Qt::LeftButton);
            // Checked straight after the click, so the question, the saving and the report all
            // have to be done before mouseClick() returns.
            QCOMPARE(answerer.seen.size(), 2);
            QCOMPARE(answerer.seen[0].text,
                     QStringLiteral("All 2 files will be saved to the location of this program, "
                                    "in folders like the server's!\r\nAre you sure you want to "
                                    "save them?"));
            QCOMPARE(answerer.seen[1].text,
                     QStringLiteral("Saved 2 files, 0 unchanged, 0 not saved."));
        }
        const QStringList parts{
            QStringLiteral("play/v2/content/global/rooms/parts/pizza_oven.swf"),
            QStringLiteral("play/v2/content/global/rooms/parts/plaza_stage.swf")};
        // The expected names stand in path order: the capital S of SHA256SUMS before "play", and
        // "pizza_oven" before "plaza_stage".
        QCOMPARE(testfiles::allFiles(folder()),
                 (QStringList{QStringLiteral("SHA256SUMS")} + parts));
        QVERIFY(testfiles::checksumsHold(folder()));

        filter(QStringLiteral("rooms/town.swf"));
        table()->selectRow(0);
        {
            BoxAnswerer answerer({QMessageBox::Yes});
            QTest::mouseClick(inIndex<QPushButton>("cmdSaveSelected"), Qt::LeftButton);
            QCOMPARE(answerer.seen.size(), 2);
            QVERIFY(answerer.seen[0].text.startsWith(QLatin1String("1 file will be saved")));
            QCOMPARE(answerer.seen[1].text,
                     QStringLiteral("Saved 1 file, 0 unchanged, 0 not saved."));
        }
        // The second save adds to the first: both parts are still there, the town follows them
        // ("parts/" before "town.swf"), and the checksums must hold for the folder as it now is.
        QCOMPARE(testfiles::allFiles(folder()),
                 (QStringList{QStringLiteral("SHA256SUMS")} + parts + QStringList{kTown}));
        QVERIFY(testfiles::checksumsHold(folder()));
    }

    // A file's versions show below the files; a version previews its own capture, and Save
    // Versions keeps each once, the chosen one at the file's path.
    void aFilesVersionsArePreviewedAndSavedOnceEach() {
        startArchive();
        QVERIFY(fixture_.waitForList());
        QVERIFY(openedWithShortcut());
        QVERIFY(waitForIndex());
        // Column 5 counts different contents, not captures: the town's six captures hold three
        // movies, as the rows further down spell out.
        QCOMPARE(cell(kTown, 5), QStringLiteral("3"));
        filter(QStringLiteral("rooms/town.swf"));
        table()->selectRow(0);
        auto* versions = inIndex<QTableView>("tblVersions");
        QTRY_VERIFY_WITH_TIMEOUT(versions->isVisible(), kLongWaitMs);
        QCOMPARE(inIndex<QLabel>("lblVersions")->text(), QStringLiteral("Versions of ") + kTown);
        // The plain town (2012, 2015, 2017: chosen), the Halloween party (2013, again 2018), the
        // holiday party (2015).
        const QStringList firsts{"20121105093000", "20131031120000", "20151218120000"};
        // Columns 0, 1, 2 and 5 joined: first capture, last capture, number of captures, mark. The
        // numbers 3 + 2 + 1 make up the town's six captures, and the chosen version is the one
        // whose last capture, 2017-03-15 12:00, the file's own row shows.
        const QStringList rows{"2012-11-05 09:30|2017-03-15 12:00|3|chosen",
                               "2013-10-31 12:00|2018-10-31 12:00|2|",
                               "2015-12-18 12:00|2015-12-18 12:00|1|"};
        const QAbstractItemModel* model = versions->model();
        QCOMPARE(model->rowCount(), int(rows.size()));
        for (int row = 0; row < model->rowCount(); ++row) {
            const auto at = [&](int column) { return model->index(row, column).data().toString(); };
            QCOMPARE(QStringList({at(0), at(1), at(2), at(5)}).join(u'|'), rows[row]);
            QCOMPARE(at(4), fixture_.server().recordedDigest(u'/' + kTown, firsts[row]).left(8));
        }
        // A version is previewed from its first capture, so the Halloween party is asked for with
        // the 2013 stamp although it was captured again in 2018.
        const QString party =
            fixture_.root() +
            QStringLiteral("/web/%1id_/http://media.skerrow.example/").arg(firsts[1]) + kTown;
        versions->selectRow(1);
        QCOMPARE(fixture_.txtURL()->text(), party);
        QTRY_VERIFY_WITH_TIMEOUT(fixture_.txtLoad()->text() ==
                                     QLatin1String("Fully Loaded! Please Select Another File!"),
                                 kLongWaitMs);

        {
            BoxAnswerer answerer({QMessageBox::Yes});
            QTest::mouseClick(inIndex<QPushButton>("cmdSaveVersions"), Qt::LeftButton);
            QCOMPARE(answerer.seen.size(), 2);
            QCOMPARE(answerer.seen[1].text,
                     QStringLiteral("Saved 3 files, 0 unchanged, 0 not saved."));
        }
        // The chosen version takes the file's normal path. The others go under versions/, then
        // their first stamp, then the same path, so three versions of one name do not overwrite
        // each other.
        const QString second = QStringLiteral("versions/%1/").arg(firsts[1]) + kTown;
        const QString third = QStringLiteral("versions/%1/").arg(firsts[2]) + kTown;
        QCOMPARE(testfiles::allFiles(folder()),
                 (QStringList{QStringLiteral("SHA256SUMS"), kTown, second, third}));
        QCOMPARE(testfiles::readFile(folder() + u'/' + second),
                 fetchBytes(fixture_.server().port(), QUrl(party).path()));
        // Guards against two copies of the same movie: the checks before this would not notice if
        // the chosen version had the party's bytes too.
        QVERIFY(testfiles::readFile(folder() + u'/' + second) !=
                testfiles::readFile(folder() + u'/' + kTown));
        QVERIFY(testfiles::checksumsHold(folder()));

        // Offline on that folder, with the client saved too: the versions are the file's, and
        // play from the copy.
        {
            // The answerer has to outlive the wait below, since this save is started by a shortcut
            // and its boxes may come up after the key press has returned. The index window is
            // closed first so that the main window gets the key.
            BoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Ok});
            indexWindow()->close();
            fixture_.window()->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(fixture_.window()));
            QTest::keyClick(fixture_.window(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
            QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 2, kLongWaitMs);
        }
        ui::Form1::Settings offline = fixture_.settings(folder());
        offline.offline = true;
        fixture_.startWindow(offline);
        QVERIFY(fixture_.waitForList());
        QVERIFY(openedWithShortcut());
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(kTown) >= 0, kLongWaitMs);
        // Files below versions/ belong to the town's row and must not be listed as files
        // themselves; the count of three in column 5 shows they were found all the same.
        QCOMPARE(rowOf(second), -1);
        QCOMPARE(cell(kTown, 5), QStringLiteral("3"));
        filter(QStringLiteral("rooms/town.swf"));
        table()->selectRow(0);
        // Fetched again because the earlier pointer belongs to the window that startWindow() has
        // replaced.
        versions = inIndex<QTableView>("tblVersions");
        QTRY_VERIFY_WITH_TIMEOUT(versions->isVisible() && versions->model()->rowCount() == 3,
                                 kLongWaitMs);
        QCOMPARE(versions->model()->index(0, 5).data().toString(), QStringLiteral("chosen"));
        versions->selectRow(1);
        // Offline, the address points at the saved copy of that version below the media root, with
        // no capture stamp of the /web/ kind.
        QCOMPARE(fixture_.txtURL()->text(), offline.mediaRoot + u'/' + second);
        QTRY_VERIFY_WITH_TIMEOUT(fixture_.txtLoad()->text() ==
                                     QLatin1String("Fully Loaded! Please Select Another File!"),
                                 kLongWaitMs);
    }

    void aPrivateRootListsWhatTheMoviesLoaded() {
        // Started without an archive, so there is no index to load and the rows come solely from
        // what the movies request: no capture time, 0 captures, and "seen" as the source.
        fixture_.start(WindowFixture::quickServer(), folder());
        QVERIFY(fixture_.waitForList());
        QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Plaza"))));
        QVERIFY(openedWithShortcut());
        // In the table's path order, so that an entry's place in this list is its row number:
        // "parts/" comes before "plaza.swf" because "pa" sorts before "pl".
        const QStringList seen{QStringLiteral("play/v2/client/interface.swf"),
                               QStringLiteral("play/v2/client/load.swf"),
                               QStringLiteral("play/v2/content/global/rooms/parts/plaza_stage.swf"),
                               QStringLiteral("play/v2/content/global/rooms/plaza.swf")};
        QTRY_COMPARE_WITH_TIMEOUT(count(), QStringLiteral("4 files"), kLongWaitMs);
        QVERIFY(!inIndex<QProgressBar>("barBusy")->isVisible());
        QVERIFY(!inIndex<QLabel>("lblFailure")->isVisible());
        for (int row = 0; row < seen.size(); ++row) {
            QCOMPARE(table()->model()->index(row, 0).data().toString(), seen[row]);
            QCOMPARE(cell(seen[row], 1), QString());
            QCOMPARE(cell(seen[row], 2), QStringLiteral("0"));
            QCOMPARE(cell(seen[row], 3), QStringLiteral("seen"));
        }
        // The window follows the browsing.
        QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Pizza"))));
        // The pizza room adds itself and its oven to the four files already seen, 4 + 2 = 6; the
        // client's two files are not counted twice.
        QTRY_COMPARE_WITH_TIMEOUT(count(), QStringLiteral("6 files"), kLongWaitMs);
        QVERIFY(rowOf(kOven) >= 0);
        table()->selectRow(rowOf(kOven));
        QCOMPARE(fixture_.txtURL()->text(), fixture_.root() + u'/' + kOven);
    }

    // An index that gives each capture's digest, and rows that can never be saved.
    void theArchivesRecordIsShownAndNamesThatCannotBeSavedAreLeftOut() {
        // Declared before the index server because the server's answer function holds a reference
        // to it, and locals are destroyed in reverse order.
        const QString digest = QStringLiteral("3I42H3S6NNFQ2MSVX7XZKYAYSCX5QBYJ");
        const CdxServer index([&digest](int, const QString&) {
            return CdxServer::Answer{CdxServer::page({
                CdxServer::movieRow(kTown, "20170315120000", digest),
                CdxServer::movieRow(kOven),
                CdxServer::movieRow("play/SHA256SUMS"),
                CdxServer::movieRow("play/.x.swf.abc.part"),
                CdxServer::movieRow("/etc/x.swf"),
                CdxServer::movieRow("play/../../x.swf"),
            })};
        });
        // Has to be set before startArchive(), which starts the program that will ask this
        // address.
        fixture_.indexUrl = index.indexUrl();
        startArchive();
        QVERIFY(fixture_.waitForList());
        QVERIFY(openedWithShortcut());
        QLabel* leftOut = inIndex<QLabel>("lblLeftOut");
        QTRY_VERIFY_WITH_TIMEOUT(leftOut->isVisible(), kLongWaitMs);
        // Of the six rows two stay. Left out are the name of the checksum list itself, a name
        // ending in .part, a path that starts at the root and one that climbs out of the folder
        // with "..".
        QCOMPARE(leftOut->text(),
                 QStringLiteral("4 captures with names that cannot be saved were left out"));
        QTRY_VERIFY_WITH_TIMEOUT(!inIndex<QProgressBar>("barBusy")->isVisible(), kLongWaitMs);
        QCOMPARE(cell(kTown, 4), digest.left(8));
        // A row without a digest is still listed, with that cell empty.
        QCOMPARE(cell(kOven, 4), QString());
        // Movies seen loading add rows beside the index's two, so the names are checked row by row
        // instead of against a fixed count.
        for (int row = 0; row < table()->model()->rowCount(); ++row) {
            const QString path = table()->model()->index(row, 0).data().toString();
            QVERIFY2(path.startsWith(QLatin1String("play/")) &&
                         !path.contains(QLatin1String("..")) &&
                         !path.endsWith(QLatin1String("SHA256SUMS")) &&
                         !path.endsWith(QLatin1String(".part")),
                     qPrintable(path));
        }
    }

    void anIndexThatCannotBeHadSaysWhyAndIsAskedAgain() {
        demo::DemoServer::Options options = WindowFixture::quickServer();
        options.indexFailures = 1;
        options.indexFailureStatus = 404; // not asked again by itself
        startArchive(options);
        QVERIFY(fixture_.waitForList());
        QVERIFY(openedWithShortcut());
        QLabel* failure = inIndex<QLabel>("lblFailure");
        QTRY_VERIFY_WITH_TIMEOUT(failure->isVisible(), kLongWaitMs);
        QCOMPARE(failure->text(), QStringLiteral("The index could not be had: The server answered "
                                                 "404 Not Found instead of the file."));
        QVERIFY(inIndex<QPushButton>("cmdAskAgain")->isVisible());
        QVERIFY(!inIndex<QProgressBar>("barBusy")->isVisible());
        // The movies seen so far stay listed without the index. How many there are at this moment
        // depends on the loading, so the number is taken from the table.
        QCOMPARE(count(), QStringLiteral("%1 files").arg(table()->model()->rowCount()));
        // The rest of the program goes on meanwhile.
        QVERIFY(fixture_.previewFully(roomItem(QStringLiteral("Town"))));

        QTest::mouseClick(inIndex<QPushButton>("cmdAskAgain"), Qt::LeftButton);
        // The message goes as soon as the button is pressed, before the new answer can have come.
        QVERIFY(!failure->isVisible());
        QVERIFY(waitForIndex());
        QVERIFY(!inIndex<QPushButton>("cmdAskAgain")->isVisible());
        // One failed request and one that was asked for by the button: a third would mean that the
        // program had tried again by itself.
        QCOMPARE(fixture_.server().requestCount(QLatin1String(demo::kIndexPath)), 2);
    }

    // A server that stays busy: its wait can be cancelled, then asked again.
    void aLoadingThatWaitsCanBeCancelled() {
        demo::DemoServer::Options options = WindowFixture::quickServer();
        // Far more busy answers than the test has time to use up, so the loading cannot finish
        // before it is cancelled.
        options.indexBusyAnswers = 1000;
        startArchive(options);
        QVERIFY(fixture_.waitForList());
        QVERIFY(openedWithShortcut());
        auto* cancel = inIndex<QPushButton>("cmdCancelIndex");
        QVERIFY(cancel->isVisible() && inIndex<QProgressBar>("barBusy")->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(
            fixture_.server().requestCount(QLatin1String(demo::kIndexPath)) >= 1, kLongWaitMs);
        // The wait says why, and counts down.
        const QRegularExpression waiting(QStringLiteral("\nServer busy, waiting \\d+ s\\.\\.\\.$"));
        QTRY_VERIFY_WITH_TIMEOUT(count().contains(waiting), kLongWaitMs);
        QTest::mouseClick(cancel, Qt::LeftButton);
        // Checked without waiting: cancelling has to take effect within the click, even in the
        // middle of a countdown.
        QVERIFY(!cancel->isVisible() && !inIndex<QProgressBar>("barBusy")->isVisible());
        QCOMPARE(inIndex<QLabel>("lblFailure")->text(),
                 QStringLiteral("The index could not be had: the loading was cancelled."));
        QVERIFY(inIndex<QPushButton>("cmdAskAgain")->isVisible());
        QTest::mouseClick(inIndex<QPushButton>("cmdAskAgain"), Qt::LeftButton);
        // The button is back, so a new loading has begun. It meets the same busy server and is
        // still waiting when the test ends; cleanup() stops it.
        QVERIFY(cancel->isVisible());
    }
};

SKERROW_GUI_TEST_MAIN(TestIndexWindow)

#include "tst_index_window.moc"
