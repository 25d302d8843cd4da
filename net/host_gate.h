#pragma once
// One gate per host (scheme, host and port) that every request of the program passes, the
// players' and Save All's alike, so that the program stays polite to a busy server or web
// archive: a few connections at a time, root movies first, and no request at all while the
// host asked for a pause. Runs from the thread's Qt event loop.

#include "net/failure.h"
#include "net/retry.h"

#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace net {

// The gate's rule, per host:
// - At most connectionsPerHost requests at once, root movies first.
// - A 429 or 503 pauses every request to the host, those already let through but not yet sent
//   included, for its Retry-After (up to longestRetryAfter), or without one for busyPause,
//   doubled for each further busy answer within longestWindow of the pause's end (10, 20,
//   40 s... at most longestBusyPause). A Retry-After longer than longestRetryAfter shuts the
//   host out for that long: its waiting requests fail, and new ones fail at once (closure()).
// - From its first busy answer on, the host is paced: the gate assumes it counts requests in
//   a sliding window (the Retry-After, else the time since the host's first request, within
//   shortestWindow..longestWindow) and lets through at most the number it sent in the window
//   before the refused request, less paceMargin, in any such window, the requests sent before
//   the answer counted too, spread evenly over the window. A further busy answer halves the
//   pace; it rises again by paceRise for every window without one, back up to the first pace.
// - Without a Retry-After the shortest window (20 s) is twice the first pause: the host's
//   first request after that pause waits until the window has room, as the requests sent
//   before the answer leave it, so it does not fall into a block that outlasts the pause (a
//   15 s one, say), which would refuse it and lengthen the block.
// - A host may start paced (startPaced): a web archive's, at the rate it holds its clients to;
//   part of a host may have a gate and pace of its own (startPacedLane). Such a pace never
//   rises above where it started.
// - Connections refused by a host that answered before pause it refusedPause, at most
//   refusedPauses times in a row; then the waiting requests fail.
// At most this many requests to one host at once, by every caller.
inline constexpr int kConnectionsPerHost = 4;

struct GatePolicy {
    int connectionsPerHost = kConnectionsPerHost;
    std::chrono::milliseconds busyPause{std::chrono::seconds(10)};
    std::chrono::milliseconds longestBusyPause{kLongestRetryAfter};
    std::chrono::seconds longestRetryAfter{kLongestRetryAfter};
    std::chrono::milliseconds shortestWindow{std::chrono::seconds(20)};
    std::chrono::milliseconds longestWindow{std::chrono::seconds(60)};
    double paceMargin = 0.3;
    double paceRise = 0.05;
    std::chrono::milliseconds refusedPause{std::chrono::seconds(60)};
    int refusedPauses = 3;
};

// A pace: at most requests in any window.
struct Pace {
    int requests = 0;
    std::chrono::milliseconds window{0};
};

// What a web archive holds a client's requests for its captures to, per host (its client
// libraries' default too): a web archive root starts paced at it.
inline constexpr Pace kArchiveCapturesPace{8, std::chrono::seconds(1)};

// A host that asked for a longer wait than the program waits: when it may be asked again
// (wall clock), and how long it asked for.
struct Closure {
    std::chrono::system_clock::time_point until;
    std::chrono::seconds asked;
    long status; // of the answer that asked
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
    // The host answered (any status). A 429 or 503 pauses and paces it.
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
    std::chrono::steady_clock::time_point grantedAt_;
    long closedStatus_ = 0; // entered while its host was shut out
    // Expires with the ticket: a failure told from the event loop then has no one to tell.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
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
    // The host's pace; nothing while it is unpaced.
    std::optional<Pace> pace(const QUrl& address) const;
    // Paces a host that has no pace yet (a web archive's captures, before any refusal).
    void startPaced(const QUrl& address, Pace pace);
    // Requests to addresses that start with prefix (an archive's capture index) pass a gate of
    // their own, apart from the rest of the host, at this pace from the start.
    void startPacedLane(const QUrl& prefix, Pace pace);
    // While the host is shut out for its long Retry-After: until when. A request entered for it
    // then is never let through; its onFailed runs from the event loop.
    std::optional<Closure> closure(const QUrl& address) const;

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
