#pragma once
// Save All: every file of the list, or of one of its sections, saved into the program's folder
// at the server's paths. Reached from the list's context menu and Ctrl+Shift+S, once the list
// is built.

#include "filelist/filelist.h"

#include <QObject>
#include <QString>

#include <functional>

namespace download {
class BatchSave;
}

class QListWidget;
class QPoint;
class QWidget;

namespace ui {

// The question before a batch of count files.
QString saveAllQuestion(int count);
// The summary's headline; checksumError: why SHA256SUMS could not be written, or empty.
QString saveAllSummary(bool cancelled, int saved, int unchanged, int notSaved,
                       const QString& checksumError);

class SaveAll : public QObject {
    Q_OBJECT
public:
    // resolve gives an entry's file as a selection of it would.
    using Resolver = std::function<filelist::Resolution(const QString& item)>;

    SaveAll(QWidget* window, QListWidget* list, Resolver resolve, QString mediaRoot,
            QString folder);

    // Until the list is built the menu's items are disabled and the shortcut does nothing.
    void setListBuilt(bool built) { listBuilt_ = built; }

    // Asks, saves with progress and tells the outcome. code: the section's category code, or
    // QChar() for every file of the list.
    void saveEntries(QChar code);

    // For the window's close: true when nothing is being saved. While a batch runs, asks
    // whether to cancel it and quit; answered Yes, the batch is cancelled and the program
    // quits once it has ended.
    bool confirmQuit();

signals:
    // A batch ended because the program was told to end (SIGTERM, SIGINT, or the window's
    // close answered Yes); the program should quit with this exit code.
    void quitRequested(int exitCode);

private:
    void showMenu(const QPoint& position);
    // The category code of the section that row belongs to; QChar() for none.
    QChar sectionOf(int row) const;

    QWidget* window_;
    QListWidget* list_;
    Resolver resolve_;
    QString mediaRoot_;
    QString folder_;
    bool listBuilt_ = false;
    // A Save All runs; the resolution of newspapers lets events in before its dialog shows.
    bool saving_ = false;
    download::BatchSave* batch_ = nullptr; // while one runs
    bool quitAfterBatch_ = false;
};

} // namespace ui
