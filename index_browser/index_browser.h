#pragma once
// The server index of the main window: the collection of its media root (an archive root's
// index and the movies the players were seen to load), kept from the start of the run, and the
// "Server Index" window that shows it, opened from the list's menu and Ctrl+I.

#include "collection/server_index.h"
#include "save_all/save_all.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QTimer;
class QWidget;

namespace collection {
struct SeenMovie;
}

namespace ui {

class IndexLoader;
class IndexWindow;

class IndexBrowser : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QString mediaRoot;
        QString indexUrl; // empty: the archive's common place
        // Offline no index is asked for: the saved copy in savedCopyFolder lists its files.
        bool offline = false;
        QString savedCopyFolder;
    };
    // preview shows an address in the main window as a list entry's would be; save runs Save
    // All's batch for the chosen rows; menu shows the main window's menu for a row at a place
    // on the screen (the row is previewed by then).
    IndexBrowser(QWidget* mainWindow, Settings settings,
                 std::function<void(const QString&)> preview,
                 std::function<void(const QList<FileToSave>&)> save,
                 std::function<void(const QPoint&)> menu);
    ~IndexBrowser() override;

    // Opens the window, or raises it when open. The index is asked for at the first opening.
    void open();
    IndexWindow* window() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show(const QStringList& changedPaths);
    void seen(const collection::SeenMovie& movie);
    void loaderFinished();

    QWidget* mainWindow_;
    Settings settings_;
    std::function<void(const QString&)> preview_;
    std::function<void(const QList<FileToSave>&)> save_;
    std::function<void(const QPoint&)> menu_;
    collection::Collection collection_;
    IndexLoader* loader_ = nullptr; // for an archive root only
    QTimer* waitWatch_ = nullptr;   // while it loads: what it waits for, for the window
    // Offline: reads the saved copy's files once, off the event loop, for their problems.
    void checkSavedCopy();
    std::thread copyCheck_;
    std::atomic<bool> stopCopyCheck_{false};
    void startLoading();
    QPointer<IndexWindow> window_;
};

} // namespace ui
