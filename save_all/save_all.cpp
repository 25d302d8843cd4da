/*
 * Saves many files of the game in one batch, chosen by list section or given as files with paths.
 * Both ways gather the addresses, ask the user, prepare the folder and then meet in runBatch,
 * which blocks behind a progress dialog until the batch ends and then shows a summary or asks the
 * program to quit. One flag keeps a second save from starting meanwhile, and a pointer to the
 * running batch lets confirmQuit cancel it. The free functions build the texts and merge in the
 * movies the players have loaded.
 */
#include "save_all/save_all.h"

#include "collection/archive_root.h"
#include "collection/save_names.h"
#include "collection/saved_path.h"
#include "collection/seen_movies.h"
#include "collection/server_index.h"
#include "download/batch_save.h"
#include "filelist/game_client.h"
#include "filelist/items.h"
#include "player/player.h"
#include "save_all/blocked_close.h"
#include "ui_base/config.h"
#include "ui_base/failure_words.h"
#include "ui_base/messages.h"
#include "ui_base/progress_run.h"
#include "ui_base/save_reports.h"
#include "ui_base/save_texts.h"
#include "ui_base/texts.h"

#include <QAction>
#include <QGuiApplication>
#include <QKeySequence>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QScopeGuard>
#include <QSet>
#include <QShortcut>

namespace ui {

namespace {

QString sectionActionText(QChar code) {
    if (code == filelist::kRoomCode) {
        return text(kTextSaveAllRooms);
    }
    if (code == filelist::kNewspaperCode) {
        return text(kTextSaveAllNewspapers);
    }
    if (code == filelist::kBookCode) {
        return text(kTextSaveAllBooks);
    }
    if (code == filelist::kCatalogueCode) {
        return text(kTextSaveAllCatalogues);
    }
    // The empty text tells menuCommands that this code has no command of its own.
    return {};
}

// Cancelled files and entries that gave no address count as not saved: 3 failed, 2 cancelled and 1
// unresolved show as 6.
QString summaryText(const download::BatchSave& batch, int unresolved) {
    using State = download::BatchFile::State;
    return saveAllSummary(batch.wasCancelled(), batch.count(State::Saved),
                          batch.count(State::Unchanged),
                          batch.count(State::Failed) + batch.count(State::Cancelled) + unresolved,
                          batch.checksumError(), batch.shutOut());
}

// The files in flight, and those that wait to be asked again.
QString activityText(const download::BatchSave& batch) {
    QStringList lines = batch.inFlight();
    for (const download::WaitingFile& file : batch.waiting()) {
        lines.append(text(kTextWaitingPattern).arg(file.path).arg(file.secondsLeft));
    }
    return lines.join(QLatin1Char('\n'));
}

// Lists what was not saved first, as that is what the user may have to act on; its heading is left
// out when there is nothing under it. Unresolved entries have no file in the batch, so they are
// added from their own list.
QString detailsText(const download::BatchSave& batch,
                    const QList<QPair<QString, QString>>& unresolved, const SaveFolder& folder) {
    using State = download::BatchFile::State;
    const QString failed = text(kTextSaveFailedPrefix);
    QStringList notSaved;
    for (const auto& [label, cause] : unresolved) {
        notSaved.append(label + QStringLiteral(": ") + failed + cause);
    }
    QStringList saved;
    for (const download::BatchFile& file : batch.files()) {
        switch (file.state) {
        case State::Saved:
        case State::Unchanged:
            saved.append(file.path + batchFileNotes(file));
            break;
        case State::Cancelled:
            notSaved.append(file.path + QStringLiteral(": ") + failed + text(kTextBatchCancelled));
            break;
        case State::Failed:
            // A failed file may have no path; its address then names it.
            notSaved.append((file.path.isEmpty() ? file.address : file.path) +
                            QStringLiteral(": ") + batchFailureText(file, folder));
            break;
        // Unfinished files go into neither list; runBatch asks for these details only after its
        // dialog has ended.
        case State::Waiting:
        case State::Running:
            break;
        }
    }
    QStringList lines;
    if (!notSaved.isEmpty()) {
        lines << text(kTextNotSavedHeading) << notSaved << QString();
    }
    lines << text(kTextSavedHeading) << saved;
    return lines.join(QLatin1Char('\n'));
}

// The movies the players were seen to load in this run, as they see their addresses.
QList<QUrl> seenMovieAddresses() {
    QList<QUrl> addresses;
    for (const collection::SeenMovie& movie : collection::SeenMovies::instance().movies()) {
        addresses.append(movie.address);
    }
    return addresses;
}

} // namespace

// Gives the address under which the batch should fetch a seen movie, or nothing when it has no
// place in the saved copy. Query and fragment are dropped first, so one movie loaded with
// different parameters gives one address. When mediaRoot lies in an archive, the address is first
// turned into the archive's form, because savedPathOf compares it with that root.
std::optional<QString> seenFileAddress(const QString& mediaRoot, const QUrl& address) {
    const QUrl file = address.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    std::optional<QUrl> fetched = file;
    if (const std::optional<collection::ArchiveRoot> archive =
            collection::archiveRootOf(mediaRoot)) {
        fetched = collection::toArchive(*archive, file);
    }
    if (!fetched) {
        return std::nullopt;
    }
    const QString text = fetched->toString();
    const std::optional<QString> path = collection::savedPathOf(mediaRoot, text);
    // A saved version played offline is no file of the server.
    if (!path || collection::mirrorPathOfVersion(*path)) {
        return std::nullopt;
    }
    return text;
}

// Adds the seen movies whose saved path is not taken yet. Paths are compared and not addresses, so
// two spellings that end in the same file add it once. The given addresses stay as they are and in
// order, including those without a saved path.
QStringList withSeenFiles(const QString& mediaRoot, const QStringList& addresses,
                          const QList<QUrl>& seen) {
    QStringList files = addresses;
    QSet<QString> paths;
    for (const QString& address : addresses) {
        if (const std::optional<QString> path = collection::savedPathOf(mediaRoot, address)) {
            paths.insert(*path);
        }
    }
    for (const QUrl& movie : seen) {
        const std::optional<QString> address = seenFileAddress(mediaRoot, movie);
        if (!address) {
            continue;
        }
        // This has a value: seenFileAddress returns an address only after savedPathOf found a path
        // for the same root and text.
        const QString path = *collection::savedPathOf(mediaRoot, *address);
        if (paths.contains(path)) {
            continue;
        }
        paths.insert(path);
        files.append(*address);
    }
    return files;
}

// Cuts the code character off the end of a list item, and the spaces before it: "Lobby x" becomes
// "Lobby".
QString labelOf(const QString& item) {
    return item.trimmed().chopped(1).trimmed();
}

QString fileCount(int count) {
    return count == 1 ? text(kTextOneFile) : text(kTextFilesPattern).arg(count);
}

QString saveAllSummary(bool cancelled, int saved, int unchanged, int notSaved,
                       const QString& checksumError, const QString& shutOut) {
    const QString checksums =
        (shutOut.isEmpty() ? QString() : QStringLiteral(": ") + shutOut) +
        (checksumError.isEmpty() ? QString()
                                 : text(kTextChecksumsFailedPattern).arg(checksumError));
    // The free text goes in last: each arg() fills the lowest-numbered marker left, so a percent
    // sign and digit inside an error text would otherwise take the place of a later value.
    return text(cancelled ? kTextSaveAllCancelledPattern : kTextSaveAllSummaryPattern)
        .arg(fileCount(saved))
        .arg(unchanged)
        .arg(notSaved)
        .arg(checksums);
}

SaveAll::SaveAll(QWidget* window, QListWidget* list, Resolver resolve, QString mediaRoot,
                 SaveFolder folder)
    : QObject(window), window_(window), list_(list), resolve_(std::move(resolve)),
      mediaRoot_(std::move(mediaRoot)), folder_(std::move(folder)) {
    setObjectName(QStringLiteral("saveAll"));
    auto* shortcut = new QShortcut(QKeySequence(text(kSaveAllShortcut)), window_);
    shortcut->setObjectName(QStringLiteral("saveAllShortcut"));
    // The shortcut belongs to the window; naming this object as the context ends the connection
    // when it is destroyed. Until the list is built the key does nothing.
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (listBuilt_) {
            saveEntries(QChar());
        }
    });
}

// Walks down from the row to the first item that is no header: a header in row 4 followed by an
// entry in row 5 gives the code of row 5. A row outside the list, or a header with no entry after
// it, gives the null code.
QChar SaveAll::sectionOf(int row) const {
    // A header belongs to the section that follows it.
    for (int r = row; r >= 0 && r < list_->count(); ++r) {
        const QChar code = filelist::categoryCode(list_->item(r)->text());
        if (code != filelist::kHeaderCode) {
            return code;
        }
    }
    return {};
}

QList<MenuCommand> SaveAll::menuCommands(int row) {
    // The null code stands for all sections in saveEntries.
    QList<MenuCommand> commands{{text(kTextSaveAllFiles), QKeySequence(text(kSaveAllShortcut)),
                                 listBuilt_, [this] { saveEntries(QChar()); }}};
    const QChar code = row >= 0 ? sectionOf(row) : QChar();
    if (!sectionActionText(code).isEmpty()) {
        commands.append(
            {sectionActionText(code), {}, listBuilt_, [this, code] { saveEntries(code); }});
    }
    return commands;
}

// Saves the entries of one section, or of all sections for the null code. A call while another
// save is under way returns at once; the guard clears the flag on each way out after that, also
// when the user says no.
void SaveAll::saveEntries(QChar code) {
    if (saving_) {
        return;
    }
    saving_ = true;
    const auto done = qScopeGuard([this] { saving_ = false; });
    QStringList items;
    for (int row = 0; row < list_->count(); ++row) {
        const QString item = list_->item(row)->text();
        const QChar itemCode = filelist::categoryCode(item);
        if (itemCode != filelist::kHeaderCode && (code.isNull() || itemCode == code)) {
            items.append(item);
        }
    }
    // Checked before the loader is added, so an empty list does not start a batch for the loader
    // alone.
    if (items.isEmpty()) {
        return;
    }

    // Resolved before the question, so that it counts each file once, as the batch saves it.
    QStringList addresses;
    // All files include the game client's loader and what the players were seen to load, so
    // that the copy plays without the server.
    const bool allFiles = code.isNull();
    if (allFiles) {
        addresses.append(mediaRoot_ + text(filelist::kClientLoaderPath));
    }
    QList<Unresolved> unresolved;
    {
        // A client that answers slowly makes this take a while before the question comes.
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        // Restored at the end of this block, before the question, so that its dialog does not come
        // up under the wait cursor.
        const auto cursorBack = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
        for (const QString& item : items) {
            const filelist::Resolution resolution = resolve_(item);
            if (resolution.kind == filelist::Resolution::Kind::Address) {
                addresses.append(resolution.address);
            } else {
                // An entry without an address cannot be fetched, but it is kept so that the
                // question, the progress and the summary still count it.
                unresolved.append(
                    {labelOf(item), text(resolution.kind == filelist::Resolution::Kind::Failure
                                             ? kTextEntryFailed
                                             : kTextNoEntryFile)});
            }
        }
    }
    if (allFiles) {
        addresses = withSeenFiles(mediaRoot_, addresses, seenMovieAddresses());
    }
    addresses.removeDuplicates(); // as the batch fetches them
    // Six addresses of which two are equal, and one unresolved entry, make the question ask about
    // 5 + 1 = 6 files.
    if (!confirmAndPrepare(int(addresses.size() + unresolved.size()))) {
        return;
    }

    runBatch(addresses, {}, {}, unresolved);
}

// Saves files whose paths are given by the caller. Files with a path that is not savable are
// dropped without a message, and of several with one address the first decides path and digest. If
// none is left, nothing is asked.
void SaveAll::saveFiles(const QList<FileToSave>& files) {
    if (files.isEmpty() || saving_) {
        return;
    }
    QStringList addresses;
    QHash<QString, QString> paths;
    QHash<QString, QString> digests;
    for (const FileToSave& file : files) {
        if (!collection::isSavablePath(file.path) || paths.contains(file.address)) {
            continue; // counted and fetched once, as the batch fetches them
        }
        addresses.append(file.address);
        paths.insert(file.address, file.path);
        // A digest that sha1Digest turns into an empty string is left out, so the batch gets no
        // digest for that address; the file itself is still fetched.
        if (const QString digest = collection::sha1Digest(file.digest); !digest.isEmpty()) {
            digests.insert(file.address, digest);
        }
    }
    if (addresses.isEmpty()) {
        return;
    }
    saving_ = true;
    const auto done = qScopeGuard([this] { saving_ = false; });
    if (!confirmAndPrepare(int(addresses.size()))) {
        return;
    }
    runBatch(addresses, paths, digests, {});
}

// The folder is prepared only after a yes, so a refused question leaves it alone. False means that
// no batch may start, and the user has already been told of a folder problem.
bool SaveAll::confirmAndPrepare(int count) {
    if (!askYesNo(window_, saveAllQuestion(folder_, count))) {
        return false;
    }
    if (const std::optional<QString> problem = prepareSaveFolder(folder_)) {
        showMessage(window_, text(kTextSaveAllFailedPrefix) + *problem);
        return false;
    }
    return true;
}

// Runs one batch to its end; the callers have set saving_ and hold it until this returns. The
// batch lives on this stack frame, so whatever refers to it, such as batch_ and the dialog's
// refresh, must not outlive the call.
void SaveAll::runBatch(const QStringList& addresses, const QHash<QString, QString>& paths,
                       const QHash<QString, QString>& digests,
                       const QList<Unresolved>& unresolved) {
    download::BatchSave::Options options;
    options.mediaRoot = mediaRoot_;
    options.folder = folder_.path;
    options.paths = paths;
    options.digests = digests;
    options.cancelOnTerminationSignals = true;
    // What the players take from the saved copy (offline, or its server gone a moment ago), the
    // batch takes from there too: nothing is asked of a server the window does not reach.
    options.localAnswer = [](const QString& address) -> std::optional<download::LocalAnswer> {
        std::optional<player::SavedCopyFile> copy = player::savedCopyFileFor(QUrl(address));
        if (!copy) {
            return std::nullopt;
        }
        // A copy that has failed still counts as an answer and carries the failure in words; an
        // empty text means no failure.
        return download::LocalAnswer{std::move(copy->bytes),
                                     copy->failure ? failureWords(*copy->failure) : QString()};
    };
    download::BatchSave batch(options, addresses);
    batch_ = &batch;
    // Declared after the batch, so it runs before the batch is destroyed and batch_ never points
    // to a dead one.
    const auto noBatch = qScopeGuard([this] { batch_ = nullptr; });
    // The progress dialog is modal: the window's close reaches it only this way.
    const BlockedCloseWatch closing(window_, [this] { window_->close(); });
    // Unresolved entries count as done from the start: with 10 files and 2 such entries the range
    // is 0 to 12 and the bar begins at 2.
    const int total = static_cast<int>(batch.files().size()) + static_cast<int>(unresolved.size());
    ProgressRun progress(window_, QString());
    QProgressDialog& dialog = progress.dialog();
    dialog.setRange(0, total);
    const auto refresh = [&] {
        // While the server asked for a pause, the dialog says so and counts it down.
        const std::optional<QString> pause = hostWaitText(mediaRoot_, false);
        const QString waiting = pause ? *pause + QLatin1Char('\n') : QString();
        const std::optional<int> pace = batch.serverPace();
        const QString pacing =
            pace ? text(kTextPacingPattern).arg(*pace) + QLatin1Char('\n') : QString();
        // The pause text is joined on outside the pattern, so arg() does not look for markers in
        // it.
        dialog.setLabelText(waiting + text(kTextSaveAllProgressPattern)
                                          .arg(batch.finishedCount() + unresolved.size())
                                          .arg(total)
                                          .arg(QLocale().formattedDataSize(batch.bytesReceived()))
                                          .arg(pacing + activityText(batch)));
        dialog.setValue(batch.finishedCount() + static_cast<int>(unresolved.size()));
    };
    refresh();
    // Connected before start(), so that a finished signal sent from within that call is not
    // missed.
    connect(&batch, &download::BatchSave::finished, &dialog, [&progress] { progress.finish(); });
    batch.start();
    if (!progress.run(0, refresh)) {
        batch.cancel();
    }

    // Told to end (a signal, or the window closed): the batch ended as Cancel ends it; no
    // summary then, the program quits.
    if (batch.interruption() != 0 || quitAfterBatch_) {
        // Cleared for the next batch, which would otherwise end in a quit as well.
        quitAfterBatch_ = false;
        // A signal gives the exit code shells use for it, 128 plus its number: SIGTERM, 15, gives
        // 143. A closed window alone gives 0; if both happened, the signal decides.
        emit quitRequested(batch.interruption() != 0 ? 128 + batch.interruption() : 0);
        return;
    }
    showMessage(window_, summaryText(batch, static_cast<int>(unresolved.size())),
                detailsText(batch, unresolved, folder_), folder_.path);
}

// Tells whether the window may close now, which is so only while no batch runs. On yes it cancels
// the batch and leaves a flag that runBatch reads after its dialog has ended, to emit
// quitRequested in place of the summary. On no the batch simply goes on.
bool SaveAll::confirmQuit() {
    if (!batch_) {
        return true;
    }
    if (askYesNo(window_, text(kTextCancelSavingAndQuit))) {
        quitAfterBatch_ = true;
        batch_->cancel();
    }
    return false; // the window stays until the batch has ended; then the program quits
}

} // namespace ui
