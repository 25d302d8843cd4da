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
    pages_.remove(host);
}

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (!pages_.contains(url.host())) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    if (const std::optional<ProxyTarget> target = proxyTarget(url)) {
        proxy(job, *target);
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
    const QString host = job->requestUrl().host();
    const QByteArray method = job->requestMethod();
    const bool allowed =
        (method == "GET" || method == "POST") && isAllowedUpstream(target.upstream);
    if (!allowed) {
        if (target.rootGeneration) {
            finishRoot(job, host, *target.rootGeneration, {});
        } else {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
        }
        return;
    }

    QNetworkRequest request(target.upstream);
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
    // The page dropped the request (a new movie, a closed player): stop fetching.
    connect(job, &QObject::destroyed, reply, &QNetworkReply::abort);

    const std::optional<int> root = target.rootGeneration;
    if (root) {
        connect(reply, &QNetworkReply::downloadProgress, this,
                [this, host, generation = *root](qint64 received, qint64 total) {
                    if (RootMovieObserver* page = pages_.value(host)) {
                        page->rootProgress(generation, received, total);
                    }
                });
    }
    QPointer<QWebEngineUrlRequestJob> pending(job);
    connect(reply, &QNetworkReply::finished, this, [this, reply, pending, host, root] {
        reply->deleteLater();
        const bool ok = succeeded(reply);
        const QByteArray bytes = ok ? reply->readAll() : QByteArray();
        if (root) {
            finishRoot(pending, host, *root, bytes);
            return;
        }
        if (!pending) {
            return;
        }
        if (!ok) {
            pending->fail(QWebEngineUrlRequestJob::RequestFailed);
            return;
        }
        QByteArray type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        answer(pending, type.isEmpty() ? QByteArrayLiteral("application/octet-stream") : type,
               bytes);
    });
}

void SchemeHandler::finishRoot(QWebEngineUrlRequestJob* job, const QString& host, int generation,
                               QByteArray movie) {
    const bool ok = looksLikeMovie(movie);
    movie = ok ? withVariableBridge(movie) : blankMovie();
    if (RootMovieObserver* page = pages_.value(host)) {
        page->rootFinished(generation, ok);
    }
    if (job) {
        answer(job, "application/x-shockwave-flash", movie);
    }
}

} // namespace player
