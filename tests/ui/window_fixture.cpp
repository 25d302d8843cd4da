/*
 * Runs the program's main window against a demo server inside the test process, and gives tests
 * the means to wait for it, click in it and answer its dialogs. A test calls start(), waits with
 * the waitFor methods, acts on the window, and ends with stop() or the destructor. The gate's
 * policy and its paused hosts are shared by the whole process, so start() sets the policy and
 * stop() clears both. The dialog and menu helpers poll from timers, because a modal dialog or menu
 * holds up the calling code while its own event loop still delivers timer ticks.
 */
#include "window_fixture.h"

#include "collection/archive_root.h"
#include "collection/seen_movies.h"
#include "demo/catalogue.h"
#include "filelist/filelist.h"
#include "filelist/game_client.h"
#include "filelist/items.h"
#include "filelist/tables.h"
#include "known_file_list.h"
#include "net/host_gate.h"

#include <httplib.h>

#include <QAction>
#include <QMenu>
#include <QTest>

#include <algorithm>

namespace uitest {

QString roomItem(const QString& label) {
    return filelist::fileItem(label, filelist::kRoomCode);
}

QString newspaperItem(const QString& label) {
    return filelist::fileItem(label, filelist::kNewspaperCode);
}

QStringList expectedFileList() {
    // The sections' entries with the demo client's issues, as the pinned list has them.
    QStringList items;
    for (const filelist::Section& section : filelist::sections()) {
        items.append(filelist::headerItem(section.header));
        if (section.code == filelist::kNewspaperCode) {
            const int newest = demo::newsCrumbs().newestIssue;
            // Seven issues, newest first, beginning one past the crumbs' number: for 100 the loop
            // gives 101 down to 95. They come before the section's fixed labels.
            for (int issue = newest + 1; issue > newest + 1 - 7; --issue) {
                items.append(
                    filelist::fileItem(QStringLiteral("Issue: %1").arg(issue), section.code));
            }
        }
        for (const char* label : section.labels) {
            items.append(filelist::fileItem(QString::fromLatin1(label), section.code));
        }
    }
    // A wrong expectation ends the whole run here, before a test could compare the window's list
    // with it.
    if (testfiles::fileListSha256(items) != testfiles::kKnownFileListSha256) {
        qFatal("the demo client's list is not the pinned known-good one");
    }
    return items;
}

WindowFixture::~WindowFixture() {
    stop();
}

demo::DemoServer::Options WindowFixture::quickServer() {
    demo::DemoServer::Options options;
    options.loadingMs = 300;
    return options;
}

void WindowFixture::start(const demo::DemoServer::Options& options) {
    start(options, folder_.path());
}

// Can be called again without stop(), since it begins with one. The policy has to come after that
// stop(), which resets it, and a test that wants its own policy sets it after start() returns.
void WindowFixture::start(const demo::DemoServer::Options& options, const QString& saveFolder,
                          bool saveFolderIsProgramFolder) {
    stop();
    // A busy answer pauses its host; a short pause keeps the suites quick.
    net::GatePolicy gate;
    gate.busyPause = std::chrono::milliseconds(200);
    gate.refusedPause = std::chrono::milliseconds(200);
    gate.shortestWindow = std::chrono::milliseconds(200);
    net::setGatePolicy(gate);
    server_ = std::make_unique<demo::DemoServer>(options);
    if (!server_->start(0)) {
        qFatal("the demo server did not start");
    }
    ui::Form1::Settings given = settings(saveFolder);
    given.saveFolderIsProgramFolder = saveFolderIsProgramFolder;
    startWindow(given);
}

// Needs a server already made by start(), because both roots are read from it.
ui::Form1::Settings WindowFixture::settings(const QString& saveFolder) const {
    ui::Form1::Settings settings;
    settings.mediaRoot = server_->mediaRoot();
    settings.playRoot = server_->playRoot();
    settings.saveFolder = saveFolder;
    settings.indexUrl = indexUrl;
    // As the program runs: the save folder answers when the server cannot.
    settings.savedCopyFolder = saveFolder;
    settings.clientRetryFirstMs = 100;
    settings.clientRetryMaxMs = 400;
    return settings;
}

void WindowFixture::startWindow(const ui::Form1::Settings& settings) {
    // Destroys the old window first; the assignment alone would build the new one while the old
    // one still existed.
    window_.reset();
    window_ = std::make_unique<ui::Form1>(settings);
    window_->show();
}

// Keeps the server object, so its roots can still be read by settings() and waitForClientParts()
// while nothing answers.
void WindowFixture::stopServer() {
    server_->stop();
}

// The window goes first, while its server still runs. Works before any start() and when repeated,
// as the server may be null.
void WindowFixture::stop() {
    window_.reset();
    if (server_) {
        server_->stop();
    }
    server_.reset();
    net::setGatePolicy({});
    net::HostGate::instance().reset();
}

bool WindowFixture::waitForList() const {
    return QTest::qWaitFor([this] { return list()->count() == 107; }, kLongWaitMs);
}

bool WindowFixture::waitForClientParts() const {
    // As the client sees them: an archive's captures by their original addresses.
    const std::optional<collection::ArchiveRoot> archive =
        collection::archiveRootOf(server_->mediaRoot());
    const QString root = archive ? archive->original.toString() : server_->root();
    const auto allSeen = [&] {
        const QList<collection::SeenMovie>& seen = collection::SeenMovies::instance().movies();
        const QStringList parts = demo::partsLoadedBy(QLatin1String(demo::kClientPath));
        // Seen movies are fetched anew at each poll, and every part must match one by its exact
        // address. An empty list of parts would count as all seen.
        return std::all_of(parts.begin(), parts.end(), [&](const QString& part) {
            return std::any_of(seen.begin(), seen.end(), [&](const collection::SeenMovie& movie) {
                return movie.address == QUrl(root + part);
            });
        });
    };
    return QTest::qWaitFor(allSeen, kLongWaitMs);
}

// Returns the first row whose whole text matches, or -1 if there is none.
int WindowFixture::rowOf(const QString& itemText) const {
    for (int row = 0; row < list()->count(); ++row) {
        if (list()->item(row)->text() == itemText) {
            return row;
        }
    }
    return -1;
}

void WindowFixture::clickRow(int row) const {
    QListWidgetItem* item = list()->item(row);
    // Scrolling comes first because the item's rectangle is in viewport coordinates: the centre of
    // a row out of view would lie outside the viewport and the click would miss it.
    list()->scrollToItem(item);
    const QPoint centre = list()->visualItemRect(item).center();
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, centre);
}

bool WindowFixture::previewFully(const QString& itemText) const {
    const int row = rowOf(itemText);
    if (row < 0) {
        return false;
    }
    clickRow(row);
    // The old movie's "Fully Loaded!" may still show until the next progress tick.
    const bool loaded = QTest::qWaitFor(
        [this] {
            return preview()->percentLoaded() == 100 &&
                   txtLoad()->text() == QLatin1String("Fully Loaded! Please Select Another File!");
        },
        kLongWaitMs);
    if (!loaded) {
        // The current row beside the wanted one tells a click that missed from a movie that did
        // not finish loading.
        qWarning() << "not fully loaded:" << txtURL()->text() << txtLoad()->text()
                   << preview()->percentLoaded() << list()->currentRow() << row;
    }
    return loaded;
}

// The handler runs about every 20 ms for as long as a modal widget is active, so it sees the same
// dialog many times and must allow for that.
ModalWatcher::ModalWatcher(std::function<void(QWidget*)> handler) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [handler = std::move(handler)] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            handler(modal);
        }
    });
    timer_.start();
}

ModalWatcher::~ModalWatcher() = default;

// Answers boxes in the order they appear, one from the list for each, then Ok once the list is
// used up. Each box is recorded in seen before its button is pressed.
BoxAnswerer::BoxAnswerer(QList<QMessageBox::StandardButton> answers)
    : answers_(std::move(answers)), watcher_([this](QWidget* modal) {
          auto* box = qobject_cast<QMessageBox*>(modal);
          if (!box || !box->isVisible()) {
              return;
          }
          const QMessageBox::StandardButton defaultButton =
              box->defaultButton() ? box->standardButton(box->defaultButton())
                                   : QMessageBox::NoButton;
          seen.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                       defaultButton, box->detailedText()});
          const QMessageBox::StandardButton answer =
              answers_.isEmpty() ? QMessageBox::Ok : answers_.takeFirst();
          QAbstractButton* press = box->button(answer);
          // A box without the wanted button gets its first one pressed, so that the test goes on
          // instead of hanging in the box.
          if (!press) {
              press = box->buttons().value(0);
          }
          press->click();
      }) {}

// Here open must block until the menu closes, as a menu's exec() does: the timer ticks only inside
// that loop, and with an open that returns at once the result would be empty.
QList<MenuEntry> popupMenuEntries(const std::function<void()>& open, const QString& chosen) {
    QList<MenuEntry> seen;
    bool served = false;
    QTimer watcher;
    watcher.setInterval(20);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || served) {
            return;
        }
        // Set before the action is triggered, since an action that opens a dialog runs another
        // event loop in which this timer ticks again.
        served = true;
        QAction* pick = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) {
                continue;
            }
            seen.append({action->text(), action->shortcut().toString(), action->isEnabled()});
            if (action->text() == chosen) {
                pick = action;
            }
        }
        if (pick) {
            pick->trigger();
        }
        menu->close();
    });
    watcher.start();
    open();
    return seen;
}

// Gives an empty array when there is no answer or a status other than 200, so callers cannot tell
// these from an empty body. The explicit size keeps zero bytes within binary content.
QByteArray fetchBytes(int port, const QString& path) {
    httplib::Client client("127.0.0.1", port);
    const auto response = client.Get(path.toStdString());
    if (!response || response->status != 200) {
        return {};
    }
    return QByteArray(response->body.data(), qsizetype(response->body.size()));
}

} // namespace uitest
