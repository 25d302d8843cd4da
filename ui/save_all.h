#pragma once
// Save All: every file of the list, or of one of its sections, saved into the save folder
// (ui/save_folder.h) at the server's paths. Reached from the list's context menu and
// Ctrl+Shift+S, once the list is built.

#include "filelist/filelist.h"
#include "ui/save_folder.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QListWidget;
class QPoint;
class QWidget;

namespace ui {

// A file to save at a path of its own under the folder (an archive's exact capture has an
// address that the media root does not start).
struct FileToSave {
    QString address;
    QString path;
};

// Save All's batch for these files: asks (counting them), saves them with progress into folder
// at their paths, and tells the outcome with its details.
void saveFiles(QWidget* window, const QString& mediaRoot, const SaveFolder& folder,
               const QList<FileToSave>& files);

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

    // One more item of the list's menu after the Save All ones, enabled like them.
    void addMenuAction(const QString& text, std::function<void()> triggered);

private:
    void showMenu(const QPoint& position);
    // The category code of the section that row belongs to; QChar() for none.
    QChar sectionOf(int row) const;

    QWidget* window_;
    QListWidget* list_;
    Resolver resolve_;
    QString mediaRoot_;
    SaveFolder folder_;
    bool listBuilt_ = false;
    std::vector<std::pair<QString, std::function<void()>>> menuActions_;
    // A Save All runs; the resolution of newspapers lets events in before its dialog shows.
    bool saving_ = false;
};

} // namespace ui
