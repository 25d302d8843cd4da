#include "scheme_handler.h"
#include "proxy.h"
#include "variable_bridge.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QWebEngineUrlRequestJob>

namespace player {

namespace {

constexpr int upstreamTimeoutMs = 60'000;

// This engine version cannot answer a job with a QNetworkReply directly (no data arrives);
// a finished buffer works.
void answer(QWebEngineUrlRequestJob* job, const QByteArray& contentType, const QByteArray& bytes) {
    auto* buffer = new QBuffer(job);
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    job->reply(contentType, buffer);
}

bool succeeded(QNetworkReply* reply) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
}

} // namespace

SchemeHandler::SchemeHandler(QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), network_(new QNetworkAccessManager(this)) {}

void SchemeHandler::addPage(const QString& host, RootMovieObserver* observer) {
    pages_.insert(host, observer);
}

void SchemeHandler::removePage(const QString& host) {
    dropRoot(host);
    pages_.remove(host);
}

void SchemeHandler::dropRoot(const QString& host) {
    const auto found = roots_.constFind(host);
    if (found == roots_.constEnd()) {
        return;
    }
    QPointer<QNetworkReply> reply = found->reply;
    roots_.erase(found);
    if (reply) {
        reply->abort();
    }
}

QNetworkReply* SchemeHandler::startUpstream(const QUrl& upstream, const QByteArray& method,
                                            QWebEngineUrlRequestJob* job) {
    QNetworkRequest request(upstream);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(upstreamTimeoutMs);
    // The request job of this engine version does not give the request's body, so a POST
    // goes upstream empty.
    QNetworkReply* reply =
        method == "POST" ? network_->post(request, QByteArray()) : network_->get(request);
    // A redirect may lead only to another allowed address.
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& to) {
        if (isAllowedUpstream(to)) {
            emit reply->redirectAllowed();
        } else {
            reply->abort();
        }
    });
    if (job) {
        // The page dropped the request (a closed player, a cancelled load): stop fetching.
        connect(job, &QObject::destroyed, reply, &QNetworkReply::abort);
    }
    return reply;
}

void SchemeHandler::fetchRoot(const QString& host, int generation, const QUrl& upstream) {
    dropRoot(host);
    QNetworkReply* reply = startUpstream(upstream, "GET", nullptr);
    roots_.insert(host, RootFetch{generation, reply, std::nullopt, nullptr});
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, host, generation](qint64 received, qint64 total) {
                if (RootMovieObserver* page = pages_.value(host)) {
                    page->rootProgress(generation, received, total);
                }
            });
    connect(reply, &QNetworkReply::finished, this, [this, reply, host, generation] {
        reply->deleteLater();
        const auto found = roots_.find(host);
        if (found == roots_.end() || found->generation != generation) {
            return; // dropped for a newer load
        }
        const QByteArray bytes = succeeded(reply) ? reply->readAll() : QByteArray();
        const bool ok = looksLikeMovie(bytes);
        found->movie = ok ? withVariableBridge(bytes) : blankMovie();
        found->reply = nullptr;
        if (found->job) {
            answerRoot(found->job, generation);
        }
        if (RootMovieObserver* page = pages_.value(host)) {
            page->rootFinished(generation, ok);
        }
    });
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

void SchemeHandler::proxy(QWebEngineUrlRequestJob* job, const ProxyTarget& target) {
    const QByteArray method = job->requestMethod();
    if ((method != "GET" && method != "POST") || !isAllowedUpstream(target.upstream)) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    QNetworkReply* reply = startUpstream(target.upstream, method, job);
    QPointer<QWebEngineUrlRequestJob> pending(job);
    connect(reply, &QNetworkReply::finished, this, [reply, pending] {
        reply->deleteLater();
        if (!pending) {
            return;
        }
        if (!succeeded(reply)) {
            pending->fail(QWebEngineUrlRequestJob::RequestFailed);
            return;
        }
        const QByteArray type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        answer(pending, type.isEmpty() ? QByteArrayLiteral("application/octet-stream") : type,
               reply->readAll());
    });
}

} // namespace player
