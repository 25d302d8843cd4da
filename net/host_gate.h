#pragma once
// One gate per host (scheme, host and port) that every request of the program passes, the
// players' and Save All's alike, so that the program stays polite to a busy server or web
// archive: a few connections at a time, root movies first, and no request at all while the
// host asked for a pause. Runs from the thread's Qt event loop.

#include "net/failure.h"

#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace net {

struct GatePolicy {
    // Requests to one host at once; the others wait their turn.
    int connectionsPerHost = 4;
    // A 429 or 503 pauses every new request to its host for its Retry-After, or this long
    // without one. A Retry-After longer than longestRetryAfter fails the waiting requests.
    std::chrono::milliseconds busyPause{std::chrono::seconds(60)};
    std::chrono::seconds longestRetryAfter{300};
    // Connections refused by a host that answered before in this run pause it this long, at
    // most refusedPauses times in a row; then the waiting requests fail.
    std::chrono::milliseconds refusedPause{std::chrono::seconds(60)};
    int refusedPauses = 3;
};
// Tests shorten the pauses; they apply to pauses begun after the call.
void setGatePolicy(const GatePolicy& policy);

enum class Priority {
    RootMovie, // what a player shows: it gets the next free place first
    Other,
};

// A request's place at its host's gate. Destroying it gives the place back (or leaves the
// queue); a request in flight reports how it ended first.
class GateTicket {
public:
    ~GateTicket();
    GateTicket(const GateTicket&) = delete;
    GateTicket& operator=(const GateTicket&) = delete;

    // Whether the request may go now; until then it waits, and the gate calls back.
    bool granted() const { return granted_; }
    // The host answered (any status). A 429 or 503 pauses it.
    void answered(long status, std::optional<std::chrono::seconds> retryAfter);
    // The host refused the connection. After an earlier answer it pauses the host.
    void refused();

private:
    friend class HostGate;
    friend struct Host;
    GateTicket() = default;
    struct Host* host_ = nullptr;
    bool granted_ = false;
    bool reported_ = false;
    std::function<void()> onGranted_;
    std::function<void(Cause, long)> onFailed_;
};

class HostGate {
public:
    // The program's one gate.
    static HostGate& instance();

    // Queues a request for address. onGranted runs once it may go (not when the returned
    // ticket is granted at once); onFailed when the host's pause fails the waiting requests
    // (the cause, and the status that asked for the pause). Neither runs after the ticket is
    // destroyed.
    std::unique_ptr<GateTicket> enter(const QUrl& address, Priority priority,
                                      std::function<void()> onGranted,
                                      std::function<void(Cause cause, long status)> onFailed);

    // Whether the host answered any request in this run.
    bool answeredBefore(const QUrl& address) const;
    // How long the host stays paused; nothing when it is not.
    std::optional<std::chrono::milliseconds> pauseLeft(const QUrl& address) const;
    // Whether the host refused its last connections, after an earlier answer: it is paused
    // for that, or its waiting requests were failed.
    bool refusing(const QUrl& address) const;
    // How many requests to the host are let through right now.
    int inFlight(const QUrl& address) const;

    // Forgets every host (tests).
    void reset();

private:
    HostGate();
    ~HostGate();
    struct State;
    std::unique_ptr<State> state_;
    friend class GateTicket;
};

} // namespace net
