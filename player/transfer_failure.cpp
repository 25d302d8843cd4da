/*
 * Translates the cause of a failed transfer attempt into the player's coarser set of load
 * failures, and puts such a failure into words. Both switches name their causes without a default,
 * so a compiler can warn when a new one is not handled.
 */
#include "player/transfer_failure.h"

#include "swf/swf.h"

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
        // Shifting by 20 bits turns bytes into whole MiB, rounding down: 3,145,728 becomes 3.
        return QStringLiteral("larger than %1 MiB").arg(swf::Limits{}.maxMovieBytes >> 20);
    case Cause::EngineFault:
        return QStringLiteral("the movie stopped the player");
    case Cause::NotInSavedCopy:
        return QStringLiteral("not in the saved copy");
    case Cause::DamagedCopy:
        return QStringLiteral("the saved copy is damaged");
    }
    return {};
}

LoadFailure AttemptFailure::loadFailure() const {
    using Cause = LoadFailure::Cause;
    switch (cause) {
    case net::Cause::HttpStatus: {
        // Only an HTTP status carries the server's retry delay along; for other causes it is
        // dropped.
        LoadFailure failure{Cause::HttpStatus, status};
        failure.retryAfter = retryAfter;
        return failure;
    }
    case net::Cause::NoConnection:
    case net::Cause::ConnectionRefused:
    case net::Cause::TimedOut:
        return LoadFailure{Cause::CouldNotConnect};
    case net::Cause::Redirects:
    case net::Cause::RefusedAddress:
        return LoadFailure{Cause::RefusedAddress};
    // Whatever is not told apart above is reported as a lost connection.
    case net::Cause::None:
    case net::Cause::Stalled:
    case net::Cause::BrokenOff:
    case net::Cause::Garbled:
    case net::Cause::Tls:
    case net::Cause::Other:
        break;
    }
    return LoadFailure{Cause::ConnectionLost};
}

} // namespace player
