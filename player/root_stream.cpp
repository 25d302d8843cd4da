#include "player/root_stream.h"

#include <QMutexLocker>

#include <cstring>

namespace player {

RootStream::RootStream(QObject* parent) : QIODevice(parent) {
    // Unbuffered: QIODevice's own buffer would be filled on the reading thread without the lock.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void RootStream::append(const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        return;
    }
    bool readerWaits = false;
    {
        QMutexLocker lock(&mutex_);
        if (end_ != End::Open) {
            return;
        }
        // A reader reads until it finds nothing and only then waits to be told: with bytes
        // still buffered it will find these too, without another notice across threads.
        readerWaits = buffered_ == 0;
        chunks_.push_back(bytes);
        buffered_ += bytes.size();
    }
    if (readerWaits) {
        emit readyRead();
    }
}

void RootStream::finish() {
    {
        QMutexLocker lock(&mutex_);
        if (end_ != End::Open) {
            return;
        }
        end_ = End::Finished;
    }
    emit readyRead(); // a reader waiting for more learns that there is no more
}

void RootStream::abort() {
    {
        QMutexLocker lock(&mutex_);
        if (end_ != End::Open) {
            return;
        }
        end_ = End::Aborted;
        chunks_.clear();
        buffered_ = 0;
    }
    emit readyRead();
}

qint64 RootStream::bytesAvailable() const {
    QMutexLocker lock(&mutex_);
    return buffered_;
}

bool RootStream::atEnd() const {
    QMutexLocker lock(&mutex_);
    return end_ == End::Finished && buffered_ == 0;
}

qint64 RootStream::readData(char* data, qint64 maxSize) {
    QMutexLocker lock(&mutex_);
    if (end_ == End::Aborted) {
        return -1;
    }
    if (buffered_ == 0) {
        return end_ == End::Finished ? -1 : 0;
    }
    qint64 done = 0;
    while (done < maxSize && !chunks_.empty()) {
        const QByteArray& front = chunks_.front();
        const qint64 take = std::min<qint64>(maxSize - done, front.size() - readInFront_);
        std::memcpy(data + done, front.constData() + readInFront_, size_t(take));
        done += take;
        readInFront_ += take;
        if (readInFront_ == front.size()) {
            chunks_.pop_front();
            readInFront_ = 0;
        }
    }
    buffered_ -= done;
    return done;
}

} // namespace player
