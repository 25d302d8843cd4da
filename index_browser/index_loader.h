#pragma once
// Fetches an archive's capture index page by page (collection/server_index.h) into a collection,
// from the Qt event loop, through the program's download layer: busy answers (429, 503) and
// dropped connections are asked again after a pause, as Save All's files are. An index that
// would not end, or holds more files than the limits allow, fails with its cause. No widgets:
// the index window and the command line both use it.

#include "collection/server_index.h"
#include "download/batch_save.h"
#include "net/timeouts.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace download {
class RetriedTransfer;
}

namespace ui {

// The line that tells how many captures an index left out for their names (filelist's
// isSavablePath()); empty for none.
QString leftOutText(int captures);

class IndexLoader : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString indexUrl; // empty: the archive's common place (ArchiveRoot::indexUrl)
        net::Timeouts timeouts;
        download::RetryPolicy retry = download::SaveRetryPolicy();
        collection::IndexLimits limits;
    };

    // Reads into collection, which must outlive the loader and have an index root.
    IndexLoader(collection::Collection& collection, Options options, QObject* parent = nullptr);
    ~IndexLoader() override;

    enum class State { Idle, Loading, Done, Failed };
    State state() const { return state_; }
    // For Failed: why, in a sentence for the user.
    const QString& failure() const { return failure_; }
    int pages() const { return pages_; }
    // While a page waits to be asked again: why, and for how long (ui_base/save_reports.h's
    // waitText()).
    std::optional<QString> waiting() const;

    // From the first page, as a new reading of the collection; a loading still running starts
    // over.
    void start();
    // Ends a loading that runs: it fails as cancelled (rows already arrived stay shown).
    void cancel();

signals:
    // After each page: the paths whose files it added or changed.
    void filesChanged(const QStringList& paths);
    // Done or Failed.
    void finished();

private:
    void request();
    void advance();
    void pageArrived(const QByteArray& page);
    void fail(const QString& why);
    // Why the loading must stop after this page; nothing while it may go on.
    std::optional<QString> pastALimit(bool lastPage) const;

    collection::Collection& collection_;
    collection::ArchiveRoot root_;
    Options options_;
    State state_ = State::Idle;
    QString failure_;
    int pages_ = 0;
    qint64 rowsWithoutNewFile_ = 0; // in a row, as IndexLimits counts them
    QString resumeKey_;
    QSet<QString> keysSeen_;
    std::optional<net::Session> session_;
    std::unique_ptr<download::RetriedTransfer> transfer_;
    quint64 loading_ = 0; // which start() the slots of filesChanged ran in
};

} // namespace ui
