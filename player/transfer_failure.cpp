#include "transfer_failure.h"

#include <QLocale>
#include <QNetworkReply>

#include <algorithm>
#include <limits>

namespace player {

QString LoadFailure::description() const {
    switch (cause) {
    case Cause::HttpStatus:
        return QStringLiteral("HTTP status %1").arg(httpStatus);
    case Cause::CouldNotConnect:
        return QStringLiteral("could not connect");
    case Cause::ConnectionLost:
        return QStringLiteral("connection lost");
    case Cause::NotAMovie:
        return QStringLiteral("not a Flash movie");
    case Cause::RefusedAddress:
        return QStringLiteral("refused address");
    case Cause::TooLarge:
        return QStringLiteral("larger than 256 MiB");
    case Cause::EngineFault:
        return QStringLiteral("the movie stopped the player");
    case Cause::NotInSavedCopy:
        return QStringLiteral("not in the saved copy");
    case Cause::DamagedCopy:
        return QStringLiteral("the saved copy is damaged");
    }
    return {};
}

std::optional<LoadFailure> failureOf(const QNetworkReply& reply) {
    using Cause = LoadFailure::Cause;

    switch (reply.error()) {
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return LoadFailure{Cause::RefusedAddress}; // where a redirect led
    default:
        break;
    }
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        const int code = status.toInt();
        if (code >= 200 && code < 300 && reply.error() == QNetworkReply::NoError) {
            return std::nullopt;
        }
        if (code < 200 || code >= 300) {
            LoadFailure failure{Cause::HttpStatus, code};
            failure.retryAfterSeconds =
                parseRetryAfter(reply.rawHeader("Retry-After"), QDateTime::currentDateTimeUtc());
            return failure;
        }
        return LoadFailure{Cause::ConnectionLost}; // the body broke off after a good status
    }
    switch (reply.error()) {
    case QNetworkReply::NoError:
        return std::nullopt;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return LoadFailure{Cause::CouldNotConnect};
    default:
        return LoadFailure{Cause::ConnectionLost};
    }
}

bool isTransient(const LoadFailure& failure) {
    if (failure.cause == LoadFailure::Cause::HttpStatus) {
        return failure.httpStatus == 503 || failure.httpStatus == 429;
    }
    return failure.cause == LoadFailure::Cause::ConnectionLost;
}

std::optional<int> parseRetryAfter(const QByteArray& value, const QDateTime& now) {
    const QByteArray text = value.trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    bool isNumber = false;
    const qlonglong seconds = text.toLongLong(&isNumber);
    if (isNumber) {
        if (seconds < 0) {
            return std::nullopt;
        }
        return int(std::min<qlonglong>(seconds, std::numeric_limits<int>::max()));
    }
    // IMF-fixdate, e.g. "Wed, 21 Oct 2015 07:28:00 GMT".
    const QString date = QString::fromLatin1(text).remove(QLatin1String(" GMT"));
    const QDateTime at = QLocale::c().toDateTime(date, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
    if (!at.isValid()) {
        return std::nullopt;
    }
    QDateTime utc = at;
    utc.setTimeSpec(Qt::UTC);
    return int(std::max<qint64>(0, now.secsTo(utc)));
}

} // namespace player
