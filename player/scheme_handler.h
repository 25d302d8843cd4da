#pragma once
// Answers every request of the player pages: the page's own files, and the engine's movie
// traffic, which it fetches upstream itself (only from the allowed hosts).

#include "player/page_addresses.h"
#include "player/page_files.h"
#include "player/player.h"

#include <QHash>
#include <QPointer>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include <optional>

class QWebEngineUrlRequestJob;

namespace player {

class RootFetch;
class UpstreamTransfer;

// What one player learns about the root movies its page asked for.
class RootMovieObserver {
public:
    virtual ~RootMovieObserver() = default;
    virtual void rootProgress(int generation, qint64 received, qint64 total) = 0;
    // Where the blank movie that replaces a failed one goes.
    enum class Blank {
        Given,      // the page's load of the movie gets it (or got nothing yet)
        AskedAgain, // part of the movie had gone to the page, whose load fails: the page is to
                    // load the movie again, and that load gets it
    };
    // With a failure the engine gets the blank movie instead, as `blank` says.
    virtual void rootFinished(int generation, const std::optional<LoadFailure>& failure,
                              Blank blank) = 0;
};

class SchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    explicit SchemeHandler(QObject* parent);

    // Each player's page has its own host; requests from unknown hosts are refused.
    void addPage(const QString& host, RootMovieObserver* observer);
    void removePage(const QString& host);

    // Starts fetching the root movie of a page's load number generation right away, while
    // the engine is still starting; the page's request for it is answered from this fetch.
    // A fetch still running for an earlier load of that page is dropped. Without asksAgain it
    // is tried once (its caller asks again on its own).
    void fetchRoot(const QString& host, int generation, const QUrl& upstream, bool asksAgain);
    // The page's root movie of load number `from` is loaded again as load number `to`: the
    // earlier load's requests that are still on their way get nothing of it.
    void renumberRoot(const QString& host, int from, int to);
    // Drops the page's root movie fetch, if any (the page has no movie any more).
    void dropRoot(const QString& host);
    // Ends every request the page's movie made besides its root, at once (a new movie, or none).
    void dropSubLoads(const QString& host);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    void proxy(QWebEngineUrlRequestJob* job, const ProxyTarget& target);
    void answerRoot(QWebEngineUrlRequestJob* job, int generation, int part);

    struct SubLoad {
        QPointer<UpstreamTransfer> transfer;
        QPointer<QWebEngineUrlRequestJob> job;
    };

    PageFiles files_;
    QHash<QString, QList<SubLoad>> subLoads_; // by page host
    QHash<QString, RootMovieObserver*> pages_;
    QHash<QString, RootFetch*> roots_; // by page host; each one until it is over
    // The movie each page was last given, as it sees its address: the asker of its loads.
    QHash<QString, QUrl> pageMovies_;
};

} // namespace player
