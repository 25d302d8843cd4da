#include "scheme_handler.h"
#include "allowed_roots.h"
#include "movie_answers.h"
#include "page_addresses.h"
#include "root_stream.h"
#include "saved_copy_network.h"
#include "seen_movies.h"
#include "upstream_transfer.h"
#include "variable_bridge.h"

#include "swf/swf.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QWebEngineUrlRequestJob>

#include <algorithm>

namespace player {

namespace {

// As much as the movie reader takes: a longer answer (or a body that never ends), root movie
// or sub-load, is refused rather than held in memory.
constexpr qint64 kMaxAnswerBytes = swf::Limits{}.maxMovieBytes;

bool tooLarge(qint64 received, qint64 total) {
    return received > kMaxAnswerBytes || total > kMaxAnswerBytes;
}

// This engine version cannot answer a job with a QNetworkReply directly (no data arrives);
// a finished buffer works, and so does a RootStream, which ends only when it says so.
void answer(QWebEngineUrlRequestJob* job, const QByteArray& contentType, const QByteArray& bytes) {
    auto* buffer = new QBuffer(job);
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    job->reply(contentType, buffer);
}

// Puts the variable bridge into an AVM1 movie as it arrives.
std::shared_ptr<swf::StreamingInsertion> bridgeInsertion() {
    return std::make_shared<swf::StreamingInsertion>(
        [](const swf::MovieStart& start) { return variableBridgeActions(start.header.version); });
}

LoadFailure refusedMovie(const swf::Error& why) {
    return LoadFailure{why.kind == swf::ErrorKind::TooLarge ? LoadFailure::Cause::TooLarge
                                                            : LoadFailure::Cause::NotAMovie};
}

} // namespace

SchemeHandler::SchemeHandler(QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), network_(new SavedCopyNetwork(this)) {}

void SchemeHandler::addPage(const QString& host, RootMovieObserver* observer) {
    pages_.insert(host, observer);
}

void SchemeHandler::removePage(const QString& host) {
    dropRoot(host);
    dropSubLoads(host);
    pages_.remove(host);
    pageMovies_.remove(host);
}

void SchemeHandler::dropRoot(const QString& host) {
    const auto found = roots_.constFind(host);
    if (found == roots_.constEnd()) {
        return;
    }
    const RootFetch dropped = *found;
    roots_.erase(found);
    delete dropped.transfer.data(); // aborts it
    for (const RootPart& part : dropped.parts) {
        if (part.answered && part.stream) {
            part.stream->abort(); // the page's request for it ends; the job owns it
        } else {
            delete part.stream.data();
        }
    }
}

bool SchemeHandler::RootFetch::anyAnswered() const {
    return std::any_of(parts.begin(), parts.end(), [](const RootPart& p) { return p.answered; });
}

void SchemeHandler::startParts(RootFetch& fetch) {
    for (RootPart& part : fetch.parts) {
        part.stream = new RootStream(this);
    }
    fetch.streaming = true;
    fetch.given = 0;
}

void SchemeHandler::distribute(RootFetch& fetch, const QByteArray& bytes) {
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qint64 block = fetch.given / kRootPartBlock;
        const qsizetype take = qsizetype(
            std::min<qint64>(kRootPartBlock - fetch.given % kRootPartBlock, bytes.size() - at));
        RootStream* stream = fetch.parts[size_t(block % kRootParts)].stream;
        if (stream) { // gone only with its page's request, which then reads nothing more
            stream->append(take == bytes.size() ? bytes : bytes.sliced(at, take));
        }
        at += take;
        fetch.given += take;
    }
}

void SchemeHandler::fetchRoot(const QString& host, int generation, const QUrl& upstream,
                              bool asksAgain) {
    dropRoot(host);
    pageMovies_.insert(host, shownAddress(upstream));
    auto finished = [this, host, generation](QNetworkReply* reply,
                                             std::optional<LoadFailure> failure) {
        finishRoot(host, generation, savedCopyCause(reply, failure));
    };
    auto progress = [this, host, generation](qint64 received, qint64 total) {
        if (tooLarge(received, total)) {
            // Not inside the reply's own signal: refusing deletes the transfer and its reply.
            QMetaObject::invokeMethod(
                this,
                [this, host, generation] {
                    const auto found = roots_.find(host);
                    if (found == roots_.end() || found->generation != generation ||
                        found->finished) {
                        return; // dropped for a newer load, or already refused
                    }
                    delete found->transfer.data(); // aborts it; it reports nothing then
                    finishRoot(host, generation, LoadFailure{LoadFailure::Cause::TooLarge});
                },
                Qt::QueuedConnection);
            return;
        }
        if (RootMovieObserver* page = pages_.value(host)) {
            page->rootProgress(generation, received, total);
        }
    };
    auto* transfer = new UpstreamTransfer(network_, upstream, "GET", finished, progress,
                                          net::Priority::RootMovie);
    if (!asksAgain) {
        transfer->setRetries(0);
    }
    transfer->setDataHandler(
        [this, host, generation](const QByteArray& bytes) { rootBytes(host, generation, bytes); },
        [this, host, generation] {
            const auto found = roots_.find(host);
            if (found == roots_.end() || found->generation != generation || found->streaming) {
                return false; // part of the other version has gone out
            }
            found->insertion = bridgeInsertion();
            return true;
        });
    RootFetch fetch;
    fetch.generation = generation;
    fetch.upstream = upstream;
    fetch.transfer = transfer;
    fetch.insertion = bridgeInsertion();
    roots_.insert(host, fetch);
}

void SchemeHandler::rootBytes(const QString& host, int generation, const QByteArray& bytes) {
    const auto found = roots_.find(host);
    if (found == roots_.end() || found->generation != generation || found->finished) {
        return;
    }
    swf::Result<QByteArray> out = found->insertion->feed(bytes);
    if (!out.ok()) {
        // Not inside the reply's own signal: ending the fetch deletes the transfer and its reply.
        QMetaObject::invokeMethod(
            this,
            [this, host, generation, failure = refusedMovie(out.error())] {
                const auto again = roots_.find(host);
                if (again == roots_.end() || again->generation != generation || again->finished) {
                    return;
                }
                delete again->transfer.data();
                finishRoot(host, generation, failure);
            },
            Qt::QueuedConnection);
        return;
    }
    if (out->isEmpty()) {
        return;
    }
    if (!found->streaming) {
        startParts(*found);
    }
    distribute(*found, out.value());
    replyWhenReady(host, *found);
}

void SchemeHandler::finishRoot(const QString& host, int generation,
                               std::optional<LoadFailure> failure) {
    const auto found = roots_.find(host);
    if (found == roots_.end() || found->generation != generation || found->finished) {
        return; // dropped for a newer load, or already refused
    }
    RootFetch& fetch = *found;
    fetch.transfer = nullptr;
    fetch.finished = true;
    std::optional<QByteArray> last;
    if (!failure) {
        swf::Result<QByteArray> tail = fetch.insertion->finish();
        if (!tail.ok()) {
            failure = refusedMovie(tail.error());
        } else if (fetch.insertion->holdsWhole()) {
            const QByteArray& whole = fetch.insertion->held();
            if (looksLikeMovie(whole)) {
                last = withVariableBridge(whole);
            } else {
                failure = LoadFailure{LoadFailure::Cause::NotAMovie};
            }
        } else {
            last = tail.value();
        }
    }
    fetch.insertion.reset();
    const bool partHandedOver = failure && fetch.anyAnswered();
    if (failure) {
        for (RootPart& part : fetch.parts) {
            if (part.answered) {
                // The page's load of it fails; the page is asked to load it again and gets
                // the blank, through requests of its own.
                if (part.stream) { // else its request has ended already
                    part.stream->abort();
                }
                part = RootPart{};
                continue;
            }
            delete part.stream.data(); // what had come, never given out
            if (partHandedOver && part.job) {
                part.job->fail(QWebEngineUrlRequestJob::RequestAborted);
                part = RootPart{};
            }
        }
        startParts(fetch);
        distribute(fetch, blankMovie());
    } else if (!fetch.streaming) {
        startParts(fetch);
    }
    if (last) {
        distribute(fetch, *last);
    }
    for (RootPart& part : fetch.parts) {
        if (part.stream) {
            part.stream->finish();
        }
    }
    if (!failure)
        SeenMovies::instance().record({shownAddress(fetch.upstream), fetch.upstream, QUrl()});
    replyWhenReady(host, fetch); // may end the fetch
    if (RootMovieObserver* page = pages_.value(host)) {
        page->rootFinished(generation, failure,
                           partHandedOver ? RootMovieObserver::Blank::AskedAgain
                                          : RootMovieObserver::Blank::Given);
    }
}

void SchemeHandler::replyWhenReady(const QString& host, RootFetch& fetch) {
    bool allAnswered = true;
    for (RootPart& part : fetch.parts) {
        if (!part.answered && part.job && part.stream) {
            part.answered = true;
            part.stream->setParent(part.job); // the job's reader holds it until the job ends
            part.job->reply("application/x-shockwave-flash", part.stream);
        }
        allAnswered = allAnswered && part.answered;
    }
    if (fetch.finished && allAnswered) {
        roots_.remove(host); // the page asks once per load
    }
}

void SchemeHandler::answerRoot(QWebEngineUrlRequestJob* job, int generation, int part) {
    const QString host = job->requestUrl().host();
    const auto found = roots_.find(host);
    if (found == roots_.end() || found->generation != generation || part < 0 ||
        part >= kRootParts || found->parts[size_t(part)].job ||
        found->parts[size_t(part)].answered) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied); // not the page's current load
        return;
    }
    found->parts[size_t(part)].job = job; // answered as soon as bytes can go out
    replyWhenReady(host, *found);
}

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (!pages_.contains(url.host())) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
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
    const QUrl askedBy = pageMovies_.value(job->requestUrl().host());
    auto* transfer = new UpstreamTransfer(
        network_, *upstream, method,
        [pending, askedBy, fetched = *upstream](QNetworkReply* reply,
                                                const std::optional<LoadFailure>& failure) {
            if (!pending) {
                return;
            }
            if (failure || !reply) {
                pending->fail(QWebEngineUrlRequestJob::RequestFailed);
                return;
            }
            const QByteArray type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
            const QByteArray bytes = reply->readAll();
            if (looksLikeMovie(bytes)) {
                SeenMovies::instance().record({shownAddress(fetched), fetched, askedBy});
            }
            answer(pending, type.isEmpty() ? QByteArrayLiteral("application/octet-stream") : type,
                   bytes);
        });
    // The page dropped the request (a closed player, a cancelled load): stop fetching.
    connect(job, &QObject::destroyed, transfer, [transfer] { delete transfer; });
    QPointer<UpstreamTransfer> guarded(transfer);
    transfer->setProgressHandler([this, guarded, pending](qint64 received, qint64 total) {
        if (!tooLarge(received, total)) {
            return;
        }
        // Not inside the reply's own signal: deleting the transfer deletes its reply.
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
    loads.removeIf([](const SubLoad& load) { return !load.transfer; });
    loads.append(SubLoad{transfer, job});
}

} // namespace player
