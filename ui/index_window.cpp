/*
 * Shows the collected files in a table that can be filtered and sorted, and turns the user's
 * choices into signals for previewing, saving and asking again. showFiles() adds or updates rows
 * in a source model; a proxy on top of it filters and sorts, and the table shows the proxy. Row
 * numbers therefore come in two kinds: setRow() uses those of the source, while fileAt() and the
 * selection use those of the proxy. The window neither loads nor saves; its owner feeds it files
 * and status, and listens to its signals.
 */
#include "ui/index_window.h"

#include "ui/config.h"
#include "ui/index_loader.h"
#include "ui/index_texts.h"
#include "ui/texts.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

namespace ui {

namespace {

// The order is that of the header labels and of the items in a row; kColumns comes last so that it
// equals the number of columns.
enum Column { kFile, kCaptured, kCaptures, kSource, kSha1, kColumns };
// Both roles are kept on the item of the file column, where fileAt() and the preview look for
// them.
constexpr int kAddressRole = Qt::UserRole + 1;
constexpr int kDigestRole = Qt::UserRole + 2;

// The sources add up: a file that is both indexed and saved lists those two, joined by a comma.
QString sourceText(const filelist::CollectedFile& file) {
    QStringList sources;
    if (file.indexed) {
        sources.append(text(kTextSourceIndex));
    }
    if (file.seen) {
        sources.append(text(kTextSourceSeen));
    }
    if (file.saved) {
        sources.append(text(kTextSourceSaved));
    }
    return sources.join(QStringLiteral(", "));
}

// A timestamp that gives no moment leaves the cell empty.
QString capturedText(const QString& timestamp) {
    const std::optional<QDateTime> moment = filelist::timestampMoment(timestamp);
    return moment ? moment->toString(QLatin1String(kCapturedFormat)) : QString();
}

} // namespace

// The Qt::Window flag makes it a window of its own although it has a parent, which still deletes
// it.
IndexWindow::IndexWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName(QStringLiteral("IndexWindow"));
    setWindowTitle(text(kTextIndexTitle));
    setWindowIcon(QIcon(text(kIconPath)));
    resize(760, 520);

    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("txtFilter"));
    filter_->setPlaceholderText(text(kTextFilterPlaceholder));
    filter_->setClearButtonEnabled(true);

    model_ = new QStandardItemModel(0, kColumns, this);
    model_->setHorizontalHeaderLabels({text(kTextColumnFile), text(kTextColumnCaptured),
                                       text(kTextColumnCaptures), text(kTextColumnSource),
                                       text(kTextColumnSha1)});
    shown_ = new QSortFilterProxyModel(this);
    shown_->setSourceModel(model_);
    // Typing in the filter matches file paths only, not dates, sources or digests.
    shown_->setFilterKeyColumn(kFile);
    shown_->setFilterCaseSensitivity(Qt::CaseInsensitive);
    shown_->setSortCaseSensitivity(Qt::CaseInsensitive);

    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("tblIndex"));
    table_->setModel(shown_);
    table_->setSortingEnabled(true);
    table_->sortByColumn(kFile, Qt::AscendingOrder);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->horizontalHeader()->setSectionResizeMode(kFile, QHeaderView::Stretch);
    for (const int column : {kCaptured, kCaptures, kSource, kSha1}) {
        table_->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }

    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("lblCount"));
    busy_ = new QProgressBar(this);
    busy_->setObjectName(QStringLiteral("barBusy"));
    busy_->setRange(0, 0); // no end known: a busy bar
    busy_->setTextVisible(false);
    busy_->hide();
    leftOut_ = new QLabel(this);
    leftOut_->setObjectName(QStringLiteral("lblLeftOut"));
    leftOut_->hide();
    failure_ = new QLabel(this);
    failure_->setObjectName(QStringLiteral("lblFailure"));
    failure_->setWordWrap(true);
    failure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    failure_->hide();
    askAgain_ = new QPushButton(text(kTextAskAgain), this);
    askAgain_->setObjectName(QStringLiteral("cmdAskAgain"));
    askAgain_->hide();
    auto* saveSelected = new QPushButton(text(kTextSaveSelected), this);
    saveSelected->setObjectName(QStringLiteral("cmdSaveSelected"));
    auto* saveListed = new QPushButton(text(kTextSaveListed), this);
    saveListed->setObjectName(QStringLiteral("cmdSaveListed"));

    auto* failureLine = new QHBoxLayout;
    failureLine->addWidget(failure_, 1);
    failureLine->addWidget(askAgain_);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(count_);
    bottom->addWidget(busy_, 1);
    bottom->addStretch();
    bottom->addWidget(saveSelected);
    bottom->addWidget(saveListed);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(filter_);
    layout->addWidget(table_, 1);
    layout->addLayout(failureLine);
    layout->addLayout(bottom);
    layout->addWidget(leftOut_);

    // The parameter hides the text() function inside this lambda. The typed string is matched
    // literally, so a dot or an asterisk in it stands for itself. The count follows at once, as
    // the filter changes how many rows are shown.
    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
        shown_->setFilterFixedString(text);
        updateCount();
    });
    // Must come after setModel(), which gives the table a new selection model; a connection made
    // earlier would stay with the old one.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &IndexWindow::onSelectionChanged);
    connect(askAgain_, &QPushButton::clicked, this, &IndexWindow::askAgainRequested);
    connect(saveSelected, &QPushButton::clicked, this,
            [this] { emit saveRequested(selectedFiles()); });
    connect(saveListed, &QPushButton::clicked, this, [this] { emit saveRequested(listedFiles()); });
    updateCount();
}

void IndexWindow::showFiles(const std::vector<filelist::CollectedFile>& files) {
    // Rows placed in order one by one would cost the sorted table a move of every row after
    // each: added unsorted, then sorted once.
    const bool many = files.size() > 1;
    if (many) {
        shown_->setDynamicSortFilter(false);
    }
    for (const filelist::CollectedFile& file : files) {
        setRow(file);
    }
    if (many) {
        shown_->setDynamicSortFilter(true);
        // Sorts by the column and direction the header shows at this moment, so new files do not
        // undo an order the user has chosen.
        shown_->sort(table_->horizontalHeader()->sortIndicatorSection(),
                     table_->horizontalHeader()->sortIndicatorOrder());
    }
    updateCount();
}

void IndexWindow::setRow(const filelist::CollectedFile& file) {
    // Maps a path to its row in the source model. Rows are appended there and only the proxy
    // reorders them, so a stored number stays good, and a path that comes again updates its row
    // instead of adding another.
    int row = rows_.value(file.path, -1);
    if (row < 0) {
        row = model_->rowCount();
        rows_.insert(file.path, row);
        QList<QStandardItem*> items;
        for (int column = 0; column < kColumns; ++column) {
            items.append(new QStandardItem);
        }
        model_->appendRow(items);
    }
    model_->item(row, kFile)->setText(file.path);
    model_->item(row, kFile)->setData(file.address, kAddressRole);
    // The whole digest is kept here for saving, as the SHA-1 column holds only its first
    // characters.
    model_->item(row, kFile)->setData(file.digest, kDigestRole);
    model_->item(row, kCaptured)->setText(capturedText(file.capture));
    // A number, so that the column sorts by count.
    model_->item(row, kCaptures)->setData(file.captures, Qt::DisplayRole);
    model_->item(row, kSource)->setText(sourceText(file));
    model_->item(row, kSha1)->setText(file.digest.left(kShownDigest));
}

void IndexWindow::setLeftOut(int captures) {
    leftOut_->setText(leftOutText(captures));
    leftOut_->setVisible(captures > 0);
}

// The cause is used only with Failed; any other status clears the old text and hides the button
// for asking again. The status is stored first because updateCount() picks its wording by it.
void IndexWindow::setStatus(Status status, const QString& failure) {
    status_ = status;
    busy_->setVisible(status == Status::Loading);
    failure_->setVisible(status == Status::Failed);
    askAgain_->setVisible(status == Status::Failed);
    failure_->setText(status == Status::Failed ? text(kTextIndexFailedPattern).arg(failure)
                                               : QString());
    updateCount();
}

void IndexWindow::updateCount() {
    // Counts the proxy's rows, so files hidden by the filter are left out.
    const int shown = shown_->rowCount();
    count_->setText(
        text(status_ == Status::Loading ? kTextLoadingIndexPattern : kTextIndexFilesPattern)
            .arg(shown));
}

// Takes a row as currently shown. A new sort or filter can put another file at the same number, so
// it must be used before the table changes.
FileToSave IndexWindow::fileAt(int proxyRow) const {
    const QModelIndex index = shown_->index(proxyRow, kFile);
    return {index.data(kAddressRole).toString(), index.data(Qt::DisplayRole).toString(),
            index.data(kDigestRole).toString()};
}

// Returns what the filter lets through, in the order on screen.
QList<FileToSave> IndexWindow::listedFiles() const {
    QList<FileToSave> files;
    for (int row = 0; row < shown_->rowCount(); ++row) {
        files.append(fileAt(row));
    }
    return files;
}

QList<FileToSave> IndexWindow::selectedFiles() const {
    QList<int> rows;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows(kFile)) {
        rows.append(index.row());
    }
    // The selection model does not promise the order on screen: rows picked as 5, 2, 9 are
    // returned as 2, 5, 9.
    std::sort(rows.begin(), rows.end());
    QList<FileToSave> files;
    for (const int row : rows) {
        files.append(fileAt(row));
    }
    return files;
}

void IndexWindow::onSelectionChanged(const QItemSelection& added) {
    if (added.isEmpty()) {
        return; // rows left the selection (or the filter): nothing newly chosen to preview
    }
    const QModelIndexList selected = table_->selectionModel()->selectedRows(kFile);
    // Previews only a lone choice. Adding a second row with Ctrl gives a size of 2 and no preview;
    // dropping back to one row adds nothing and has already returned above.
    if (selected.size() == 1) {
        emit previewRequested(selected.first().data(kAddressRole).toString());
    }
}

} // namespace ui
