/*
 * Turns a failed try into the wait before the next one, on a running count of retries and time
 * waited, and passes the try's outcome to the host's gate.
 */
#include "net/attempts.h"

#include "net/host_gate.h"

namespace net {

std::optional<std::chrono::milliseconds> Attempts::afterFailure(const TryEnd& end) {
    if (!isTransient(end.cause, end.status, end.hostAnsweredBefore)) {
        return std::nullopt;
    }
    return next(end.retryAfter);
}

std::chrono::milliseconds
Attempts::afterAnyFailure(std::optional<std::chrono::seconds> retryAfter) {
    if (const auto delay = next(retryAfter)) {
        return *delay;
    }
    // next() counted nothing when it gave no delay, so this wait is added here.
    waited_ += policy_.longestDelay;
    ++retries_;
    return policy_.longestDelay;
}

std::optional<std::chrono::milliseconds>
Attempts::next(std::optional<std::chrono::seconds> retryAfter) {
    const auto delay = nextDelay(policy_, retries_, retryAfter, waited_);
    if (delay) {
        ++retries_;
        waited_ += *delay;
    }
    return delay;
}

void reportToGate(GateTicket& ticket, const TryEnd& end) {
    // A status outranks the cause: a 200 whose body broke off still counts as answered.
    if (end.status > 0) {
        ticket.answered(end.status, end.retryAfter);
    } else if (end.cause == Cause::ConnectionRefused) {
        ticket.refused();
    }
}

} // namespace net
