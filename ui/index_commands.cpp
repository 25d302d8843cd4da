/*
 * Runs the list and save commands for a server index without a window. Both first load the whole
 * index into a collection, waiting in a local event loop; one then prints the files as
 * tab-separated lines, the other hands their addresses to a batch and reports progress until it
 * ends. Results go to out, progress and loading errors to err, and the return value is the exit
 * status. A single flag carries the wish to cancel into whichever loop is waiting, where a timer
 * polls it.
 */
#include "ui/index_commands.h"

#include "filelist/server_index.h"
#include "player/archive_address.h"
#include "ui/commands.h"
#include "ui/index_loader.h"
#include "ui/index_texts.h"
#include "ui/save_all.h"
#include "ui/save_texts.h"
#include "ui/texts.h"

#include <QEventLoop>
#include <QTimer>

#include <csignal>

namespace ui {

namespace {

// Of a type that a signal handler may write. Nothing is woken by the write: the timers below look
// at the flag every 50 ms.
volatile std::sig_atomic_t cancelRequested = 0;

// The whole index of the root, or nothing with the cause written to err.
std::optional<filelist::Collection> loadIndex(const IndexCommandOptions& options,
                                              QTextStream& err) {
    // Two steps can come out empty: the media root may not be an archive root, or the archive may
    // have no index root. Both end in the same message.
    const std::optional<player::ArchiveRoot> archive = player::archiveRootOf(options.mediaRoot);
    const std::optional<filelist::IndexRoot> root =
        archive ? filelist::indexRootOf(archive->prefix, archive->original) : std::nullopt;
    if (!root) {
        err << text(kTextNoIndexPattern).arg(options.mediaRoot) << Qt::endl;
        return std::nullopt;
    }
    filelist::Collection collection(options.mediaRoot, root);
    IndexLoader loader(*root, {options.indexUrl, options.timeouts, options.retry});
    QEventLoop loop;
    QObject::connect(&loader, &IndexLoader::rowsArrived,
                     [&](const std::vector<filelist::CdxRow>& rows) { collection.addRows(rows); });
    QObject::connect(&loader, &IndexLoader::finished, &loop, &QEventLoop::quit);
    QTimer poll; // Ctrl+C while the index loads ends the command too
    QObject::connect(&poll, &QTimer::timeout, &loop, [&loop] {
        if (cancelRequested) {
            loop.quit();
        }
    });
    poll.start(50);
    loader.start();
    // The loader can finish inside start(), for instance when it fails at once. The quit() sent
    // then has no running loop to end, so entering exec() afterwards would wait for a signal that
    // has already passed.
    if (loader.state() == IndexLoader::State::Loading) {
        loop.exec();
    }
    // The flag counts only while the loading is unfinished. If the index was completed just
    // before, the collection is still returned and the flag stays set, so a save that follows is
    // cancelled on its first poll.
    if (cancelRequested && loader.state() == IndexLoader::State::Loading) {
        err << text(kTextBatchCancelled) << Qt::endl;
        return std::nullopt;
    }
    if (loader.state() != IndexLoader::State::Done) {
        err << loader.failure() << Qt::endl;
        return std::nullopt;
    }
    return collection;
}

QString stateWord(download::BatchFile::State state) {
    using State = download::BatchFile::State;
    switch (state) {
    case State::Saved:
        return QStringLiteral("saved");
    case State::Unchanged:
        return QStringLiteral("unchanged");
    case State::Cancelled:
        return QStringLiteral("cancelled");
    case State::Failed:
    case State::Waiting:
    case State::Running:
        break;
    }
    return QStringLiteral("not saved");
}

// Tells standard error when the server asks for a pause (and every 10 s while it lasts) and
// when the batch's pace changes.
class ServerWatch {
public:
    void tell(const download::BatchSave& batch, QTextStream& err) {
        const auto now = std::chrono::steady_clock::now();
        if (const auto pause = batch.serverPauseLeft()) {
            // A pause is told when first noticed, then again once 10 s have passed since the last
            // telling, although this runs on every poll.
            if (!toldPause_ || now - *toldPause_ >= std::chrono::seconds(10)) {
                toldPause_ = now;
                // Rounds up to whole seconds: 1 gives 1, 1000 gives 1 and 1001 gives 2, so a short
                // remainder is not told as 0.
                err << text(kTextServerBusyLinePattern).arg((pause->count() + 999) / 1000)
                    << Qt::endl;
            }
        } else {
            toldPause_.reset();
        }
        const std::optional<int> pace = batch.serverPace();
        // Only a pace that differs from the last one seen is told. Losing the pace is stored
        // silently, so the same number is told again if it returns later.
        if (pace && pace != toldPace_) {
            err << text(kTextPacingLinePattern).arg(*pace) << Qt::endl;
        }
        toldPace_ = pace;
    }

private:
    std::optional<std::chrono::steady_clock::time_point> toldPause_;
    std::optional<int> toldPace_;
};

} // namespace

int listIndex(const IndexCommandOptions& options, QTextStream& out, QTextStream& err) {
    // Cleared before loading, so that a cancel meant for an earlier command in the same process
    // does not end this one.
    cancelRequested = 0;
    const std::optional<filelist::Collection> collection = loadIndex(options, err);
    if (!collection) {
        return 1;
    }
    for (const filelist::CollectedFile& file : collection->files()) {
        // The dash keeps three fields on each line when a file has no capture.
        out << file.path << '\t' << (file.capture.isEmpty() ? QStringLiteral("-") : file.capture)
            << '\t' << file.address << '\n';
    }
    out.flush();
    return 0;
}

int saveIndex(const IndexCommandOptions& options, QTextStream& out, QTextStream& err) {
    cancelRequested = 0;
    const std::optional<filelist::Collection> collection = loadIndex(options, err);
    if (!collection) {
        return 1;
    }
    download::BatchSave::Options batchOptions;
    batchOptions.mediaRoot = options.mediaRoot;
    batchOptions.folder = options.saveFolder;
    batchOptions.timeouts = options.timeouts;
    batchOptions.retry = options.retry;
    QStringList addresses;
    for (const filelist::CollectedFile& file : collection->files()) {
        addresses.append(file.address);
        batchOptions.paths.insert(file.address, file.path);
    }
    download::BatchSave batch(batchOptions, addresses);

    using State = download::BatchFile::State;
    // Runs parallel to batch.files() by index, so each file's outcome is told once however often
    // tell() scans the list.
    std::vector<bool> told(batch.files().size(), false);
    int finished = 0;
    const auto tell = [&] {
        for (std::size_t i = 0; i < batch.files().size(); ++i) {
            const download::BatchFile& file = batch.files()[i];
            if (told[i] || file.state == State::Waiting || file.state == State::Running) {
                continue;
            }
            told[i] = true;
            // Path and state go in together, so a "%4" within a path is not taken for the marker
            // of the state. The running number counts files in the order they are told, not their
            // place in the batch.
            err << QStringLiteral("%1/%2 %3 %4")
                       .arg(++finished)
                       .arg(batch.files().size())
                       .arg(file.path.isEmpty() ? file.address : file.path,
                            stateWord(file.state) + batchFileNotes(file))
                << Qt::endl;
        }
    };
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(50);
    ServerWatch watch;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (cancelRequested && !batch.isFinished()) {
            batch.cancel();
        }
        tell();
        watch.tell(batch, err);
    });
    QObject::connect(&batch, &download::BatchSave::finished, &loop, &QEventLoop::quit);
    poll.start();
    batch.start();
    // As with the loader, a batch that is already finished after start() must not be waited for.
    if (!batch.isFinished()) {
        loop.exec();
    }
    // Files that ended after the last poll have not been told yet, as finished leaves the loop
    // without another tick.
    tell();

    const int notSaved = batch.count(State::Failed) + batch.count(State::Cancelled);
    out << saveAllSummary(batch.wasCancelled(), batch.count(State::Saved),
                          batch.count(State::Unchanged), notSaved, batch.checksumError(),
                          batch.shutOut())
        << '\n';
    for (const download::BatchFile& file : batch.files()) {
        if (file.state == State::Failed) {
            out << (file.path.isEmpty() ? file.address : file.path) << ": "
                << batchFailureText(file, {options.saveFolder, false}) << '\n';
        } else if (file.state == State::Cancelled) {
            out << file.path << ": " << text(kTextSaveFailedPrefix) << text(kTextBatchCancelled)
                << '\n';
        }
    }
    out.flush();
    // Success needs both: no failed or cancelled file, and no checksum error. Unchanged files do
    // not count against it.
    return notSaved == 0 && batch.checksumError().isEmpty() ? 0 : 1;
}

void cancelIndexSave() {
    cancelRequested = 1;
}

} // namespace ui
