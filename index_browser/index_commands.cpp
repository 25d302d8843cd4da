/*
 * Lists or saves the files of an archive root's index without a window, running the loader to its
 * end in a local event loop. Both commands get a complete collection from loadIndex() first; one
 * prints it as tab-separated lines, the other hands its addresses to a batch and reports each file
 * as it ends. An offline listing reads the saved copy instead. Results go to out and progress to
 * err. Ctrl+C arrives as a flag that cancelIndexSave() sets and the timers of the running loops
 * poll.
 */
#include "index_browser/index_commands.h"

#include "collection/saved_copy.h"
#include "collection/server_index.h"
#include "index_browser/index_loader.h"
#include "index_browser/index_texts.h"
#include "save_all/save_all.h"
#include "ui_base/save_reports.h"
#include "ui_base/save_texts.h"
#include "ui_base/texts.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <csignal>

namespace ui {

namespace {

// The type a signal handler may write. It is set back to 0 before an index is loaded, so an
// earlier cancel does not end a later command.
volatile std::sig_atomic_t cancelRequested = 0;

// The whole index of the root, or nothing with the cause written to err.
std::optional<collection::Collection> loadIndex(const IndexCommandOptions& options,
                                                QTextStream& err) {
    // Checked first because the loader dereferences the collection's index root when it is made.
    const std::optional<collection::ArchiveRoot> root = collection::indexRootOf(options.mediaRoot);
    if (!root) {
        err << text(kTextNoIndexPattern).arg(options.mediaRoot) << Qt::endl;
        return std::nullopt;
    }
    collection::Collection collection(options.mediaRoot, root);
    // The loader keeps a reference to the collection, which therefore has to be declared before it
    // and outlive it.
    IndexLoader loader(collection,
                       {options.indexUrl, options.timeouts, options.retry, options.limits});
    QEventLoop loop;
    QObject::connect(&loader, &IndexLoader::finished, &loop, &QEventLoop::quit);
    QTimer poll; // Ctrl+C while the index loads ends the command too
    QObject::connect(&poll, &QTimer::timeout, &loop, [&loop] {
        if (cancelRequested) {
            loop.quit();
        }
    });
    poll.start(50);
    QTimer progress; // a long index shows that it is still being read
    QObject::connect(&progress, &QTimer::timeout, &loop, [&] {
        err << text(kTextIndexProgressPattern).arg(loader.pages()).arg(collection.filesRead())
            << Qt::endl;
    });
    progress.start(options.progressEvery);
    loader.start();
    // start() can end at once, for example when no session opens. finished() has then been emitted
    // already, and a quit() before exec() has no effect, so entering the loop would wait for ever.
    if (loader.state() == IndexLoader::State::Loading) {
        loop.exec();
    }
    // Only an unfinished index is given up. If the flag came just as the last page was read, the
    // collection is still returned, and in saveIndex() the batch's poll sees the flag and cancels
    // there.
    if (cancelRequested && loader.state() == IndexLoader::State::Loading) {
        err << text(kTextBatchCancelled) << Qt::endl;
        return std::nullopt;
    }
    if (loader.state() != IndexLoader::State::Done) {
        err << loader.failure() << Qt::endl;
        return std::nullopt;
    }
    if (collection.leftOut() > 0) {
        err << leftOutText(collection.leftOut()) << Qt::endl;
    }
    return collection;
}

// Keeps a column visible where the value is missing, instead of two tabs in a row.
QString orDash(const QString& field) {
    return field.isEmpty() ? QStringLiteral("-") : field;
}

void printLine(QTextStream& out, const QString& path, const QString& timestamp,
               const QString& address, const QString& digest) {
    out << path << '\t' << orDash(timestamp) << '\t' << address << '\t' << orDash(digest) << '\n';
}

// The saved copy's files, as the index's would be listed.
int listSavedCopy(const IndexCommandOptions& options, QTextStream& out) {
    // Made without an index root even when the media root is an archive's: all that is listed
    // comes from the saved copy.
    collection::Collection copy(options.mediaRoot, std::nullopt);
    copy.addSaved(collection::listedFiles(options.savedCopyFolder));
    const QString folder = QFileInfo(options.savedCopyFolder).absoluteFilePath();
    for (const collection::CollectedFile& file : copy.files()) {
        std::vector<collection::Version> versions = copy.versions(file.path);
        // A file without versions still gets its line: this stand-alone entry prints as path, "-",
        // the saved file's place, "-", 1 and the "*" of the chosen one.
        if (options.allVersions && versions.empty()) {
            versions.push_back(
                {.captures = 1, .chosen = true, .savedPath = copy.savedAt(file.path)});
        }
        if (!options.allVersions) {
            // A file only kept as versions/ lists the first of them.
            const QString path = file.saved || versions.empty() ? copy.savedAt(file.path)
                                                                : versions.front().savedPath;
            printLine(out, file.path, QString(), folder + u'/' + path, QString());
            continue;
        }
        for (const collection::Version& version : versions) {
            out << file.path << '\t' << orDash(version.first) << '\t' << folder << '/'
                << version.savedPath << "\t-\t" << version.captures << (version.chosen ? "\t*" : "")
                << '\n';
        }
    }
    out.flush();
    return 0;
}

QString stateWord(download::BatchFile::State state) {
    using State = download::BatchFile::State;
    // There is no default case, so a compiler that warns of unhandled enum values points out a new
    // state here.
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
    explicit ServerWatch(QString mediaRoot) : mediaRoot_(std::move(mediaRoot)) {}

    // Called at every poll, 20 times a second, so it has to remember what it has told.
    void tell(const download::BatchSave& batch, QTextStream& err) {
        const auto now = std::chrono::steady_clock::now();
        if (const auto pause = hostWaitText(mediaRoot_, true)) {
            // A pause of 25 s is told at about 0, 10 and 20 s.
            if (!toldPause_ || now - *toldPause_ >= std::chrono::seconds(10)) {
                toldPause_ = now;
                err << *pause << Qt::endl;
            }
        } else {
            // Forgotten once the pause is over, so that the next one is told at once, even within
            // 10 s.
            toldPause_.reset();
        }
        const std::optional<int> pace = batch.serverPace();
        if (pace && pace != toldPace_) {
            err << text(kTextPacingLinePattern).arg(*pace) << Qt::endl;
        }
        // Stored when there is no pace as well: a pace of 5 that ends and later returns as 5 is
        // told again.
        toldPace_ = pace;
    }

private:
    QString mediaRoot_;
    std::optional<std::chrono::steady_clock::time_point> toldPause_;
    std::optional<int> toldPace_;
};

} // namespace

int listIndex(const IndexCommandOptions& options, QTextStream& out, QTextStream& err) {
    if (options.offline) {
        return listSavedCopy(options, out);
    }
    cancelRequested = 0;
    const std::optional<collection::Collection> collection = loadIndex(options, err);
    if (!collection) {
        return 1;
    }
    for (const collection::CollectedFile& file : collection->files()) {
        if (!options.allVersions) {
            printLine(out, file.path, file.capture, file.address, file.digest);
            continue;
        }
        for (const collection::Version& version : collection->versions(file.path)) {
            // The index root can be dereferenced here: loadIndex() returns no collection without
            // one.
            out << file.path << '\t' << version.first << '\t'
                << collection::versionAddress(*collection->indexRoot(), file.path, version) << '\t'
                << orDash(version.digest) << '\t' << version.captures
                << (version.chosen ? "\t*" : "") << '\n';
        }
    }
    out.flush();
    return 0;
}

int saveIndex(const IndexCommandOptions& options, QTextStream& out, QTextStream& err) {
    cancelRequested = 0;
    const std::optional<collection::Collection> collection = loadIndex(options, err);
    if (!collection) {
        return 1;
    }
    download::BatchSave::Options batchOptions;
    batchOptions.mediaRoot = options.mediaRoot;
    batchOptions.folder = options.saveFolder;
    batchOptions.timeouts = options.timeouts;
    batchOptions.retry = options.retry;
    QStringList addresses;
    // The batch finds a file's path and digest by its address. A missing digest is not entered,
    // rather than entered as empty.
    const auto add = [&](const QString& address, const QString& path, const QString& digest) {
        addresses.append(address);
        batchOptions.paths.insert(address, path);
        if (!digest.isEmpty()) {
            batchOptions.digests.insert(address, digest);
        }
    };
    for (const collection::CollectedFile& file : collection->files()) {
        add(file.address, file.path, file.digest);
        if (!options.allVersions) {
            continue;
        }
        for (const collection::Version& version : collection->versions(file.path)) {
            // The chosen version is already in the batch under the file's own path, added above;
            // the others go to their version paths.
            if (!version.chosen) {
                add(collection::versionAddress(*collection->indexRoot(), file.path, version),
                    collection::versionPath(file.path, version), version.digest);
            }
        }
    }
    download::BatchSave batch(batchOptions, addresses);

    using State = download::BatchFile::State;
    std::vector<bool> told(batch.files().size(), false);
    int finished = 0;
    const auto tell = [&] {
        // Goes through all files each time and tells the newly ended ones, so the number counts
        // files in the order they are told: "3/120" is the third told, not the third in the list.
        for (std::size_t i = 0; i < batch.files().size(); ++i) {
            const download::BatchFile& file = batch.files()[i];
            if (told[i] || file.state == State::Waiting || file.state == State::Running) {
                continue;
            }
            told[i] = true;
            // The path and the state go in with a single arg() call, so a "%4" inside a path stays
            // as it is instead of being filled in.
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
    ServerWatch watch(options.mediaRoot);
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
    // A batch that ends within start() has already emitted finished(), so the loop is not entered,
    // as in loadIndex().
    if (!batch.isFinished()) {
        loop.exec();
    }
    // The loop quits as soon as the batch ends, so files that ended since the last poll are told
    // here.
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
    // A checksum error makes the exit code 1 even when each file was saved.
    return notSaved == 0 && batch.checksumError().isEmpty() ? 0 : 1;
}

// Does nothing but set the flag, as it may run inside a signal handler; the timers act on it
// within about 50 ms, while a list or a save is loading its index or a batch is running.
void cancelIndexSave() {
    cancelRequested = 1;
}

} // namespace ui
