#include "download/batch_save.h"

#include "download/replacing_file.h"
#include "net/address.h"
#include "net/host_gate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace download {

namespace {

bool safeSegment(const QString& segment) {
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
        return false;
    return std::none_of(segment.begin(), segment.end(), [](QChar c) {
        return c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20 ||
               c.unicode() == 0x7f;
    });
}

Result folderFailure(const QString& folder, int error) {
    const QString text = QStringLiteral("The folder %1 could not be created: %2.")
                             .arg(folder, qt_error_string(error));
    return {false, kWriteFailed, text, text};
}

// Creates every folder of relative under root, refusing a symbolic link on the way so that no
// byte lands outside root. 0 or the error.
int makeFolders(const QString& root, const QString& relative) {
    QString path = root;
    for (const QString& segment : relative.split(QLatin1Char('/'))) {
        path += QLatin1Char('/') + segment;
        const QByteArray name = QFile::encodeName(path);
        struct stat existing {};
        if (::lstat(name.constData(), &existing) == 0) {
            if (S_ISLNK(existing.st_mode))
                return ELOOP;
            if (!S_ISDIR(existing.st_mode))
                return ENOTDIR;
            continue;
        }
        if (::mkdir(name.constData(), 0777) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

QByteArray fileDigest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

} // namespace

std::optional<QString> MirrorPath(const QString& mediaRoot, const QString& address) {
    const QString prefix = mediaRoot + QLatin1Char('/');
    if (mediaRoot.isEmpty() || !address.startsWith(prefix))
        return std::nullopt;
    const QString path = address.mid(prefix.size());
    const QStringList segments = path.split(QLatin1Char('/'));
    if (!std::all_of(segments.begin(), segments.end(), safeSegment))
        return std::nullopt;
    return path;
}

struct BatchSave::Slot {
    std::size_t index;
    std::unique_ptr<FileTransfer> transfer;
};

BatchSave::BatchSave(Options options, const QStringList& addresses, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    QSet<QString> seen;
    for (const QString& address : addresses) {
        if (seen.contains(address))
            continue;
        seen.insert(address);
        BatchFile file;
        file.address = address;
        file.path = MirrorPath(options_.mediaRoot, address).value_or(QString());
        if (file.path.isEmpty())
            file.state = BatchFile::State::Failed;
        files_.push_back(std::move(file));
    }
    retryPending_.assign(files_.size(), false);
}

BatchSave::~BatchSave() {
    running_.clear(); // before the session they run on
}

void BatchSave::start() {
    if (started_)
        return;
    started_ = true;
    session_ = internet::Session::openDriven(AgentName().toStdString(), [this] { advance(); });
    if (!session_) {
        for (BatchFile& file : files_)
            if (file.state == BatchFile::State::Waiting) {
                file.state = BatchFile::State::Failed;
                file.result = {false, kOpenFailed,
                               QStringLiteral("An error occurred calling InternetOpen function")};
            }
    }
    fillSlots();
}

void BatchSave::launch(std::size_t index) {
    BatchFile& file = files_[index];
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
    auto slot = std::make_unique<Slot>();
    slot->index = index;
    // Queued: the gate calls back from inside another transfer's end.
    const auto wake = [this] {
        QMetaObject::invokeMethod(
            this, [this] { advance(); }, Qt::QueuedConnection);
    };
    slot->transfer = std::make_unique<FileTransfer>(
        *session_, file.address, options_.folder + QLatin1Char('/') + file.path,
        FileTransfer::Options{options_.timeouts, true, wake});
    file.state = BatchFile::State::Running;
    slot->transfer->start();
    running_.push_back(std::move(slot));
}

void BatchSave::fillSlots() {
    for (std::size_t index = 0; index < files_.size() && !cancelled_; ++index) {
        if (static_cast<int>(running_.size()) >= options_.concurrency)
            break;
        if (files_[index].state == BatchFile::State::Waiting && !retryPending_[index])
            launch(index);
    }
    advance();
}

void BatchSave::advance() {
    if (advancing_ || finished_)
        return;
    advancing_ = true;
    bool settled = false;
    for (std::size_t i = 0; i < running_.size();) {
        if (!running_[i]->transfer->advance()) {
            ++i;
            continue;
        }
        std::unique_ptr<Slot> slot = std::move(running_[i]);
        running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
        settle(slot->index, *slot->transfer);
        settled = true;
    }
    advancing_ = false;
    if (settled && !cancelled_)
        fillSlots();
    const bool busy =
        !running_.empty() || std::any_of(files_.begin(), files_.end(), [](const BatchFile& file) {
            return file.state == BatchFile::State::Waiting;
        });
    if (!busy && started_ && !finished_)
        end();
}

void BatchSave::settle(std::size_t index, FileTransfer& transfer) {
    BatchFile& file = files_[index];
    bytesDone_ += transfer.received();
    switch (transfer.outcome()) {
    case FileTransfer::Outcome::Saved:
        file.state = BatchFile::State::Saved;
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
    const auto retryAfter = transfer.retryAfter()
                                ? std::optional(std::chrono::seconds(*transfer.retryAfter()))
                                : std::nullopt;
    const auto delay = transfer.transient()
                           ? net::nextDelay(options_.retry, file.attempts - 1, retryAfter)
                           : std::nullopt;
    if (!delay) {
        file.state = BatchFile::State::Failed;
        return;
    }
    file.state = BatchFile::State::Waiting;
    retryPending_[index] = true;
    QTimer::singleShot(*delay, this, [this, index] {
        retryPending_[index] = false;
        if (!cancelled_ && !finished_)
            fillSlots();
    });
}

void BatchSave::cancel() {
    if (finished_)
        return;
    cancelled_ = true;
    for (const auto& slot : running_) {
        slot->transfer->cancel();
        files_[slot->index].state = BatchFile::State::Cancelled;
    }
    running_.clear();
    for (BatchFile& file : files_)
        if (file.state == BatchFile::State::Waiting)
            file.state = BatchFile::State::Cancelled;
    end();
}

void BatchSave::end() {
    finished_ = true;
    writeChecksums();
    emit finished();
}

// Lines of other paths in an existing SHA256SUMS stay as they are.
void BatchSave::writeChecksums() {
    QList<QPair<QString, QByteArray>> lines; // path, whole line
    const QString sumsPath = options_.folder + QLatin1Char('/') + QLatin1String(kChecksumFileName);
    QFile existing(sumsPath);
    if (existing.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : existing.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            // "<64 hex>  path" or, for a binary-mode line, "<64 hex> *path".
            const QString path = line.size() > 66 ? QFile::decodeName(line.mid(66)) : QString();
            lines.append({path, line});
        }
    }
    bool any = false;
    for (const BatchFile& file : files_) {
        if (file.state != BatchFile::State::Saved && file.state != BatchFile::State::Unchanged)
            continue;
        const QByteArray digest = fileDigest(options_.folder + QLatin1Char('/') + file.path);
        if (digest.isEmpty())
            continue;
        any = true;
        const QByteArray line = digest + "  " + QFile::encodeName(file.path);
        const auto same = std::find_if(lines.begin(), lines.end(),
                                       [&](const auto& entry) { return entry.first == file.path; });
        if (same != lines.end())
            same->second = line;
        else
            lines.append({file.path, line});
    }
    if (!any)
        return;
    QByteArray text;
    for (const auto& entry : lines)
        text += entry.second + '\n';
    ReplacingFile sums(sumsPath);
    if (!sums.open() || !sums.write(text.constData(), static_cast<std::size_t>(text.size())) ||
        !sums.commit())
        checksumError_ = QStringLiteral("The file %1 could not be saved: %2.")
                             .arg(QLatin1String(kChecksumFileName), sums.errorString());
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

long long BatchSave::bytesReceived() const {
    long long total = bytesDone_;
    for (const auto& slot : running_)
        total += slot->transfer->received();
    return total;
}

std::optional<std::chrono::milliseconds> BatchSave::serverPauseLeft() const {
    const std::optional<QUrl> root = net::parseAddress(options_.mediaRoot);
    return root ? net::HostGate::instance().pauseLeft(*root) : std::nullopt;
}

QStringList BatchSave::inFlight() const {
    QStringList paths;
    for (const auto& slot : running_)
        paths.append(files_[slot->index].path);
    return paths;
}

} // namespace download
