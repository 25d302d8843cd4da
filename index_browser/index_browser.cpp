/*
 * Keeps one collection of a media root's files for as long as the main window lives, and shows it
 * in a window made on demand. Offline the collection comes from the saved copy's listing, and a
 * thread then reads those files for problems; for an archive root a loader adds the index page by
 * page, started at the first opening. Movies the players load are merged in either way. Each
 * source hands the paths it changed to show(), which does nothing while there is no window,
 * because open() gives a new window the whole collection.
 */
#include "index_browser/index_browser.h"

#include "collection/saved_copy.h"
#include "collection/saved_path.h"
#include "collection/seen_movies.h"
#include "index_browser/index_loader.h"
#include "index_browser/index_window.h"
#include "save_all/save_all.h"
#include "swf/swf.h"
#include "ui_base/failure_words.h"

#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace ui {

namespace {

// The smallest the index window is made to fit beside the main window.
constexpr QSize kSmallestBeside(480, 300);

// Beside the main window, not over its preview: to its right, else to its left, else below
// it, made smaller to fit when need be; where none has room, it stays where it is.
void placeBesideMainWindow(QWidget* window, const QWidget* mainWindow) {
    const QScreen* screen = mainWindow->screen();
    if (!screen) {
        return;
    }
    const QRect room = screen->availableGeometry();
    const QRect main = mainWindow->frameGeometry();
    // In order of preference. QRect's corners are inclusive, hence the +1 and -1: a main window at
    // left 100 and 800 wide has right() 899, so the side to its right begins at 900. A side with
    // no room comes out with a width or height of zero or less and fails the size test below.
    const QRect sides[] = {
        QRect(QPoint(main.right() + 1, main.top()), QPoint(room.right(), room.bottom())),
        QRect(QPoint(room.left(), main.top()), QPoint(main.left() - 1, room.bottom())),
        QRect(QPoint(main.left(), main.bottom() + 1), QPoint(room.right(), room.bottom())),
    };
    for (const QRect& side : sides) {
        if (side.width() < kSmallestBeside.width() || side.height() < kSmallestBeside.height()) {
            continue;
        }
        const QSize size = window->size().boundedTo(side.size());
        // On the left, against the main window.
        const int x = side.right() < main.left() ? side.right() - size.width() + 1 : side.left();
        // With a left side ending at 699 and a window 500 wide, x is 699 - 500 + 1 = 200, so the
        // window's last column is 699.
        window->setGeometry(QRect(QPoint(x, side.top()), size));
        return;
    }
}

} // namespace

IndexBrowser::IndexBrowser(QWidget* mainWindow, Settings settings,
                           std::function<void(const QString&)> preview,
                           std::function<void(const QList<FileToSave>&)> save,
                           std::function<void(const QPoint&)> menu)
    : QObject(mainWindow), mainWindow_(mainWindow), settings_(std::move(settings)),
      preview_(std::move(preview)), save_(std::move(save)), menu_(std::move(menu)),
      collection_(settings_.mediaRoot, collection::indexRootOf(settings_.mediaRoot)) {
    // Offline wins over an archive root: no loader is made then, and open() asks for nothing.
    if (settings_.offline) {
        collection_.addSaved(collection::listedFiles(settings_.savedCopyFolder));
        checkSavedCopy();
    } else if (collection_.indexRoot()) {
        IndexLoader::Options options;
        options.indexUrl = settings_.indexUrl;
        loader_ = new IndexLoader(collection_, options, this);
        connect(loader_, &IndexLoader::filesChanged, this, &IndexBrowser::show);
        connect(loader_, &IndexLoader::finished, this, &IndexBrowser::loaderFinished);
        // What a waiting loading waits for, counted down.
        waitWatch_ = new QTimer(this);
        waitWatch_->setInterval(250);
        connect(waitWatch_, &QTimer::timeout, this, [this] {
            // The timer stops itself at the first tick after loading ends. That tick still reaches
            // setWaiting(), and as no transfer is left by then, it clears the text.
            if (loader_->state() != IndexLoader::State::Loading) {
                waitWatch_->stop();
            }
            if (window_) {
                window_->setWaiting(loader_->waiting().value_or(QString()));
            }
        });
    }
    // The players remember what they loaded before this window's time too.
    for (const collection::SeenMovie& movie : collection::SeenMovies::instance().movies()) {
        // There is no window yet, so this only fills the collection.
        seen(movie);
    }
    connect(&collection::SeenMovies::instance(), &collection::SeenMovies::seen, this,
            &IndexBrowser::seen);
    mainWindow_->installEventFilter(this);
}

IndexBrowser::~IndexBrowser() {
    // The flag is looked at between files, so the join waits for one read at most. The join has to
    // come before the members go: the thread uses this object, and destroying a std::thread that
    // is still joinable ends the program.
    stopCopyCheck_ = true;
    if (copyCheck_.joinable()) {
        copyCheck_.join();
    }
}

void IndexBrowser::checkSavedCopy() {
    // Where the copy keeps each saved file, and the path the collection knows it by.
    QStringList files;
    // Filled in step with files: the same index means the same file in both.
    QStringList keys;
    for (const collection::CollectedFile& file : collection_.files()) {
        if (file.saved) {
            files.append(collection_.savedAt(file.path));
            keys.append(file.path);
        }
    }
    // The lists and the folder are captured by value, so the thread never touches collection_,
    // which the event loop goes on changing.
    copyCheck_ = std::thread([this, folder = settings_.savedCopyFolder, files, keys] {
        const collection::SavedCopy copy(folder, swf::Limits{}.maxMovieBytes);
        for (qsizetype i = 0; i < files.size() && !stopCopyCheck_; ++i) {
            QString problem;
            switch (copy.read(files[i]).outcome) {
            case collection::SavedFile::Outcome::Found:
                continue;
            case collection::SavedFile::Outcome::Damaged:
                problem =
                    failureWords(player::LoadFailure(player::LoadFailure::Cause::DamagedCopy));
                break;
            case collection::SavedFile::Outcome::NotInCopy:
                problem =
                    failureWords(player::LoadFailure(player::LoadFailure::Cause::NotInSavedCopy));
                break;
            case collection::SavedFile::Outcome::TooLarge:
                problem = failureWords(player::LoadFailure(player::LoadFailure::Cause::TooLarge));
                break;
            }
            // The destructor waits for this thread, so this browser is there when it runs.
            QMetaObject::invokeMethod(this, [this, path = keys[i], problem] {
                // Called from another thread, this is queued to the browser's own, where alone the
                // collection and the window are changed.
                show(collection_.setSavedProblem(path, problem));
            });
        }
    });
}

IndexWindow* IndexBrowser::window() const {
    return window_;
}

void IndexBrowser::seen(const collection::SeenMovie& movie) {
    show(collection_.addSeen(movie.address, movie.askedBy.toString()));
}

void IndexBrowser::show(const QStringList& changedPaths) {
    if (!window_) {
        return;
    }
    std::vector<collection::CollectedFile> files;
    files.reserve(std::size_t(changedPaths.size()));
    for (const QString& path : changedPaths) {
        // Each path must be one the collection holds, as the result is dereferenced untested;
        // callers pass on what a collection call has just returned.
        files.push_back(*collection_.file(path));
    }
    window_->showFiles(files);
    window_->setLeftOut(collection_.leftOut());
}

void IndexBrowser::startLoading() {
    // Set before start(), which can fail at once and emit finished() from inside the call: the
    // other order would cover the failure with Loading.
    window_->setStatus(IndexWindow::Status::Loading);
    loader_->start();
    waitWatch_->start();
}

void IndexBrowser::open() {
    // A QPointer turns null when its window is destroyed, and the next opening then builds a new
    // one.
    if (window_) {
        window_->show();
        window_->raise();
        window_->activateWindow();
        return;
    }
    window_ = new IndexWindow(mainWindow_);
    window_->showFiles(collection_.files());
    window_->setVersionsOf([this, root = collection_.indexRoot()](const QString& path) {
        std::vector<IndexWindow::VersionRow> rows;
        for (const collection::Version& version : collection_.versions(path)) {
            // A saved copy's version plays from the copy, an index's from its capture.
            if (!version.savedPath.isEmpty()) {
                rows.push_back({version, collection::savedFileAddress(settings_.mediaRoot,
                                                                      version.savedPath)});
            } else if (root) {
                rows.push_back({version, collection::versionAddress(*root, path, version)});
            }
        }
        // A version with neither a saved path nor an archive root to build an address from is left
        // out.
        return rows;
    });
    connect(window_, &IndexWindow::previewRequested, this,
            [this](const QString& address) { preview_(address); });
    connect(window_, &IndexWindow::saveRequested, this,
            [this](const QList<FileToSave>& files) { save_(files); });
    connect(window_, &IndexWindow::menuRequested, this,
            [this](const QPoint& globalPosition) { menu_(globalPosition); });
    if (loader_) {
        connect(window_, &IndexWindow::cancelRequested, loader_, &IndexLoader::cancel);
        connect(window_, &IndexWindow::askAgainRequested, this, [this] { startLoading(); });
        // The loader is Idle only until its first start, so a window opened again later does not
        // ask the index anew but is told how the loading ended.
        if (loader_->state() == IndexLoader::State::Idle) {
            startLoading();
        } else {
            loaderFinished();
        }
    }
    placeBesideMainWindow(window_, mainWindow_);
    window_->show();
}

void IndexBrowser::loaderFinished() {
    if (!window_ || loader_->state() == IndexLoader::State::Loading) {
        return;
    }
    window_->setLeftOut(collection_.leftOut());
    // A cancelled loading ends as Failed too, with its own text; nothing here takes back the files
    // read until then.
    if (loader_->state() == IndexLoader::State::Failed) {
        window_->setStatus(IndexWindow::Status::Failed, loader_->failure());
    } else {
        window_->setStatus(IndexWindow::Status::Ready);
    }
}

bool IndexBrowser::eventFilter(QObject* watched, QEvent* event) {
    // Closed with the main window.
    if (watched == mainWindow_ && event->type() == QEvent::Close && window_) {
        window_->close();
    }
    // The base class returns false, so the main window still handles its close event itself.
    return QObject::eventFilter(watched, event);
}

} // namespace ui
