#pragma once
// The "Server Index" window: every file of the media server's collection in a table that can be
// sorted and filtered, with the index's loading state. It only shows and asks: previewing and
// saving are the main window's (IndexBrowser connects them).

#include "collection/server_index.h"
#include "save_all/save_all.h"

#include <QHash>
#include <QItemSelection>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTableView;

namespace ui {

class IndexWindow : public QWidget {
    Q_OBJECT
public:
    // A window of its own, not modal; deleted with owner.
    explicit IndexWindow(QWidget* owner);

    // Adds each file's row, or brings it up to date: a page of the index at once, in time
    // linear in the files.
    void showFiles(const std::vector<collection::CollectedFile>& files);

    // The captures the index left out for their names, told under the count; 0: none.
    void setLeftOut(int captures);

    enum class Status { Ready, Loading, Failed };
    void setStatus(Status status, const QString& failure = QString());
    // While loading: what the loading waits for ("Server busy, waiting 5 s..."), under the
    // count; empty while it waits for nothing.
    void setWaiting(const QString& waiting);

    // The rows shown after the filter, and the selected ones, in the table's order.
    QList<FileToSave> listedFiles() const;
    QList<FileToSave> selectedFiles() const;

    // Where the window learns a file's versions (collection::Collection::versions()), each with
    // the address of its first capture.
    struct VersionRow {
        collection::Version version;
        QString address;
    };
    using VersionsOf = std::function<std::vector<VersionRow>(const QString& path)>;
    void setVersionsOf(VersionsOf versionsOf);
    // Every version of the selected files: the chosen one at the file's path, the others at
    // collection::versionPath()'s.
    QList<FileToSave> selectedVersions() const;

signals:
    void previewRequested(const QString& address);
    void askAgainRequested();
    void cancelRequested();
    void saveRequested(const QList<ui::FileToSave>& files);
    // A right click (or the Menu key, Shift+F10) on a row, which is then the previewed one.
    void menuRequested(const QPoint& globalPosition);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setUpKeys();
    void setUpAccessibility();
    void onSelectionChanged(const QItemSelection& added);
    void setRow(const collection::CollectedFile& file);
    void updateCount();
    FileToSave fileAt(int proxyRow) const;
    // Escape: clears the filter, or closes the window when there is none.
    void escape();
    void previewCurrentRow();
    void showMenuAt(const QModelIndex& index);
    void updateButtons();
    // The versions of the one selected file below the files; none for no or several files.
    void showVersionsOf(const QString& path);

    QLineEdit* filter_ = nullptr;
    QTableView* table_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    QSortFilterProxyModel* shown_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* leftOut_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QLabel* failure_ = nullptr;
    QPushButton* askAgain_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* saveSelected_ = nullptr;
    QPushButton* saveListed_ = nullptr;
    QLabel* versionsTitle_ = nullptr;
    QTableView* versionsTable_ = nullptr;
    QStandardItemModel* versions_ = nullptr;
    QPushButton* saveVersions_ = nullptr;
    VersionsOf versionsOf_;
    QHash<QString, int> rows_; // model row by path
    Status status_ = Status::Ready;
    QString waiting_;
};

} // namespace ui
