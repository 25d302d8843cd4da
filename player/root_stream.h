#pragma once
// The root movie's answer to the page, given while its bytes still arrive.

#include <QByteArray>
#include <QIODevice>
#include <QMutex>

#include <deque>

namespace player {

// A read-only sequential device fed from the main thread and read by the web engine on its
// own IO thread, hence the lock. Reads give what has come so far (0: wait for readyRead);
// the end is reached only after finish() and every byte read; after abort() the reader gets
// an error, so the page sees a failed load rather than a cut-off movie.
class RootStream : public QIODevice {
    Q_OBJECT
public:
    explicit RootStream(QObject* parent);

    void append(const QByteArray& bytes);
    void finish();
    void abort();

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    // Unknown: the engine would otherwise take the bytes buffered so far for the whole size.
    qint64 size() const override { return 0; }
    bool atEnd() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    enum class End { Open, Finished, Aborted };

    mutable QMutex mutex_;
    std::deque<QByteArray> chunks_;
    qsizetype readInFront_ = 0; // of chunks_.front()
    qint64 buffered_ = 0;
    End end_ = End::Open;
};

} // namespace player
