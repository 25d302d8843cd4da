#pragma once
// Answers every request of the player pages: the page's own files, and the engine's movie
// traffic, which it fetches upstream itself (only from the allowed hosts).

#include "page_files.h"

#include <QHash>
#include <QWebEngineUrlSchemeHandler>

class QNetworkAccessManager;
class QWebEngineUrlRequestJob;

namespace player {

struct ProxyTarget;

// What one player learns about the root movies its page asked for.
class RootMovieObserver {
public:
    virtual ~RootMovieObserver() = default;
    virtual void rootProgress(int generation, qint64 received, qint64 total) = 0;
    // ok is false when the movie could not be fetched and the engine got a blank one.
    virtual void rootFinished(int generation, bool ok) = 0;
};

class SchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    explicit SchemeHandler(QObject* parent);

    // Each player's page has its own host; requests from unknown hosts are refused.
    void addPage(const QString& host, RootMovieObserver* observer);
    void removePage(const QString& host);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    void proxy(QWebEngineUrlRequestJob* job, const ProxyTarget& target);
    void finishRoot(QWebEngineUrlRequestJob* job, const QString& host, int generation,
                    QByteArray movie);

    PageFiles files_;
    QNetworkAccessManager* network_;
    QHash<QString, RootMovieObserver*> pages_;
};

} // namespace player
