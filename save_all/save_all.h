#pragma once
// Save All: every file of the list, or of one of its sections, saved into the save folder
// (ui_base/save_folder.h) at the server's paths. Reached from the list's context menu (the window
// builds it with menuCommands()) and Ctrl+Shift+S, once the list is built.

#include "filelist/filelist.h"
#include "ui_base/command_menu.h"
#include "ui_base/save_folder.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace download {
class BatchSave;
}

class QListWidget;
class QPoint;
class QWidget;

namespace ui {

// A file to save at a path of its own under the folder (an archive's exact capture has an
// address that the media root does not start).
struct FileToSave {
    QString address;
    QString path;
    QString digest = {}; // the archive's SHA-1 of the capture, base 32; empty for none
};

// Where Save All Files fetches a movie the players were seen to load (address as the movie
// sees it) so that the copy answers it: an address under mediaRoot, for a web archive's root
// the archive's capture of it at the root's moment. Its query is left off: the copy answers by
// path alone. Nothing for a movie outside mediaRoot (or the archive root's original root) or
// at no path the folder may hold.
std::optional<QString> seenFileAddress(const QString& mediaRoot, const QUrl& address);

// Save All Files' addresses: these, then the seen movies' (seenFileAddress) whose path under
// the folder none before has, each once.
QStringList withSeenFiles(const QString& mediaRoot, const QStringList& addresses,
                          const QList<QUrl>& seen);

// An entry's label as the list shows it: without its run of spaces and category code.
QString labelOf(const QString& item);
// "1 file" or "N files".
QString fileCount(int count);

// The summary's headline; checksumError: why SHA256SUMS could not be written, or empty;
// shutOut: the batch's download::BatchSave::shutOut(), or empty.
QString saveAllSummary(bool cancelled, int saved, int unchanged, int notSaved,
                       const QString& checksumError, const QString& shutOut = {});

class SaveAll : public QObject {
    Q_OBJECT
public:
    // resolve gives an entry's file as a selection of it would.
    using Resolver = std::function<filelist::Resolution(const QString& item)>;

    SaveAll(QWidget* window, QListWidget* list, Resolver resolve, QString mediaRoot,
            SaveFolder folder);

    // Until the list is built the menu's items are disabled and the shortcut does nothing.
    void setListBuilt(bool built) { listBuilt_ = built; }

    // Asks, saves with progress and tells the outcome. code: the section's category code, or
    // QChar() for every file of the list.
    void saveEntries(QChar code);

    // Save All's batch for these files: asks (counting those whose paths can be saved), saves
    // them with progress at their paths, and tells the outcome with its details.
    void saveFiles(const QList<FileToSave>& files);

    // The list's menu items for a click on row (-1: on no row): Save All Files... and the
    // section's Save All, enabled once the list is built.
    QList<MenuCommand> menuCommands(int row);

    // For the window's close: true when nothing is being saved. While a batch runs, asks
    // whether to cancel it and quit; answered Yes, the batch is cancelled and the program
    // quits once it has ended.
    bool confirmQuit();

signals:
    // A batch ended because the program was told to end (SIGTERM, SIGINT, or the window's
    // close answered Yes); the program should quit with this exit code.
    void quitRequested(int exitCode);

private:
    // An entry that names no file to fetch: its label and the reason.
    using Unresolved = QPair<QString, QString>;

    // Asks whether to save count files and makes sure the folder can take them.
    bool confirmAndPrepare(int count);
    // Saves with progress behind a window-modal dialog and tells the outcome (or quits, when
    // the program was told to end meanwhile).
    void runBatch(const QStringList& addresses, const QHash<QString, QString>& paths,
                  const QHash<QString, QString>& digests, const QList<Unresolved>& unresolved);
    // The category code of the section that row belongs to; QChar() for none.
    QChar sectionOf(int row) const;

    QWidget* window_;
    QListWidget* list_;
    Resolver resolve_;
    QString mediaRoot_;
    SaveFolder folder_;
    bool listBuilt_ = false;
    // A Save All runs; the resolution of newspapers lets events in before its dialog shows.
    bool saving_ = false;
    download::BatchSave* batch_ = nullptr; // while one runs
    bool quitAfterBatch_ = false;
};

} // namespace ui
