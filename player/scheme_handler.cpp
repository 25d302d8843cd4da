#include "scheme_handler.h"
#include "proxy.h"
#include "upstream_transfer.h"
#include "variable_bridge.h"

#include "swf/swf.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QWebEngineUrlRequestJob>

namespace player {

namespace {

// As much as the movie reader takes: a longer root movie (or a body that never ends) is
// refused rather than held in memory.
constexpr qint64 maxRootBytes = swf::Limits{}.maxMovieBytes;

// This engine version cannot answer a job with a QNetworkReply directly (no data arrives);
// a finished buffer works.
void answer(QWebEngineUrlRequestJob* job, const QByteArray& contentType, const QByteArray& bytes) {
    auto* buffer = new QBuffer(job);
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    job->reply(contentType, buffer);
}

} // namespace

SchemeHandler::SchemeHandler(QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), network_(new QNetworkAccessManager(this)),
      rootNetwork_(new QNetworkAccessManager(this)) {}

void SchemeHandler::addPage(const QString& host, RootMovieObserver* observer) {
    pages_.insert(host, observer);
}

void SchemeHandler::removePage(const QString& host) {
    dropRoot(host);
    dropSubLoads(host);
    pages_.remove(host);
}

void SchemeHandler::dropRoot(const QString& host) {
    const auto found = roots_.constFind(host);
    if (found == roots_.constEnd()) {
        return;
    }
    QPointer<UpstreamTransfer> transfer = found->transfer;
    roots_.erase(found);
    delete transfer; // aborts it
}

void SchemeHandler::fetchRoot(const QString& host, int generation, const QUrl& upstream) {
    dropRoot(host);
    auto finished = [this, host, generation](QNetworkReply& reply,
                                             std::optional<LoadFailure> failure) {
        finishRoot(host, generation, failure, failure ? QByteArray() : reply.readAll());
    };
    auto progress = [this, host, generation](qint64 received, qint64 total) {
        if (received > maxRootBytes || total > maxRootBytes) {
            // Not inside the reply's own signal: refusing deletes the transfer and its reply.
            QMetaObject::invokeMethod(
                this,
                [this, host, generation] {
                    const auto found = roots_.find(host);
                    if (found == roots_.end() || found->generation != generation || found->movie) {
                        return; // dropped for a newer load, or already refused
                    }
                    delete found->transfer.data(); // aborts it; it reports nothing then
                    finishRoot(host, generation, LoadFailure{LoadFailure::Cause::TooLarge}, {});
                },
                Qt::QueuedConnection);
            return;
        }
        if (RootMovieObserver* page = pages_.value(host)) {
            page->rootProgress(generation, received, total);
        }
    };
    auto* transfer = new UpstreamTransfer(rootNetwork_, upstream, "GET", finished, progress);
    roots_.insert(host, RootFetch{generation, transfer, std::nullopt, nullptr});
}

void SchemeHandler::finishRoot(const QString& host, int generation,
                               std::optional<LoadFailure> failure, const QByteArray& bytes) {
    const auto found = roots_.find(host);
    if (found == roots_.end() || found->generation != generation || found->movie) {
        return; // dropped for a newer load, or already refused
    }
    if (!failure && !looksLikeMovie(bytes)) {
        failure = LoadFailure{LoadFailure::Cause::NotAMovie};
    }
    found->movie = failure ? blankMovie() : withVariableBridge(bytes);
    found->transfer = nullptr;
    if (found->job) {
        answerRoot(found->job, generation);
    }
    if (RootMovieObserver* page = pages_.value(host)) {
        page->rootFinished(generation, failure);
    }
}

void SchemeHandler::answerRoot(QWebEngineUrlRequestJob* job, int generation) {
    const QString host = job->requestUrl().host();
    const auto found = roots_.find(host);
    if (found == roots_.end() || found->generation != generation) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied); // not the page's current load
        return;
    }
    if (!found->movie) {
        found->job = job; // answered when the fetch ends
        return;
    }
    answer(job, "application/x-shockwave-flash", *found->movie);
    roots_.erase(found); // the engine asks once per load
}

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (!pages_.contains(url.host())) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    if (const std::optional<ProxyTarget> target = proxyTarget(url)) {
        if (target->rootGeneration) {
            answerRoot(job, *target->rootGeneration);
        } else {
            proxy(job, *target);
        }
        return;
    }
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // Movies can ask for these too: nothing but the page and the engine is served here.
    if (const std::optional<PageFile> file = files_.file(url.path())) {
        answer(job, file->contentType, file->bytes);
        return;
    }
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
}

void SchemeHandler::dropSubLoads(const QString& host) {
    const QList<SubLoad> dropped = subLoads_.take(host);
    for (const SubLoad& load : dropped) {
        delete load.transfer.data(); // aborts it
        if (load.job) {
            load.job->fail(QWebEngineUrlRequestJob::RequestAborted);
        }
    }
}

void SchemeHandler::proxy(QWebEngineUrlRequestJob* job, const ProxyTarget& target) {
    const QByteArray method = job->requestMethod();
    const std::optional<QUrl> upstream = reachableUpstream(target.upstream);
    if ((method != "GET" && method != "POST") || !upstream) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    QPointer<QWebEngineUrlRequestJob> pending(job);
    auto* transfer = new UpstreamTransfer(
        network_, *upstream, method,
        [pending](QNetworkReply& reply, const std::optional<LoadFailure>& failure) {
            if (!pending) {
                return;
            }
            if (failure) {
                pending->fail(QWebEngineUrlRequestJob::RequestFailed);
                return;
            }
            const QByteArray type = reply.header(QNetworkRequest::ContentTypeHeader).toByteArray();
            answer(pending, type.isEmpty() ? QByteArrayLiteral("application/octet-stream") : type,
                   reply.readAll());
        });
    // The page dropped the request (a closed player, a cancelled load): stop fetching.
    connect(job, &QObject::destroyed, transfer, [transfer] { delete transfer; });
    QList<SubLoad>& loads = subLoads_[job->requestUrl().host()];
    loads.removeIf([](const SubLoad& load) { return !load.transfer; });
    loads.append(SubLoad{transfer, job});
}

} // namespace player
