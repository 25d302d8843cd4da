/*
 * Saves a list of addresses into one folder, several transfers at a time, and records the
 * checksums of what it holds at the end. start() prepares the folder and calls fillSlots(), which
 * launches waiting files up to the concurrency limit; advance() collects ended transfers, settle()
 * decides whether a file is done, failed or to be tried again, and free slots are filled once
 * more. When no file is running or waiting, end() has the checksums written and ended() emits
 * finished(). The vectors for retries run parallel to files_, so an index means the same file in
 * each of them. Apart from the thread that writes the checksums, the work is driven by the event
 * loop.
 */
#include "download/batch_save.h"

#include "download/checksums.h"

#include "collection/saved_path.h"
#include "collection/server_index.h"
#include "download/replacing_file.h"
#include "net/address.h"
#include "net/host_gate.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iterator>

namespace download {

namespace {

// Filters paths handed in by the caller; one that is not a safe relative path becomes no path at
// all, and the constructor then fails the file.
std::optional<QString> safePath(const QString& path) {
    return collection::isSafeRelativePath(path) ? std::optional(path) : std::nullopt;
}

CopyResult folderFailure(const QString& folder, int error) {
    const QString text = QStringLiteral("The folder %1 could not be created: %2.")
                             .arg(folder, qt_error_string(error));
    return {false, kWriteFailed, text, text};
}

// Creates every folder of relative under root, refusing a symbolic link on the way so that no
// byte lands outside root. 0 or the error.
int makeFolders(const QString& root, const QString& relative) {
    // Walks down one segment at a time: for "a/b" it checks or makes root/a, then root/a/b. lstat
    // is used because stat would follow a link and report the folder behind it. The root itself is
    // neither checked nor created here.
    QString path = root;
    for (const QString& segment : relative.split(QLatin1Char('/'))) {
        path += QLatin1Char('/') + segment;
        const QByteArray name = QFile::encodeName(path);
        struct stat existing {};
        if (::lstat(name.constData(), &existing) == 0) {
            if (S_ISLNK(existing.st_mode)) {
                return ELOOP;
            }
            if (!S_ISDIR(existing.st_mode)) {
                return ENOTDIR;
            }
            continue;
        }
        if (::mkdir(name.constData(), 0777) != 0 && errno != EEXIST) {
            return errno;
        }
    }
    return 0;
}

// The write end of the pipe that the signal handler tells the event loop through.
int signalPipe[2] = {-1, -1};

// Runs inside a signal handler, so it is limited to async-signal-safe calls such as write; the
// real work happens in the notifier's slot. errno is put back because the interrupted code may be
// about to read it.
void onTerminationSignal(int signal) {
    const unsigned char number = static_cast<unsigned char>(signal);
    const int saved = errno;
    (void)!::write(signalPipe[1], &number, 1);
    errno = saved;
}

// previousActions is filled and restored by the same index, so the two arrays must keep the same
// order and length.
constexpr int kTerminationSignals[] = {SIGTERM, SIGINT};
// What the process did with them before a batch watched them.
struct sigaction previousActions[std::size(kTerminationSignals)];

} // namespace

// Ties a running transfer to its place in files_. The index stays valid because files_ gets no new
// entries after the constructor.
struct BatchSave::Slot {
    std::size_t index;
    std::unique_ptr<FileTransfer> transfer;
};

// Settles where each distinct address will be saved, without touching the disk or the network. A
// path given for the address wins over one derived from mediaRoot, and an unsafe given path is not
// replaced by the derived one. A file left without a path starts as Failed, so it is never
// launched but still counts in the totals.
BatchSave::BatchSave(Options options, const QStringList& addresses, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    // Addresses are compared as plain text, and the first occurrence keeps its place in the order.
    QSet<QString> seen;
    for (const QString& address : addresses) {
        if (seen.contains(address)) {
            continue;
        }
        seen.insert(address);
        BatchFile file;
        file.address = address;
        const auto given = options_.paths.constFind(address);
        if (given != options_.paths.constEnd()) {
            file.path = safePath(*given).value_or(QString());
        } else if (!options_.mediaRoot.isEmpty()) {
            file.path = collection::savedPathOf(options_.mediaRoot, address).value_or(QString());
        }
        // The path is cleared so that the check below fails the file; reservedName keeps the
        // reason apart from an address that gave no path.
        if (!file.path.isEmpty() && !collection::isSavablePath(file.path)) {
            file.path.clear();
            file.reservedName = true;
        }
        if (file.path.isEmpty()) {
            file.state = BatchFile::State::Failed;
        } else if (given == options_.paths.constEnd()) {
            // Looked up only for derived paths: a path chosen by the caller has no earlier naming
            // to move from.
            if (const std::optional<QString> earlier =
                    collection::earlierSavedPathOf(options_.mediaRoot, QUrl(address))) {
                earlierPaths_.insert(file.path, *earlier);
            }
        }
        files_.push_back(std::move(file));
    }
    retries_.assign(files_.size(), net::Attempts(options_.retry));
    retryPending_.assign(files_.size(), false);
    retryAt_.resize(files_.size());
}

// The order matters: transfers go before the session they use, and the checksum thread is joined
// because it writes to a member and a joinable std::thread must not be destroyed.
BatchSave::~BatchSave() {
    watchTerminationSignals(false);
    running_.clear(); // before the session they run on
    if (checksumWriter_.joinable()) {
        checksumWriter_.join();
    }
}

// One batch at a time watches: the handlers and the pipe are the process's.
void BatchSave::watchTerminationSignals(bool on) {
    if (!on) {
        if (!signalWatch_) {
            return;
        }
        // The old actions come back before the pipe is closed, so that the handler is no longer
        // installed when its descriptor goes away.
        for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
            sigaction(kTerminationSignals[i], &previousActions[i], nullptr);
        }
        // It may be the notifier whose signal is being served.
        signalWatch_->setEnabled(false);
        signalWatch_->deleteLater();
        signalWatch_ = nullptr;
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
        return;
    }
    // Without a pipe, or while another batch holds it, this batch goes on unwatched and the signal
    // actions stay as they are. Both ends are non-blocking, so a full pipe cannot hang the
    // handler.
    if (signalWatch_ || signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    signalWatch_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(signalWatch_, &QSocketNotifier::activated, this, [this] {
        unsigned char number = 0;
        if (::read(signalPipe[0], &number, 1) == 1 && !finished_) {
            // Stored before cancel(), which emits finished() before it returns, so that a listener
            // already finds the signal's number.
            interruption_ = number;
            cancel();
        }
    });
    // The handlers are installed last, when the pipe and its notifier exist. SA_RESTART lets many
    // interrupted system calls resume instead of failing with EINTR.
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
        sigaction(kTerminationSignals[i], &action, &previousActions[i]);
    }
}

// Runs once; later calls return at once. Earlier copies are moved before any file is launched, so
// that the transfers find them under their new names, and the checksum lines are read for the old
// names as well as the new ones.
void BatchSave::start() {
    if (started_) {
        return;
    }
    started_ = true;
    if (options_.cancelOnTerminationSignals) {
        watchTerminationSignals(true);
    }
    clearedFolders_.insert(options_.folder); // where SHA256SUMS is written
    RemoveStaleParts(options_.folder);
    QSet<QString> paths;
    for (const BatchFile& file : files_) {
        if (!file.path.isEmpty()) {
            paths.insert(file.path);
        }
    }
    const QHash<QString, QString> moved = moveEarlierCopies();
    for (auto it = moved.begin(); it != moved.end(); ++it) {
        paths.insert(it.key());
    }
    listed_ = ListedChecksums(options_.folder, paths);
    // A moved copy is checked against the line it had.
    for (auto it = moved.begin(); it != moved.end(); ++it) {
        // The old name's line is entered under the new name: if old/a.swf became new/a.swf,
        // launch() will look for new/a.swf.
        if (const auto line = listed_.constFind(it.key()); line != listed_.constEnd()) {
            listed_.insert(it.value(), *line);
        }
    }
    session_ = net::Session::openDriven(AgentName().toStdString(), [this] { advance(); });
    // With no session nothing can be launched, so the waiting files fail here. fillSlots() then
    // finds nothing to do, and its advance() brings the batch to its normal end.
    if (!session_) {
        for (BatchFile& file : files_) {
            if (file.state == BatchFile::State::Waiting) {
                file.state = BatchFile::State::Failed;
                file.result = {false, kOpenFailed,
                               QStringLiteral("An error occurred calling InternetOpen function")};
            }
        }
    }
    fillSlots();
}

// Renames copies saved under an earlier path to the path used now and returns old path to new path
// for those that really moved. A copy is left alone when it is not a regular file or when
// something already exists at the new path, so nothing there is overwritten.
QHash<QString, QString> BatchSave::moveEarlierCopies() {
    QHash<QString, QString> moved;
    for (auto it = earlierPaths_.begin(); it != earlierPaths_.end(); ++it) {
        const QString& path = it.key();
        const QString target = options_.folder + u'/' + path;
        const QString earlier = options_.folder + u'/' + it.value();
        struct stat info {};
        if (::lstat(QFile::encodeName(earlier).constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
            ::lstat(QFile::encodeName(target).constData(), &info) == 0) {
            continue;
        }
        const qsizetype slash = path.lastIndexOf(u'/');
        if (slash > 0 && makeFolders(options_.folder, path.left(slash)) != 0) {
            continue; // the file's transfer says why
        }
        if (::rename(QFile::encodeName(earlier).constData(),
                     QFile::encodeName(target).constData()) == 0) {
            moved.insert(it.value(), path);
        }
    }
    return moved;
}

// Fails the file with code 429 and returns true while the gate reports its host closed; an address
// that does not parse is never taken as shut out.
bool BatchSave::failIfShutOut(BatchFile& file) {
    const std::optional<QUrl> address = net::parseAddress(file.address);
    const std::optional<net::Closure> closure =
        address ? net::HostGate::instance().closure(*address) : std::nullopt;
    if (!closure) {
        return false;
    }
    // The text is built at the first closure and reused, so the files failed for it carry one
    // message. Minutes are rounded up: 150 seconds give (150 + 59) / 60 = 3. Unchanged files count
    // as saved.
    if (shutOut_.isEmpty()) {
        const int saved = count(BatchFile::State::Saved) + count(BatchFile::State::Unchanged);
        const QDateTime again = QDateTime::fromSecsSinceEpoch(
            std::chrono::ceil<std::chrono::seconds>(closure->until.time_since_epoch()).count());
        shutOut_ = QStringLiteral("the server asked to wait %1 minutes; saved so far: %2 of %3 "
                                  "files; run again after %4")
                       .arg((closure->asked.count() + 59) / 60)
                       .arg(saved)
                       .arg(files_.size())
                       .arg(again.toString(QStringLiteral("HH:mm")));
    }
    file.state = BatchFile::State::Failed;
    file.result = {false, 429, shutOut_, shutOut_};
    return true;
}

// Each waiting file is checked by its own address, so files of other hosts keep waiting. Clearing
// retryPending_ makes a timer that is still running return without effect.
void BatchSave::failShutOutFiles() {
    for (std::size_t index = 0; index < files_.size(); ++index) {
        if (files_[index].state == BatchFile::State::Waiting && failIfShutOut(files_[index])) {
            retryPending_[index] = false;
        }
    }
}

// Takes a waiting file as far as it can go: it ends either as a running transfer or already
// settled, by a closed host, a folder that cannot be made or a local answer. In the settled cases
// no slot is used, and fillSlots() goes on to the next file.
void BatchSave::launch(std::size_t index) {
    BatchFile& file = files_[index];
    if (failIfShutOut(file)) {
        return; // nothing more is asked of that host in this run
    }
    ++file.attempts;
    const qsizetype slash = file.path.lastIndexOf(QLatin1Char('/'));
    if (slash > 0) {
        const int error = makeFolders(options_.folder, file.path.left(slash));
        if (error != 0) {
            file.state = BatchFile::State::Failed;
            file.result = folderFailure(file.path.left(slash), error);
            return;
        }
    }
    // For "play/v2/a.swf" this is the batch folder plus "/play/v2"; a bare "a.swf" has no slash
    // and uses the batch folder, which start() has already cleared.
    const QString folder =
        options_.folder + (slash > 0 ? QLatin1Char('/') + file.path.left(slash) : QString());
    if (!clearedFolders_.contains(folder)) {
        clearedFolders_.insert(folder);
        RemoveStaleParts(folder);
    }
    auto slot = std::make_unique<Slot>();
    slot->index = index;
    // Queued: the gate calls back from inside another transfer's end.
    const auto wake = [this] {
        QMetaObject::invokeMethod(
            this, [this] { advance(); }, Qt::QueuedConnection);
    };
    const QString target = options_.folder + QLatin1Char('/') + file.path;
    // A copy that no longer matches its line is no copy to ask about: only a whole new one
    // mends it. Checked once, before the file's first request.
    const auto line = listed_.constFind(file.path);
    // An empty digest from FileDigest sets neither field, so the file is treated like one without
    // a checksum line. The outcome is kept in file, so later attempts still know about a damaged
    // copy.
    if (file.attempts == 1 && line != listed_.constEnd()) {
        const QByteArray onDisk = FileDigest(target);
        if (onDisk == *line) {
            file.digest = *line;
        } else if (!onDisk.isEmpty()) {
            file.damagedOnDisk = true;
        }
    }
    if (file.attempts == 1 && settleLocally(file, target)) {
        return;
    }
    // conditional is off for a damaged copy, since an answer of "not modified" would leave the
    // damage in place. Expected digests are looked up by address, not by path.
    FileTransfer::Options transferOptions{.timeouts = options_.timeouts,
                                          .conditional = !file.damagedOnDisk,
                                          .movie = true,
                                          .digest = options_.digests.value(file.address)};
    transferOptions.removeStaleParts = false; // done above, once per folder
    transferOptions.wake = wake;
    slot->transfer =
        std::make_unique<FileTransfer>(*session_, file.address, target, transferOptions);
    file.state = BatchFile::State::Running;
    slot->transfer->start();
    running_.push_back(std::move(slot));
}

// Tries to settle the file from bytes the caller already has, without a request. False means that
// there is no local answer and the transfer must run; true means that the state is final, be it
// Failed, Unchanged or Saved.
bool BatchSave::settleLocally(BatchFile& file, const QString& target) {
    if (!options_.localAnswer) {
        return false;
    }
    const std::optional<LocalAnswer> answer = options_.localAnswer(file.address);
    if (!answer) {
        return false;
    }
    if (!answer->failure.isEmpty()) {
        file.state = BatchFile::State::Failed;
        file.result = CopyResult{false, kReadFailed, answer->failure, answer->failure};
        return true;
    }
    const QString recorded = options_.digests.value(file.address);
    // A recorded digest must match the local bytes; the comparison ignores case, and without a
    // recorded digest the bytes are taken as they are.
    if (!recorded.isEmpty() &&
        collection::captureDigest(answer->bytes).compare(recorded, Qt::CaseInsensitive) != 0) {
        const QString other = QStringLiteral("the saved copy holds another capture of the file");
        file.state = BatchFile::State::Failed;
        file.result = CopyResult{false, kReadFailed, other, other};
        return true;
    }
    const QByteArray digest =
        QCryptographicHash::hash(answer->bytes, QCryptographicHash::Sha256).toHex();
    // The file on disk was hashed already when it matched its SHA256SUMS line.
    const QByteArray onDisk = file.digest.isEmpty() ? FileDigest(target) : file.digest;
    // A copy that differs from its checksum line is written again even if it equals these bytes,
    // and then counts as Saved.
    if (!file.damagedOnDisk && onDisk == digest) {
        file.state = BatchFile::State::Unchanged;
        file.digest = digest;
        return true;
    }
    ReplacingFile out(target);
    // The chain stops at the first step that fails, so commit() is reached only after everything
    // has been written.
    if (!out.open() || !out.write(answer->bytes.constData(), std::size_t(answer->bytes.size())) ||
        !out.commit()) {
        file.state = BatchFile::State::Failed;
        const QString why = QStringLiteral("The file %1 could not be saved: %2.")
                                .arg(QFileInfo(target).fileName(), out.errorString());
        file.result = CopyResult{false, kWriteFailed, why, why};
        return true;
    }
    file.state = BatchFile::State::Saved;
    file.digest = digest;
    bytesDone_ += answer->bytes.size();
    return true;
}

// Launches in list order until the limit is reached. With a limit of 2 and three files, the third
// waits until one of the first two ends. A file whose retry timer is still running is passed over
// although its state is Waiting.
void BatchSave::fillSlots() {
    for (std::size_t index = 0; index < files_.size() && !cancelled_; ++index) {
        if (static_cast<int>(running_.size()) >= options_.concurrency) {
            break;
        }
        if (files_[index].state == BatchFile::State::Waiting && !retryPending_[index]) {
            launch(index);
        }
    }
    advance();
}

// Called by the session, by a transfer's wake and by fillSlots(), so it may be entered again while
// it works; advancing_ turns such a nested call away before it can change running_ under the loop.
void BatchSave::advance() {
    if (advancing_ || finished_) {
        return;
    }
    advancing_ = true;
    bool settled = false;
    // No increment after an erase: the next transfer has moved into position i.
    for (std::size_t i = 0; i < running_.size();) {
        if (!running_[i]->transfer->advance()) {
            ++i;
            continue;
        }
        // The slot leaves running_ before settle() adds its bytes to bytesDone_, so that
        // bytesReceived() does not count them twice.
        std::unique_ptr<Slot> slot = std::move(running_[i]);
        running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
        settle(slot->index, *slot->transfer);
        settled = true;
    }
    // Must be reset before fillSlots(), whose own advance() would otherwise return without
    // collecting anything.
    advancing_ = false;
    if (settled && !cancelled_) {
        fillSlots();
    }
    const bool busy =
        !running_.empty() || std::any_of(files_.begin(), files_.end(), [](const BatchFile& file) {
            return file.state == BatchFile::State::Waiting;
        });
    // The nested advance() in fillSlots() may have ended the batch already; ending_ keeps end()
    // from running a second time.
    if (!busy && started_ && !finished_ && !ending_) {
        end();
    }
}

// Turns a finished transfer into the file's state. Only a failure goes past the switch, where a
// closed host is checked first, then whether another attempt is allowed.
void BatchSave::settle(std::size_t index, FileTransfer& transfer) {
    BatchFile& file = files_[index];
    bytesDone_ += transfer.received();
    switch (transfer.outcome()) {
    case FileTransfer::Outcome::Saved:
        file.state = BatchFile::State::Saved;
        file.shorterThanHeader = transfer.shorterThanHeader();
        file.digest = transfer.savedDigest();
        return;
    case FileTransfer::Outcome::Unchanged:
        file.state = BatchFile::State::Unchanged;
        return;
    case FileTransfer::Outcome::Running:
    case FileTransfer::Outcome::Cancelled:
        file.state = BatchFile::State::Cancelled;
        return;
    case FileTransfer::Outcome::Failed:
        break;
    }
    file.result = transfer.result();
    // A host that answered this batch and now refuses, beyond its pauses, is there: it is
    // shutting us out, and the machine is not offline.
    const std::optional<QUrl> address = net::parseAddress(file.address);
    if (transfer.trouble() == net::Cause::ConnectionRefused && address &&
        net::HostGate::instance().answeredBefore(*address)) {
        const QString refused = QStringLiteral("the server refused connections (it may be "
                                               "blocking this address); try again later");
        file.result.cause = refused;
        file.result.notConnected = false;
    }
    if (failIfShutOut(file)) {
        failShutOutFiles(); // the rest of its host's files, at once
        return;
    }
    // Each file has its own retry budget. An empty delay means that no further attempt is due.
    const auto delay = retries_[index].afterFailure(transfer.end());
    if (!delay) {
        file.state = BatchFile::State::Failed; // with the server's last answer as the cause
        return;
    }
    // Waiting keeps advance() from ending the batch during the delay, while retryPending_ keeps
    // fillSlots() from launching the file too early.
    file.state = BatchFile::State::Waiting;
    retryPending_[index] = true;
    retryAt_[index] = std::chrono::steady_clock::now() + *delay;
    QTimer::singleShot(*delay, this, [this, index] {
        if (!retryPending_[index]) {
            return; // failed meanwhile
        }
        retryPending_[index] = false;
        if (!cancelled_ && !finished_) {
            fillSlots();
        }
    });
}

// Settles everything before it returns: running and waiting files become Cancelled, the checksums
// are written and finished() is emitted. Files already saved keep their state.
void BatchSave::cancel() {
    if (finished_) {
        return;
    }
    if (ending_) { // every file is settled; only the checksums are still being written
        // Waits for the writer and finishes here; the call the thread has queued then finds
        // finished_ set and does nothing.
        if (checksumWriter_.joinable()) {
            checksumWriter_.join();
            ended(writerError_);
        }
        return;
    }
    // Set first, so that retry timers and fillSlots() launch nothing more, and end() writes the
    // checksums on this thread.
    cancelled_ = true;
    for (const auto& slot : running_) {
        slot->transfer->cancel();
        files_[slot->index].state = BatchFile::State::Cancelled;
    }
    running_.clear();
    for (BatchFile& file : files_) {
        if (file.state == BatchFile::State::Waiting) {
            file.state = BatchFile::State::Cancelled;
        }
    }
    end();
}

void BatchSave::end() {
    ending_ = true;
    // Only what the batch checked gets a new line; a file that failed keeps its old copy, and
    // that copy its old line.
    std::vector<ChecksumEntry> paths;
    bool anyOnDisk = false;
    for (const BatchFile& file : files_) {
        const bool onDisk =
            file.state == BatchFile::State::Saved || file.state == BatchFile::State::Unchanged;
        if (file.path.isEmpty() || !onDisk) {
            continue;
        }
        // The last field is true when no digest is known, as for a file the server reported
        // unchanged that had no checksum line.
        paths.push_back({file.path, file.digest, file.digest.isEmpty()});
        anyOnDisk = true;
    }
    const QString folder = options_.folder;
    if (cancelled_) {
        // Cancel returns with everything settled, the checksums included.
        ended(UpdateChecksums(folder, paths, anyOnDisk).error);
        return;
    }
    // A large SHA256SUMS takes a while: the event loop goes on meanwhile.
    checksumWriter_ = std::thread([this, folder, paths, anyOnDisk] {
        // The thread works on copies of the list and the folder. writerError_ is its one shared
        // result, read after a join or in the call queued once it is written.
        writerError_ = UpdateChecksums(folder, paths, anyOnDisk).error;
        // Dropped when the batch is gone; its destructor waits for this thread first.
        QMetaObject::invokeMethod(
            this, [this] { ended(writerError_); }, Qt::QueuedConnection);
    });
}

// May be reached both from cancel() and from the thread's queued call; the first one wins, so
// finished() is emitted once.
void BatchSave::ended(const QString& checksumError) {
    if (finished_) {
        return;
    }
    if (checksumWriter_.joinable()) {
        checksumWriter_.join();
    }
    // The signal watch and finished_ are settled before the signal goes out, so a listener may
    // start another watching batch or call cancel() on this one, which then returns at once.
    watchTerminationSignals(false);
    checksumError_ = checksumError;
    finished_ = true;
    emit finished();
}

QList<WaitingFile> BatchSave::waiting() const {
    QList<WaitingFile> list;
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t index = 0; index < files_.size(); ++index) {
        if (!retryPending_[index]) {
            continue;
        }
        // Rounded up to whole seconds, so 1.2 s shows as 2; a retry that is overdue shows as 0.
        const auto left = std::chrono::ceil<std::chrono::seconds>(retryAt_[index] - now);
        list.append({files_[index].path, static_cast<int>(std::max<long long>(0, left.count()))});
    }
    return list;
}

int BatchSave::finishedCount() const {
    return static_cast<int>(std::count_if(files_.begin(), files_.end(), [](const BatchFile& f) {
        return f.state != BatchFile::State::Waiting && f.state != BatchFile::State::Running;
    }));
}

int BatchSave::count(BatchFile::State state) const {
    return static_cast<int>(std::count_if(
        files_.begin(), files_.end(), [state](const BatchFile& f) { return f.state == state; }));
}

// Adds the running transfers' progress to the bytes of settled files, local answers that were
// written included.
long long BatchSave::bytesReceived() const {
    long long total = bytesDone_;
    for (const auto& slot : running_) {
        total += slot->transfer->received();
    }
    return total;
}

// Asks about the host of mediaRoot, not the hosts of the individual files; a root that does not
// parse gives no value.
std::optional<std::chrono::milliseconds> BatchSave::serverPauseLeft() const {
    const std::optional<QUrl> root = net::parseAddress(options_.mediaRoot);
    return root ? net::HostGate::instance().pauseLeft(*root) : std::nullopt;
}

bool BatchSave::serverRefusing() const {
    const std::optional<QUrl> root = net::parseAddress(options_.mediaRoot);
    return root && net::HostGate::instance().refusing(*root);
}

std::optional<int> BatchSave::serverPace() const {
    const std::optional<QUrl> root = net::parseAddress(options_.mediaRoot);
    const std::optional<net::Pace> pace =
        root ? net::HostGate::instance().pace(*root) : std::nullopt;
    if (!pace || pace->window.count() <= 0) {
        return std::nullopt;
    }
    // Converts to requests per minute: 30 requests in a window of 20000 ms give 30 * 60000 / 20000
    // = 90. The division drops any fraction, and the zero window was ruled out above.
    return static_cast<int>(pace->requests * 60'000LL / pace->window.count());
}

QStringList BatchSave::inFlight() const {
    QStringList paths;
    for (const auto& slot : running_) {
        paths.append(files_[slot->index].path);
    }
    return paths;
}

} // namespace download
