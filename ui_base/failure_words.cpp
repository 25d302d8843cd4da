/*
 * Puts a failed load into words for the user, and prints diagnostic lines on standard error.
 * Causes without wording here fall through to the failure's own description.
 */
#include "ui_base/failure_words.h"

#include "ui_base/texts.h"

#include <cstdio>

namespace ui {

namespace {

// Fixed names, so the wording does not depend on what a server sends. Other codes give an empty
// string.
QString statusName(int status) {
    switch (status) {
    case 400:
        return QStringLiteral("Bad Request");
    case 401:
        return QStringLiteral("Unauthorized");
    case 403:
        return QStringLiteral("Forbidden");
    case 404:
        return QStringLiteral("Not Found");
    case 408:
        return QStringLiteral("Request Timeout");
    case 410:
        return QStringLiteral("Gone");
    case 429:
        return QStringLiteral("Too Many Requests");
    case 500:
        return QStringLiteral("Internal Server Error");
    case 502:
        return QStringLiteral("Bad Gateway");
    case 503:
        return QStringLiteral("Service Unavailable");
    case 504:
        return QStringLiteral("Gateway Timeout");
    default:
        return {};
    }
}

} // namespace

QString failureWords(const player::LoadFailure& failure) {
    using Cause = player::LoadFailure::Cause;
    switch (failure.cause) {
    case Cause::HttpStatus:
        // Trimmed because a status without a name leaves a space at the end: 418 gives "the server
        // answered 418".
        return QStringLiteral("the server answered %1 %2")
            .arg(failure.httpStatus)
            .arg(statusName(failure.httpStatus))
            .trimmed();
    case Cause::CouldNotConnect:
        return QStringLiteral("the server could not be reached");
    case Cause::ConnectionLost:
        return QStringLiteral("the connection was lost before the whole movie arrived");
    case Cause::NotAMovie:
        return QStringLiteral("not a movie");
    case Cause::RefusedAddress:
        return QStringLiteral("not an address movies may be loaded from");
    // Listed instead of a default, so that a compiler that checks enum switches can report a cause
    // added later.
    case Cause::TooLarge:
    case Cause::EngineFault:
    case Cause::NotInSavedCopy:
    case Cause::DamagedCopy:
        break;
    }
    return failure.description();
}

void printDiagnostic(const QString& line) {
    // The line break is added here, so callers pass the line without one. The converted bytes live
    // until fputs returns.
    std::fputs((text(kCommandName) + QStringLiteral(": ") + line + QLatin1Char('\n'))
                   .toLocal8Bit()
                   .constData(),
               stderr);
    std::fflush(stderr);
}

} // namespace ui
