#pragma once
// One request's tries: the one place that decides whether a failed try is asked again and
// after how long (net/retry.h's back-off, the server's Retry-After, the policy's budget), and
// what a host's gate hears of how a try it let through ended. Every fetch that retries holds
// one per request.

#include "net/failure.h"
#include "net/retry.h"

#include <chrono>
#include <optional>

namespace net {

class GateTicket;

// How one try ended, as the retries and the host's gate weigh it.
struct TryEnd {
    Cause cause = Cause::None; // HttpStatus for an answer that was not the file
    long status = 0;           // the final answer's status; 0 when none came
    std::optional<std::chrono::seconds> retryAfter = std::nullopt;
    // The host answered before in this run: a refused connection then may pass.
    bool hostAnsweredBefore = false;
};

class Attempts {
public:
    explicit Attempts(RetryPolicy policy = {}) : policy_(policy) {}

    // After a failed try: the wait before the next one, counted as a retry and spent from the
    // budget. Nothing when the failure stays as it is (isTransient) or no retry or budget is
    // left: the failure is then the request's.
    std::optional<std::chrono::milliseconds> afterFailure(const TryEnd& end);
    // For a request asked again whatever failed, for as long as it takes (the game client):
    // a Retry-After past the policy's longest waits the longest delay instead.
    std::chrono::milliseconds afterAnyFailure(std::optional<std::chrono::seconds> retryAfter);

    int retries() const { return retries_; }
    std::chrono::milliseconds waited() const { return waited_; }

private:
    std::optional<std::chrono::milliseconds> next(std::optional<std::chrono::seconds> retryAfter);

    RetryPolicy policy_;
    int retries_ = 0;
    std::chrono::milliseconds waited_{0};
};

// Tells the host's gate how a try it let through ended: any answer (a 429 or 503 pauses the
// host), or a refused connection. Nothing else is the host's doing.
void reportToGate(GateTicket& ticket, const TryEnd& end);

} // namespace net
