#pragma once
// Answers every request of the player pages: the page's own files, and the engine's movie
// traffic, which it fetches upstream itself (only from the allowed hosts).

#include "page_files.h"
#include "player.h"

#include <QHash>
#include <QPointer>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include <optional>

class QNetworkAccessManager;
class QWebEngineUrlRequestJob;

namespace player {

struct ProxyTarget;
class UpstreamTransfer;

// What one player learns about the root movies its page asked for.
class RootMovieObserver {
public:
    virtual ~RootMovieObserver() = default;
    virtual void rootProgress(int generation, qint64 received, qint64 total) = 0;
    // With a failure the engine gets a blank movie instead.
    virtual void rootFinished(int generation, const std::optional<LoadFailure>& failure) = 0;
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
    // A fetch still running for an earlier load of that page is dropped.
    void fetchRoot(const QString& host, int generation, const QUrl& upstream);
    // Drops the page's root movie fetch, if any (the page has no movie any more).
    void dropRoot(const QString& host);
    // Ends every request the page's movie made besides its root, at once (a new movie, or none).
    void dropSubLoads(const QString& host);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    struct RootFetch {
        int generation = 0;
        QPointer<UpstreamTransfer> transfer;   // until it has finished
        std::optional<QByteArray> movie;       // then: bridged, or the blank movie
        QPointer<QWebEngineUrlRequestJob> job; // the page's request, once it has come
    };

    void proxy(QWebEngineUrlRequestJob* job, const ProxyTarget& target);
    void answerRoot(QWebEngineUrlRequestJob* job, int generation);
    // Ends the page's root fetch of load number generation with these bytes, or the blank
    // movie with a failure.
    void finishRoot(const QString& host, int generation, std::optional<LoadFailure> failure,
                    const QByteArray& bytes);

    struct SubLoad {
        QPointer<UpstreamTransfer> transfer;
        QPointer<QWebEngineUrlRequestJob> job;
    };

    PageFiles files_;
    QNetworkAccessManager* network_;
    // Root movies have a manager of their own: a manager opens at most six connections to a
    // host, and a movie's many sub-loads must not hold the next movie back.
    QNetworkAccessManager* rootNetwork_;
    QHash<QString, QList<SubLoad>> subLoads_; // by page host
    QHash<QString, RootMovieObserver*> pages_;
    QHash<QString, RootFetch> roots_;
};

} // namespace player
