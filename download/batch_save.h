#pragma once
// Saving many addresses of the media server at once into a folder, each at its path relative to
// the media root (as the server lays them out), with a few transfers side by side over reused
// connections, conditional requests for files already there, retries of transient failures,
// and a SHA256SUMS of what is on disk. Runs from the Qt event loop; no widgets.

#include "download/download.h"
#include "download/file_transfer.h"
#include "net/attempts.h"
#include "net/host_gate.h"
#include "net/retry.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class QSocketNotifier;

namespace download {

// How transient failures are asked again: the program's one back-off (net/retry.h).
using RetryPolicy = net::RetryPolicy;

// Save's and Save All's retries: the program's back-off, with a server's Retry-After honoured
// each time, and all the waits of one file within one minute.
inline RetryPolicy SaveRetryPolicy() {
    RetryPolicy policy;
    policy.waitBudget = std::chrono::seconds(60);
    return policy;
}

struct BatchFile {
    enum class State { Waiting, Running, Saved, Unchanged, Failed, Cancelled };
    QString address;
    QString path; // relative to the folder; empty when the address gives none
    // The address's path names a file this program keeps for its own
    // (collection::isReservedFileName); the path is then empty.
    bool reservedName = false;
    State state = State::Waiting;
    // For Failed: why, as CopyURLToFile reports it. A file with no path has none.
    CopyResult result{false, 0, QString()};
    int attempts = 0;
    // Saved a movie shorter than its header states, as the server has it.
    bool shorterThanHeader = false;
    // The copy on disk no longer matched its SHA256SUMS line, so it was asked for whole.
    bool damagedOnDisk = false;
    // For Saved and Unchanged: the SHA-256 (hex) of the checked bytes, when the batch knows it.
    QByteArray digest;
};

// What a local source (offline: the saved copy) holds for an address instead of its server.
struct LocalAnswer {
    QByteArray bytes;
    QString failure; // why it holds no usable file ("not in the saved copy"); empty when it has it
};

struct WaitingFile {
    QString path;
    int secondsLeft;
};

class BatchSave : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString mediaRoot;
        QString folder;
        int concurrency = net::kConnectionsPerHost;
        net::Timeouts timeouts;
        RetryPolicy retry = SaveRetryPolicy();
        // Paths of addresses that do not start with mediaRoot (an archive's exact captures),
        // by address; held to the same rules as collection::savedPathOf()'s. Without one, an
        // address is saved at collection::savedPathOf(), and a copy that an earlier version
        // saved at collection::earlierSavedPathOf() is moved there first.
        QHash<QString, QString> paths;
        // The web archive's record of a capture's body, by address: its SHA-1 in base 32 (32
        // characters, as a capture index gives it). A body that does not match is not kept.
        QHash<QString, QString> digests;
        // Answers taken instead of the network: for an address it answers, the batch asks no
        // server, and keeps the bytes as it would a server's (a file on disk with the same
        // bytes is unchanged and not rewritten). Nothing: the network, as usual.
        std::function<std::optional<LocalAnswer>(const QString& address)> localAnswer;
        // SIGTERM and SIGINT end the batch as cancel() does, while it runs; the owner then
        // learns of it from interruption() and should quit.
        bool cancelOnTerminationSignals = false;
    };

    // Addresses named twice are fetched once.
    BatchSave(Options options, const QStringList& addresses, QObject* parent = nullptr);
    ~BatchSave() override;

    void start();
    // Stops every transfer: finished files stay, those in flight are discarded.
    void cancel();

    bool isFinished() const { return finished_; }
    bool wasCancelled() const { return cancelled_; }
    const std::vector<BatchFile>& files() const { return files_; }
    int finishedCount() const;
    int count(BatchFile::State state) const;
    long long bytesReceived() const;
    // The paths of the files being fetched right now.
    QStringList inFlight() const;
    // The files waiting to be asked again, with the seconds that are left.
    QList<WaitingFile> waiting() const;
    // While the media server's host is paused for being busy (net/host_gate.h): how long yet.
    std::optional<std::chrono::milliseconds> serverPauseLeft() const;
    // Whether that pause is for refused connections rather than for a busy answer.
    bool serverRefusing() const;
    // While the media server's host is paced (net/host_gate.h): its pace in requests a minute.
    std::optional<int> serverPace() const;
    // When a host asked for a longer wait than the program waits (net::Closure), its files
    // failed with this sentence, saying how long, what is saved and when to run again; empty
    // when none did.
    const QString& shutOut() const { return shutOut_; }
    // Why SHA256SUMS could not be written; empty when it was.
    const QString& checksumError() const { return checksumError_; }
    // The signal that cancelled the batch; 0 when none did.
    int interruption() const { return interruption_; }

signals:
    void finished();

private:
    struct Slot;
    void advance();
    void launch(std::size_t index);
    void fillSlots();
    void settle(std::size_t index, FileTransfer& transfer);
    // Keeps a local source's answer for the file; false when it has none for it.
    bool settleLocally(BatchFile& file, const QString& target);
    // Brings SHA256SUMS up to date: on a thread of its own, or at once when cancelled.
    void end();
    void ended(const QString& checksumError);
    void watchTerminationSignals(bool on);
    // Moves the copies at earlierPaths_ to their paths where those hold none yet; the paths
    // moved, by where they were.
    QHash<QString, QString> moveEarlierCopies();
    // Fails a file of a host that shut the batch out, without a request; true when it did.
    bool failIfShutOut(BatchFile& file);
    void failShutOutFiles();

    Options options_;
    std::vector<BatchFile> files_;
    std::optional<net::Session> session_;
    std::vector<std::unique_ptr<Slot>> running_;
    std::vector<net::Attempts> retries_; // by file
    std::vector<bool> retryPending_;
    std::vector<std::chrono::steady_clock::time_point> retryAt_;
    // What SHA256SUMS listed for the batch's paths when it started.
    QHash<QString, QByteArray> listed_;
    // Where copies saved by an earlier rule may be, by the path they move to.
    QHash<QString, QString> earlierPaths_;
    QSet<QString> clearedFolders_;
    std::thread checksumWriter_;
    QString writerError_; // the writer thread's, read once it has ended
    QSocketNotifier* signalWatch_ = nullptr;
    int interruption_ = 0;
    long long bytesDone_ = 0;
    bool started_ = false;
    bool ending_ = false;
    bool finished_ = false;
    bool cancelled_ = false;
    bool advancing_ = false;
    QString checksumError_;
    QString shutOut_;
};

} // namespace download
