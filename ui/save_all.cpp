/*
 * Saves the entries of the list, or of one section, as a single batch. The context menu and the
 * shortcut both end in saveEntries, which collects the matching rows, asks the user, resolves each
 * entry to an address, runs a download::BatchSave under a progress dialog and shows a summary.
 * Entries without an address never reach the batch; they travel beside it and are added to the
 * totals and the not-saved list. Both ways in check listBuilt_ themselves, while saveEntries only
 * guards against running twice.
 */
#include "ui/save_all.h"

#include "download/batch_save.h"
#include "filelist/items.h"
#include "ui/commands.h"
#include "ui/config.h"
#include "ui/messages.h"
#include "ui/progress_run.h"
#include "ui/save_texts.h"
#include "ui/texts.h"

#include <QAction>
#include <QKeySequence>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QScopeGuard>
#include <QShortcut>

namespace ui {

namespace {

// An empty text means that the code has no action of its own; showMenu then offers only the action
// for all files.
QString sectionActionText(QChar code) {
    if (code == filelist::kRoomCode)
        return text(kTextSaveAllRooms);
    if (code == filelist::kNewspaperCode)
        return text(kTextSaveAllNewspapers);
    if (code == filelist::kBookCode)
        return text(kTextSaveAllBooks);
    if (code == filelist::kCatalogueCode)
        return text(kTextSaveAllCatalogues);
    return {};
}

// An entry's label as the list shows it.
QString labelOf(const QString& item) {
    // The first trim makes the character cut off the last visible one, and the second drops the
    // space before it: "Town X " becomes "Town".
    return item.trimmed().chopped(1).trimmed();
}

// An entry that gave no address, with the cause to show for it. The batch knows nothing of these.
struct Unresolved {
    QString label;
    QString cause;
};

QString summaryText(const download::BatchSave& batch, int unresolved) {
    using State = download::BatchFile::State;
    // Everything without a file in place counts here: 3 failed, 2 cancelled and 1 unresolved give
    // 6.
    const int notSaved = batch.count(State::Failed) + batch.count(State::Cancelled) + unresolved;
    return text(batch.wasCancelled() ? kTextSaveAllCancelledPattern : kTextSaveAllSummaryPattern)
        .arg(batch.count(State::Saved))
        .arg(batch.count(State::Unchanged))
        .arg(notSaved);
}

// Problems come first, so that they are seen without scrolling past the saved paths. The saved
// heading is written even when no path follows it.
QString detailsText(const download::BatchSave& batch, const QList<Unresolved>& unresolved) {
    using State = download::BatchFile::State;
    const QString failed = text(kTextSaveFailedPrefix);
    QStringList notSaved;
    for (const Unresolved& entry : unresolved)
        notSaved.append(entry.label + QStringLiteral(": ") + failed + entry.cause);
    QStringList saved;
    for (const download::BatchFile& file : batch.files()) {
        switch (file.state) {
        case State::Saved:
        case State::Unchanged:
            saved.append(file.path);
            break;
        case State::Cancelled:
            notSaved.append(file.path + QStringLiteral(": ") + failed + text(kTextBatchCancelled));
            break;
        case State::Failed:
            // A file without a path is named by its address, and the missing name is given as the
            // cause; otherwise the cause comes from the save's result.
            notSaved.append((file.path.isEmpty() ? file.address : file.path) +
                            QStringLiteral(": ") +
                            (file.path.isEmpty() ? failed + text(kTextNoFileName)
                                                 : saveFailureText(file.result)));
            break;
        case State::Waiting:
        case State::Running:
            break;
        }
    }
    // Listed with the problems but not counted in summaryText, as it is not one of the chosen
    // files.
    if (!batch.checksumError().isEmpty())
        notSaved.append(batch.checksumError());
    QStringList lines;
    if (!notSaved.isEmpty())
        lines << text(kTextNotSavedHeading) << notSaved << QString();
    lines << text(kTextSavedHeading) << saved;
    return lines.join(QLatin1Char('\n'));
}

} // namespace

SaveAll::SaveAll(QWidget* window, QListWidget* list, Resolver resolve, QString mediaRoot,
                 QString folder)
    : QObject(window), window_(window), list_(list), resolve_(std::move(resolve)),
      mediaRoot_(std::move(mediaRoot)), folder_(std::move(folder)) {
    // Without this policy the list would not emit customContextMenuRequested.
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QListWidget::customContextMenuRequested, this, &SaveAll::showMenu);
    auto* shortcut = new QShortcut(QKeySequence(text(kSaveAllShortcut)), window_);
    shortcut->setObjectName(QStringLiteral("saveAllShortcut"));
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (listBuilt_)
            saveEntries(QChar());
    });
}

// Walks down from the row to the first one that is not a header. With headers in rows 4 and 5 and
// a room in row 6, row 4 gives the room code. A row out of range, or headers with no entry after
// them, give a null QChar.
QChar SaveAll::sectionOf(int row) const {
    // A header belongs to the section that follows it.
    for (int r = row; r >= 0 && r < list_->count(); ++r) {
        const QChar code = filelist::categoryCode(list_->item(r)->text());
        if (code != filelist::kHeaderCode)
            return code;
    }
    return {};
}

void SaveAll::showMenu(const QPoint& position) {
    QMenu menu(list_);
    menu.setObjectName(QStringLiteral("saveAllMenu"));
    QAction* all = menu.addAction(text(kTextSaveAllFiles));
    all->setEnabled(listBuilt_);
    QAction* section = nullptr;
    const QListWidgetItem* item = list_->itemAt(position);
    // A click below the last entry hits no item, and the null code then adds no section action.
    const QChar code = item ? sectionOf(list_->row(item)) : QChar();
    if (!sectionActionText(code).isEmpty()) {
        section = menu.addAction(sectionActionText(code));
        section->setEnabled(listBuilt_);
    }
    // Recorded by the actions themselves: exec() gives nothing for an action triggered from
    // code, as assistive tools do.
    QAction* chosen = nullptr;
    for (QAction* action : menu.actions())
        connect(action, &QAction::triggered, &menu, [&chosen, action] { chosen = action; });
    menu.exec(list_->viewport()->mapToGlobal(position));
    // listBuilt_ is read again because exec() runs an event loop, during which it may have
    // changed.
    if (!chosen || !listBuilt_)
        return;
    saveEntries(chosen == all ? QChar() : code);
}

void SaveAll::saveEntries(QChar code) {
    if (saving_)
        return;
    saving_ = true;
    // Clears the flag on every way out, including the early returns for an empty selection and a
    // declined question.
    const auto done = qScopeGuard([this] { saving_ = false; });
    // The texts are copied before any dialog opens, so the question, the resolving and the batch
    // all work on the same entries.
    QStringList items;
    for (int row = 0; row < list_->count(); ++row) {
        const QString item = list_->item(row)->text();
        const QChar itemCode = filelist::categoryCode(item);
        // Headers are never saved; a null code lets every other row through.
        if (itemCode != filelist::kHeaderCode && (code.isNull() || itemCode == code))
            items.append(item);
    }
    if (items.isEmpty())
        return;
    if (!askYesNo(window_, text(kTextSaveAllQuestionPattern).arg(items.size())))
        return;

    QStringList addresses;
    QList<Unresolved> unresolved;
    for (const QString& item : items) {
        const filelist::Resolution resolution = resolve_(item);
        if (resolution.kind == filelist::Resolution::Kind::Address)
            addresses.append(resolution.address);
        else
            unresolved.append(
                {labelOf(item),
                 text(resolution.kind == filelist::Resolution::Kind::Failure ? kTextEntryFailed
                                                                             : kTextNoEntryFile)});
    }

    download::BatchSave::Options options;
    options.mediaRoot = mediaRoot_;
    options.folder = folder_;
    download::BatchSave batch(options, addresses);
    // Unresolved entries count as done from the start. With 8 files in the batch and 2 unresolved,
    // 3 finished files show as 5 of 10.
    const int total = static_cast<int>(batch.files().size()) + static_cast<int>(unresolved.size());
    ProgressRun progress(window_, QString());
    QProgressDialog& dialog = progress.dialog();
    dialog.setRange(0, total);
    const auto refresh = [&] {
        // While the server asked for a pause, the dialog says so and counts it down.
        const auto pause = batch.serverPauseLeft();
        // Milliseconds are rounded up to seconds, so the count does not reach 0 while time is
        // left: 1200 ms shows 2, and 1 ms shows 1.
        const QString waiting =
            pause ? text(kTextServerBusyPattern).arg((pause->count() + 999) / 1000) +
                        QLatin1Char('\n')
                  : QString();
        // The names in flight are filled in last, so a percent sign in one of them cannot be taken
        // for a placeholder by a later arg().
        dialog.setLabelText(waiting + text(kTextSaveAllProgressPattern)
                                          .arg(batch.finishedCount() + unresolved.size())
                                          .arg(total)
                                          .arg(QLocale().formattedDataSize(batch.bytesReceived()))
                                          .arg(batch.inFlight().join(QLatin1Char('\n'))));
        dialog.setValue(batch.finishedCount() + static_cast<int>(unresolved.size()));
    };
    refresh();
    // Connected before start(), so that a batch that finishes at once still ends the progress.
    connect(&batch, &download::BatchSave::finished, &dialog, [&progress] { progress.finish(); });
    batch.start();
    // Cancelled before the summary is built, because both texts below read the batch's state.
    if (!progress.run(0, refresh))
        batch.cancel();

    showMessage(window_, summaryText(batch, static_cast<int>(unresolved.size())),
                detailsText(batch, unresolved));
}

} // namespace ui
