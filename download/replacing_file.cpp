#include "download/replacing_file.h"

#include "collection/save_names.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace download {

namespace {

// Bytes gathered before one write call.
constexpr std::size_t kWriteSize = 64 * 1024;
constexpr int kNameAttempts = 100;

timespec realTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// Taken as the program loads: a temporary file last written before it is no transfer's of ours.
const timespec kProcessStart = realTime();

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The pattern collection::isTemporaryFileName() knows them by.
QByteArray temporaryName(const QByteArray& name) {
    return '.' + name + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36) +
           ".part";
}

} // namespace

void RemoveStaleParts(const QString& folder) {
    const QDir dir(folder);
    const QStringList names =
        dir.entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!collection::isTemporaryFileName(name)) { // as temporaryName() makes them
            continue;
        }
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        struct stat info {};
        // A running transfer holds a lock on its file for as long as it writes it.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            before(info.st_mtim, kProcessStart) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlink(path.constData());
        }
        ::close(fd);
    }
}

// A symbolic link at the target is replaced like a file, never followed: the bytes stay in the
// target's own folder.
ReplacingFile::ReplacingFile(const QString& target) : target_(QFile::encodeName(target)) {
    pending_.reserve(kWriteSize);
}

ReplacingFile::~ReplacingFile() {
    discard();
}

bool ReplacingFile::failWith(int error) {
    error_ = qt_error_string(error);
    discard();
    return false;
}

void ReplacingFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = -1;
    if (!temporary_.isEmpty()) {
        ::unlink(temporary_.constData());
    }
    temporary_.clear();
    pending_.clear();
}

bool ReplacingFile::open() {
    struct stat existing {};
    const bool exists = ::lstat(target_.constData(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        return failWith(EISDIR);
    }

    const qsizetype slash = target_.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : target_.left(slash + 1);
    QByteArray name = slash < 0 ? target_ : target_.mid(slash + 1);
    if (name.size() > NAME_MAX - 16) {
        name = "download";
    }
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QByteArray candidate = folder + temporaryName(name);
        // 0666 lets the process's umask decide, as for any new file of the user's.
        fd_ = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            temporary_ = candidate;
            // Tells RemoveStaleParts of another process that this one is in use; the system
            // drops the lock when the process ends, however it ends.
            (void)::flock(fd_, LOCK_EX | LOCK_NB);
            break;
        }
        if (errno != EEXIST) {
            return failWith(errno);
        }
    }
    if (fd_ < 0) {
        return failWith(EEXIST);
    }
    // A replaced file keeps its permissions.
    if (exists && S_ISREG(existing.st_mode) && ::fchmod(fd_, existing.st_mode & 07777) != 0) {
        return failWith(errno);
    }
    return true;
}

bool ReplacingFile::write(const char* data, std::size_t size) {
    if (fd_ < 0) {
        return false;
    }
    if (pending_.size() + size > kWriteSize && !flush()) {
        return false;
    }
    if (size >= kWriteSize) {
        pending_.assign(data, data + size);
        return flush();
    }
    pending_.insert(pending_.end(), data, data + size);
    return true;
}

bool ReplacingFile::flush() {
    std::size_t done = 0;
    while (done < pending_.size()) {
        const auto written = ::write(fd_, pending_.data() + done, pending_.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return failWith(errno);
        }
        done += static_cast<std::size_t>(written);
    }
    pending_.clear();
    return true;
}

bool ReplacingFile::commit() {
    if (fd_ < 0 || !flush()) {
        return false;
    }
    // No fsync: like other download tools we leave write-back to the system; it would double
    // the time of a large save. The rename alone keeps a half-written file out of the target's
    // place.
    if (modified_) {
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*modified_), 0}};
        if (::futimens(fd_, times) != 0) {
            return failWith(errno);
        }
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        return failWith(errno);
    }
    if (::rename(temporary_.constData(), target_.constData()) != 0) {
        return failWith(errno);
    }
    temporary_.clear();
    return true;
}

} // namespace download
