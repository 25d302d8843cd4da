/*
 * Sorts each page request into one of three answers: a built-in page file, a part of the page's
 * root movie, or a load passed on to a server. The root movie is fetched by a RootFetch that may
 * start before the page asks for it; other loads get an UpstreamTransfer each, tied to their job.
 * All bookkeeping is keyed by the page's host, so one page can be dropped without touching others.
 * Jobs belong to the engine and can vanish at any time, hence the guarded pointers.
 */
#include "player/scheme_handler.h"
#include "collection/seen_movies.h"
#include "player/allowed_roots.h"
#include "player/movie_answers.h"
#include "player/page_addresses.h"
#include "player/root_fetch.h"
#include "player/upstream_transfer.h"
#include "player/variable_bridge.h"

#include "swf/swf.h"

#include <QBuffer>
#include <QPointer>
#include <QWebEngineUrlRequestJob>

#include <algorithm>

namespace player {

namespace {

// A job is answered from a finished buffer, or from a RootStream, which ends only when it
// says so.
void answer(QWebEngineUrlRequestJob* job, const QByteArray& contentType, const QByteArray& bytes) {
    // The job reads the buffer after this function returns; as the job's child, it lives exactly
    // as long as it is needed.
    auto* buffer = new QBuffer(job);
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    job->reply(contentType, buffer);
}

} // namespace

SchemeHandler::SchemeHandler(QObject* parent) : QWebEngineUrlSchemeHandler(parent) {}

void SchemeHandler::addPage(const QString& host, RootMovieObserver* observer) {
    pages_.insert(host, observer);
}

void SchemeHandler::removePage(const QString& host) {
    // The fetch was handed the page's observer, so it goes before the caller may destroy that
    // observer.
    dropRoot(host);
    dropSubLoads(host);
    pages_.remove(host);
    pageMovies_.remove(host);
}

void SchemeHandler::renumberRoot(const QString& host, int from, int to) {
    RootFetch* fetch = roots_.value(host);
    if (fetch && fetch->generation() == from) {
        fetch->renumber(to);
    }
}

void SchemeHandler::dropRoot(const QString& host) {
    // take() gives null for a host without a fetch, and deleting null does nothing.
    delete roots_.take(host);
}

void SchemeHandler::fetchRoot(const QString& host, int generation, const QUrl& upstream,
                              bool asksAgain) {
    dropRoot(host);
    // Kept after the fetch is over: proxy() names this movie as the asker of the page's later
    // loads.
    pageMovies_.insert(host, shownAddress(upstream));
    auto* fetch = new RootFetch(upstream, generation, asksAgain, pages_.value(host), this);
    connect(fetch, &RootFetch::ended, this, [this, host, fetch] {
        // A newer fetch may have taken the host's place by now, and its entry must stay.
        if (roots_.value(host) == fetch) {
            roots_.remove(host);
        }
        // The fetch is still inside its own signal here, so it cannot be deleted on the spot.
        fetch->deleteLater();
    });
    roots_.insert(host, fetch);
}

void SchemeHandler::answerRoot(QWebEngineUrlRequestJob* job, int generation, int part) {
    RootFetch* fetch = roots_.value(job->requestUrl().host());
    // take() comes last, so a request left over from an earlier load number does not reach the
    // current fetch.
    if (!fetch || fetch->generation() != generation || !fetch->take(part, job)) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied); // not the page's current load
    }
}

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (!pages_.contains(url.host())) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // Tested before the method check below, since movies may also POST through proxy(), while page
    // files are for GET only.
    if (const std::optional<ProxyTarget> target = proxyTarget(url)) {
        if (target->rootGeneration) {
            // The page fetches the movie in parts; the whole address is only the engine's name
            // for it, answered by the page itself.
            answerRoot(job, *target->rootGeneration, target->rootPart.value_or(-1));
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
    // The list leaves the hash before anything in it is ended, so whatever the deletions set off
    // cannot change it during the loop.
    const QList<SubLoad> dropped = subLoads_.take(host);
    for (const SubLoad& load : dropped) {
        // Deleting the transfer also cuts its connection to the job's destroyed signal, so the end
        // of the job cannot delete it a second time.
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
    const QUrl askedBy = pageMovies_.value(job->requestUrl().host());
    auto* transfer = new UpstreamTransfer(
        *upstream, method,
        [pending, askedBy, fetched = *upstream](const UpstreamTransfer::Answer& got) {
            if (!pending) {
                return;
            }
            if (got.failure) {
                pending->fail(QWebEngineUrlRequestJob::RequestFailed);
                return;
            }
            if (looksLikeMovie(got.body)) {
                collection::SeenMovies::instance().record(
                    {shownAddress(fetched), fetched, askedBy});
            }
            answer(pending,
                   got.contentType.isEmpty() ? QByteArrayLiteral("application/octet-stream")
                                             : got.contentType,
                   got.body);
        });
    // The page dropped the request (a closed player, a cancelled load): stop fetching.
    connect(job, &QObject::destroyed, transfer, [transfer] { delete transfer; });
    // Progress may be reported several times before the queued call runs. The first call deletes
    // the transfer; later ones find the pointer null and return.
    QPointer<UpstreamTransfer> guarded(transfer);
    transfer->setProgressHandler([this, guarded, pending](qint64 received, qint64 total) {
        if (!tooLargeAnswer(received, total)) {
            return;
        }
        // Not inside the transfer's own call.
        QMetaObject::invokeMethod(
            this,
            [guarded, pending] {
                if (!guarded) {
                    return; // ended meanwhile
                }
                delete guarded.data();
                if (pending) {
                    pending->fail(QWebEngineUrlRequestJob::RequestFailed);
                }
            },
            Qt::QueuedConnection);
    });
    QList<SubLoad>& loads = subLoads_[job->requestUrl().host()];
    // Finished loads are swept out whenever a new one is added, so the list does not keep growing
    // while the page lives.
    loads.removeIf([](const SubLoad& load) { return !load.transfer; });
    loads.append(SubLoad{transfer, job});
}

} // namespace player
