/*
 * Shows a collection's files in one table, with the versions of the one selected file in a second
 * table below, and turns clicks and keys into signals for previewing, saving, cancelling and
 * asking again. Files enter through showFiles() into a source model that keeps them in order of
 * arrival, while a proxy model over it sorts and filters what the table shows. Row numbers
 * therefore come in two kinds: the path lookup holds source rows, and whatever comes from the
 * table or its selection is a proxy row. Addresses and full digests travel with the rows as hidden
 * item data, which previews and save lists read back. Changes of filter, status or rows end in
 * updateCount(), which also refreshes the save buttons.
 */
#include "index_browser/index_window.h"

#include "index_browser/index_loader.h"
#include "index_browser/index_texts.h"
#include "ui_base/command_texts.h"
#include "ui_base/config.h"
#include "ui_base/texts.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

namespace ui {

namespace {

// The order must match the header labels set in the constructor. kColumns stays last, as it serves
// as the number of columns.
enum Column { kFile, kCaptured, kCaptures, kSource, kSha1, kVersions, kColumns };
// Columns of the versions table, under the same two rules: the order of its header labels, and the
// count last.
enum VersionColumn {
    kVersionCaptured,
    kVersionLastSeen,
    kVersionCaptures,
    kVersionSize,
    kVersionSha1,
    kVersionChosen,
    kVersionColumns
};
// Set only on the first column's item of a row, in both tables. A reader that starts from another
// cell must go to that column first, or it gets an empty string.
constexpr int kAddressRole = Qt::UserRole + 1;
// The whole digest, on the file column's item. The SHA-1 column shows only its first kShownDigest
// characters, so saving reads this role and not the visible text.
constexpr int kDigestRole = Qt::UserRole + 2;

// Joins whichever sources apply, in a fixed order: a file that is both indexed and seen gives
// "index, seen". A saved file with a problem has it in brackets, as "saved (problem)"; a file with
// none of the three gives an empty text.
QString sourceText(const collection::CollectedFile& file) {
    QStringList sources;
    if (file.indexed) {
        sources.append(text(kTextSourceIndex));
    }
    if (file.seen) {
        sources.append(text(kTextSourceSeen));
    }
    if (file.saved) {
        sources.append(
            file.savedProblem.isEmpty()
                ? text(kTextSourceSaved)
                : QStringLiteral("%1 (%2)").arg(text(kTextSourceSaved), file.savedProblem));
    }
    return sources.join(QStringLiteral(", "));
}

// A timestamp that gives no moment becomes an empty cell and not an error.
QString capturedText(const QString& timestamp) {
    const std::optional<QDateTime> moment = collection::timestampMoment(timestamp);
    return moment ? moment->toString(QLatin1String(kCapturedFormat)) : QString();
}

} // namespace

// Builds the widgets first, then the layout, then the connections. The calls at the end rely on
// this order: setUpKeys() chains widgets that must exist, and updateCount() reads both models and
// the table's selection.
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
                                       text(kTextColumnSha1), text(kTextColumnVersions)});
    shown_ = new QSortFilterProxyModel(this);
    shown_->setSourceModel(model_);
    // Only the path is matched against the filter; text in the other columns does not count.
    shown_->setFilterKeyColumn(kFile);
    shown_->setFilterCaseSensitivity(Qt::CaseInsensitive);
    shown_->setSortCaseSensitivity(Qt::CaseInsensitive);

    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("tblIndex"));
    // Setting a model gives the view a new selection model, so the connection to selectionChanged
    // further down has to come after this.
    table_->setModel(shown_);
    table_->setSortingEnabled(true);
    // The starting order is by path, ascending, ignoring case. A click on a header changes it, and
    // showFiles() then follows the header.
    table_->sortByColumn(kFile, Qt::AscendingOrder);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->horizontalHeader()->setSectionResizeMode(kFile, QHeaderView::Stretch);
    for (const int column : {kCaptured, kCaptures, kSource, kSha1, kVersions}) {
        table_->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }

    versionsTitle_ = new QLabel(this);
    versionsTitle_->setObjectName(QStringLiteral("lblVersions"));
    versions_ = new QStandardItemModel(0, kVersionColumns, this);
    versions_->setHorizontalHeaderLabels({text(kTextColumnCaptured), text(kTextColumnLastSeen),
                                          text(kTextColumnCaptures), text(kTextColumnSize),
                                          text(kTextColumnSha1), text(kTextColumnChosen)});
    versionsTable_ = new QTableView(this);
    versionsTable_->setObjectName(QStringLiteral("tblVersions"));
    versionsTable_->setModel(versions_);
    versionsTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
    versionsTable_->setSelectionMode(QAbstractItemView::SingleSelection);
    versionsTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    versionsTable_->setTabKeyNavigation(false);
    versionsTable_->verticalHeader()->hide();
    versionsTable_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    versionsTable_->setAccessibleName(text(kTextColumnVersions));
    // Title and table stay hidden until showVersionsOf() has rows for them.
    versionsTitle_->hide();
    versionsTable_->hide();
    saveVersions_ = new QPushButton(text(kTextSaveVersions), this);
    saveVersions_->setObjectName(QStringLiteral("cmdSaveVersions"));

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
    cancel_ = new QPushButton(text(kTextCancelIndex), this);
    cancel_->setObjectName(QStringLiteral("cmdCancelIndex"));
    cancel_->hide();
    saveSelected_ = new QPushButton(text(kTextSaveSelected), this);
    saveSelected_->setObjectName(QStringLiteral("cmdSaveSelected"));
    saveListed_ = new QPushButton(text(kTextSaveListed), this);
    saveListed_->setObjectName(QStringLiteral("cmdSaveListed"));

    auto* failureLine = new QHBoxLayout;
    failureLine->addWidget(failure_, 1);
    failureLine->addWidget(askAgain_);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(count_);
    // The stretch factor gives the bar the spare width while it is shown. When it is hidden, the
    // stretch after the Cancel button takes that width and keeps the save buttons at the right
    // edge.
    bottom->addWidget(busy_, 1);
    bottom->addWidget(cancel_);
    bottom->addStretch();
    bottom->addWidget(saveSelected_);
    bottom->addWidget(saveVersions_);
    bottom->addWidget(saveListed_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(filter_);
    layout->addWidget(table_, 3);
    layout->addWidget(versionsTitle_);
    layout->addWidget(versionsTable_, 1);
    layout->addLayout(failureLine);
    layout->addLayout(bottom);
    layout->addWidget(leftOut_);

    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The text is matched literally, so characters such as "*" or "." in a path need no
        // escaping.
        shown_->setFilterFixedString(text);
        updateCount();
    });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &IndexWindow::onSelectionChanged);
    connect(askAgain_, &QPushButton::clicked, this, &IndexWindow::askAgainRequested);
    connect(cancel_, &QPushButton::clicked, this, &IndexWindow::cancelRequested);
    // The three save buttons share one signal and differ only in the list they send, which is
    // gathered at the moment of the click.
    connect(saveSelected_, &QPushButton::clicked, this,
            [this] { emit saveRequested(selectedFiles()); });
    connect(saveListed_, &QPushButton::clicked, this,
            [this] { emit saveRequested(listedFiles()); });
    connect(saveVersions_, &QPushButton::clicked, this,
            [this] { emit saveRequested(selectedVersions()); });
    // A version chosen previews that exact capture.
    connect(versionsTable_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& added) {
                // The selection also changes when showVersionsOf() empties the table; nothing is
                // added then, and there is nothing to preview.
                if (!added.isEmpty()) {
                    emit previewRequested(added.indexes()
                                              .first()
                                              .siblingAtColumn(kVersionCaptured)
                                              .data(kAddressRole)
                                              .toString());
                }
            });
    setUpKeys();
    setUpAccessibility();
    updateCount();
}

void IndexWindow::setUpKeys() {
    // Tab leaves the table for the buttons instead of walking it cell by cell; the focus goes
    // filter, table, buttons and round again.
    table_->setTabKeyNavigation(false);
    // Each call places its second widget right after its first, so the pairs must stay in this
    // order to form one chain. Hidden or disabled widgets are passed over when Tab is pressed.
    setTabOrder(filter_, table_);
    setTabOrder(table_, versionsTable_);
    setTabOrder(versionsTable_, cancel_);
    setTabOrder(cancel_, askAgain_);
    setTabOrder(askAgain_, saveSelected_);
    setTabOrder(saveSelected_, saveVersions_);
    setTabOrder(saveVersions_, saveListed_);
    table_->installEventFilter(this);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { showMenuAt(table_->indexAt(at)); });
    auto* menuKey = new QShortcut(QKeySequence(text(kMenuShortcut)), table_);
    // The menu key works only while the table itself has the focus, so it does not act on a row
    // while the user types in the filter.
    menuKey->setContext(Qt::WidgetShortcut);
    connect(menuKey, &QShortcut::activated, this, [this] { showMenuAt(table_->currentIndex()); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &IndexWindow::escape);
    auto* close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
    connect(close, &QShortcut::activated, this, &QWidget::close);
}

void IndexWindow::setUpAccessibility() {
    filter_->setAccessibleName(text(kNameFilter));
    table_->setAccessibleName(text(kNameIndexTable));
    busy_->setAccessibleName(text(kNameIndexBusy));
}

// Return and Enter preview the table's current row again, even when the selection does not change.
// Returning true keeps the key from the table; other events go on as usual.
bool IndexWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            previewCurrentRow();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void IndexWindow::escape() {
    if (!filter_->text().isEmpty()) {
        // Clearing emits textChanged, which resets the proxy's filter and the count, so nothing
        // more is needed here.
        filter_->clear();
        return;
    }
    close();
}

void IndexWindow::previewCurrentRow() {
    const QModelIndex current = table_->currentIndex();
    if (current.isValid()) {
        // The current cell may be in any column, but the address is on the file column's item, so
        // that cell of the same row is looked up.
        emit previewRequested(shown_->index(current.row(), kFile).data(kAddressRole).toString());
    }
}

// An invalid index, from a click below the last row or from no current row, opens no menu. The
// preview is requested before the menu, so that the menu's receiver finds this row's file already
// asked for.
void IndexWindow::showMenuAt(const QModelIndex& index) {
    if (!index.isValid()) {
        return;
    }
    // The menu's Save, Copy and View act on the previewed file: this row's.
    const QModelIndex row = shown_->index(index.row(), kFile);
    if (!table_->selectionModel()->isRowSelected(index.row(), {})) {
        table_->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect |
                                                  QItemSelectionModel::Rows);
    }
    table_->setCurrentIndex(row);
    previewCurrentRow();
    // visualRect() is in the viewport's coordinates, not the table's, so the viewport must do the
    // mapping. The menu opens at the middle of the row's file cell, for the mouse and the keyboard
    // alike.
    emit menuRequested(table_->viewport()->mapToGlobal(table_->visualRect(row).center()));
}

// Has to run after a change to the selection, the shown rows or versionsOf_, the three things it
// reads. Saving versions needs both a selection and a set versionsOf_.
void IndexWindow::updateButtons() {
    saveSelected_->setEnabled(table_->selectionModel()->hasSelection());
    saveVersions_->setEnabled(table_->selectionModel()->hasSelection() && versionsOf_);
    saveListed_->setEnabled(shown_->rowCount() > 0);
}

void IndexWindow::showFiles(const std::vector<collection::CollectedFile>& files) {
    // Rows placed in order one by one would cost the sorted table a move of every row after
    // each: added unsorted, then sorted once.
    const bool many = files.size() > 1;
    if (many) {
        shown_->setDynamicSortFilter(false);
    }
    for (const collection::CollectedFile& file : files) {
        setRow(file);
    }
    if (many) {
        shown_->setDynamicSortFilter(true);
        // Sorts by the column and direction the header shows, so an order the user picked survives
        // each new page.
        shown_->sort(table_->horizontalHeader()->sortIndicatorSection(),
                     table_->horizontalHeader()->sortIndicatorOrder());
    }
    updateCount();
}

// rows_ stays valid because rows are only appended to model_, and sorting happens in the proxy
// alone. The third new path gets source row 2 and keeps it; when that path comes again, row 2 is
// rewritten and no second row appears.
void IndexWindow::setRow(const collection::CollectedFile& file) {
    int row = rows_.value(file.path, -1);
    if (row < 0) {
        row = model_->rowCount();
        rows_.insert(file.path, row);
        QList<QStandardItem*> items;
        // Every column gets an item, since item() returns null for a cell that was never given one
        // and the lines below use its result unchecked. The model owns the items once they are
        // appended.
        for (int column = 0; column < kColumns; ++column) {
            items.append(new QStandardItem);
        }
        model_->appendRow(items);
    }
    model_->item(row, kFile)->setText(file.path);
    model_->item(row, kFile)->setData(file.address, kAddressRole);
    model_->item(row, kFile)->setData(file.digest, kDigestRole);
    model_->item(row, kCaptured)->setText(capturedText(file.capture));
    // A number, so that the column sorts by count.
    model_->item(row, kCaptures)->setData(file.captures, Qt::DisplayRole);
    model_->item(row, kSource)->setText(sourceText(file));
    model_->item(row, kSha1)->setText(file.digest.left(kShownDigest));
    model_->item(row, kVersions)->setData(file.versions, Qt::DisplayRole);
}

// The Save Versions button depends on this function being set, so its state is refreshed at once.
// The versions table is filled at the next change of selection.
void IndexWindow::setVersionsOf(VersionsOf versionsOf) {
    versionsOf_ = std::move(versionsOf);
    updateButtons();
}

// Refills the lower table from nothing. An empty path, or no versionsOf_ yet, gives no rows and
// hides title and table; the check also matters because calling an empty std::function throws.
void IndexWindow::showVersionsOf(const QString& path) {
    versions_->removeRows(0, versions_->rowCount());
    const std::vector<VersionRow> rows =
        versionsOf_ && !path.isEmpty() ? versionsOf_(path) : std::vector<VersionRow>();
    versionsTitle_->setText(text(kTextVersionsOfPattern).arg(path));
    versionsTitle_->setVisible(!rows.empty());
    versionsTable_->setVisible(!rows.empty());
    for (const VersionRow& row : rows) {
        const collection::Version& version = row.version;
        QList<QStandardItem*> items;
        for (int column = 0; column < kVersionColumns; ++column) {
            items.append(new QStandardItem);
        }
        items[kVersionCaptured]->setText(capturedText(version.first));
        // Kept on this column because the selection handler in the constructor reads the address
        // from here.
        items[kVersionCaptured]->setData(row.address, kAddressRole);
        items[kVersionLastSeen]->setText(capturedText(version.last));
        items[kVersionCaptures]->setData(version.captures, Qt::DisplayRole);
        // A length of "-" is shown as an empty cell.
        items[kVersionSize]->setText(version.length == QLatin1String("-") ? QString()
                                                                          : version.length);
        items[kVersionSha1]->setText(version.digest.left(kShownDigest));
        items[kVersionChosen]->setText(version.chosen ? text(kTextChosen) : QString());
        versions_->appendRow(items);
    }
}

// Asks for the versions of each selected file afresh, so it also works for several files, when the
// lower table is hidden. A file with three versions, the second chosen, gives three entries: the
// first and third under versionPath() with their own address and digest, the second as the file's
// own entry.
QList<FileToSave> IndexWindow::selectedVersions() const {
    QList<FileToSave> files;
    for (const FileToSave& file : selectedFiles()) {
        const std::vector<VersionRow> rows =
            versionsOf_ ? versionsOf_(file.path) : std::vector<VersionRow>();
        if (rows.empty()) {
            files.append(file); // a file without captures: the one there is
        }
        for (const VersionRow& row : rows) {
            files.append(row.version.chosen
                             ? file
                             : FileToSave{row.address,
                                          collection::versionPath(file.path, row.version),
                                          row.version.digest});
        }
    }
    return files;
}

void IndexWindow::setLeftOut(int captures) {
    leftOut_->setText(leftOutText(captures));
    leftOut_->setVisible(captures > 0);
}

// Shows the busy bar and Cancel only while loading, and the cause and Ask Again only after a
// failure; a failure text passed with another status is dropped. The cause "the loading was
// cancelled." reads "The index could not be had: the loading was cancelled." status_ is set first
// because updateCount() reads it.
void IndexWindow::setStatus(Status status, const QString& failure) {
    status_ = status;
    busy_->setVisible(status == Status::Loading);
    cancel_->setVisible(status == Status::Loading);
    failure_->setVisible(status == Status::Failed);
    askAgain_->setVisible(status == Status::Failed);
    failure_->setText(status == Status::Failed ? text(kTextIndexFailedPattern).arg(failure)
                                               : QString());
    updateCount();
}

// An unchanged text is ignored, so repeated calls cost no update. The text reaches the label only
// while the status is Loading.
void IndexWindow::setWaiting(const QString& waiting) {
    if (waiting != waiting_) {
        waiting_ = waiting;
        updateCount();
    }
}

// With 3 of 10 rows passing the filter the label reads "3 of 10 files", and while loading "Loading
// index... 3 of 10 files", with the waiting text on a second line. When the filter hides nothing,
// the plain count from fileCount() is used.
void IndexWindow::updateCount() {
    const int shown = shown_->rowCount();
    const int all = model_->rowCount();
    const QString files =
        shown == all ? fileCount(shown) : text(kTextFilesOfPattern).arg(shown).arg(all);
    const bool loading = status_ == Status::Loading;
    count_->setText(text(loading ? kTextLoadingIndexPattern : kTextIndexFilesPattern).arg(files) +
                    (loading && !waiting_.isEmpty() ? QLatin1Char('\n') + waiting_ : QString()));
    updateButtons();
}

// Takes a row of the proxy, not of model_. Address, path and full digest all come from the file
// column's item, in the order FileToSave is filled.
FileToSave IndexWindow::fileAt(int proxyRow) const {
    const QModelIndex index = shown_->index(proxyRow, kFile);
    return {index.data(kAddressRole).toString(), index.data(Qt::DisplayRole).toString(),
            index.data(kDigestRole).toString()};
}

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
    // selectedRows() promises no order, as it follows how the selection was made. Proxy rows
    // sorted by number give the order seen in the table.
    std::sort(rows.begin(), rows.end());
    QList<FileToSave> files;
    for (const int row : rows) {
        files.append(fileAt(row));
    }
    return files;
}

// Versions are shown whenever exactly one row is selected, but a preview also needs a newly added
// row. Adding a second row hides the versions and previews nothing; taking it away again brings
// back the first one's versions without a new preview.
void IndexWindow::onSelectionChanged(const QItemSelection& added) {
    updateButtons();
    const QModelIndexList selected = table_->selectionModel()->selectedRows(kFile);
    showVersionsOf(selected.size() == 1 ? selected.first().data(Qt::DisplayRole).toString()
                                        : QString());
    if (added.isEmpty()) {
        return; // rows left the selection (or the filter): nothing newly chosen to preview
    }
    if (selected.size() == 1) {
        emit previewRequested(selected.first().data(kAddressRole).toString());
    }
}

} // namespace ui
