/*
 * Lets requests through per host, a few at a time, and holds the rest in two queues. A request
 * gets a ticket, granted at once or queued; its holder reports the outcome and then destroys the
 * ticket, which frees the place for the next one. A busy status or a refusal can start a pause
 * that a timer ends, or fail everything waiting. Nothing is locked, so all of it belongs on one
 * thread with a running Qt event loop.
 */
#include "net/host_gate.h"

#include "net/address.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <map>

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

GatePolicy& currentPolicy() {
    static GatePolicy policy;
    return policy;
}

} // namespace

void setGatePolicy(const GatePolicy& policy) {
    currentPolicy() = policy;
}

// The queues only point at tickets, which the callers own. A granted ticket counts in inFlight
// until it is destroyed.
struct Host {
    int inFlight = 0;
    std::deque<GateTicket*> roots;  // waiting, in their order
    std::deque<GateTicket*> others; // waiting, in their order
    std::optional<Clock::time_point> pausedUntil;
    std::unique_ptr<QTimer> pauseTimer;
    bool answered = false;
    int refusedInARow = 0;
    bool pumping = false;

    // Goes by the stored value and not the clock: a pause lasts until its timer fires, even when
    // its time has passed.
    bool paused() const { return pausedUntil.has_value(); }

    // The ticket does not record its priority, so both queues are searched.
    void leaveQueue(GateTicket* ticket) {
        std::erase(roots, ticket);
        std::erase(others, ticket);
    }

    // Lets waiting requests go while there is room and no pause.
    void pump() {
        if (pumping) {
            return; // a callback that ends a request comes back here
        }
        pumping = true;
        while (!paused() && inFlight < currentPolicy().connectionsPerHost &&
               (!roots.empty() || !others.empty())) {
            std::deque<GateTicket*>& queue = roots.empty() ? others : roots;
            GateTicket* next = queue.front();
            queue.pop_front();
            // Marked and counted before the callback, since the callback may destroy the ticket,
            // and the destructor gives back only a granted place. The inner pump then returns at
            // once, and this loop sees the freed place.
            next->granted_ = true;
            ++inFlight;
            if (next->onGranted_) {
                next->onGranted_(); // may destroy next, or enter new tickets
            }
        }
        pumping = false;
    }

    void pause(std::chrono::milliseconds duration) {
        const Clock::time_point until = Clock::now() + duration;
        // A shorter pause never cuts a longer one: with 60 seconds left, a Retry-After of 10
        // changes nothing, while one of 120 restarts the timer.
        if (pausedUntil && *pausedUntil >= until) {
            return;
        }
        pausedUntil = until;
        if (!pauseTimer) {
            pauseTimer = std::make_unique<QTimer>();
            pauseTimer->setSingleShot(true);
            pauseTimer->setTimerType(Qt::PreciseTimer); // a pause never ends early
            QObject::connect(pauseTimer.get(), &QTimer::timeout, [this] {
                // Cleared first, or pump would still find the host paused and let nothing go.
                pausedUntil.reset();
                pump();
            });
        }
        pauseTimer->start(duration);
    }

    // Every waiting request fails: the host will not be asked again soon enough.
    void failWaiting(Cause cause, long status) {
        // The queues are emptied into a local list first, so a callback may enter new tickets
        // without changing the list being walked.
        std::deque<GateTicket*> waiting;
        waiting.insert(waiting.end(), roots.begin(), roots.end());
        waiting.insert(waiting.end(), others.begin(), others.end());
        roots.clear();
        others.clear();
        for (GateTicket* ticket : waiting) {
            ticket->host_ = nullptr; // out of the queue; its destruction has nothing to do
            if (ticket->onFailed_) {
                ticket->onFailed_(cause, status);
            }
        }
    }
};

struct HostGate::State {
    std::map<QString, Host> hosts; // nodes stay where they are while tickets point at them
};

HostGate::HostGate() : state_(std::make_unique<State>()) {}
HostGate::~HostGate() = default;

HostGate& HostGate::instance() {
    static HostGate gate;
    return gate;
}

std::unique_ptr<GateTicket> HostGate::enter(const QUrl& address, Priority priority,
                                            std::function<void()> onGranted,
                                            std::function<void(Cause, long)> onFailed) {
    Host& host = state_->hosts[hostKey(address)];
    std::unique_ptr<GateTicket> ticket(new GateTicket);
    ticket->host_ = &host;
    // A root movie may pass waiting others but not an earlier root movie; any other request goes
    // at once only when both queues are empty.
    if (!host.paused() && host.inFlight < currentPolicy().connectionsPerHost &&
        host.roots.empty() && (priority == Priority::RootMovie || host.others.empty())) {
        ticket->granted_ = true;
        ++host.inFlight;
    } else {
        (priority == Priority::RootMovie ? host.roots : host.others).push_back(ticket.get());
    }
    // Set after a grant at once: the caller goes ahead on its own then.
    ticket->onGranted_ = std::move(onGranted);
    ticket->onFailed_ = std::move(onFailed);
    return ticket;
}

bool HostGate::answeredBefore(const QUrl& address) const {
    const auto found = state_->hosts.find(hostKey(address));
    return found != state_->hosts.end() && found->second.answered;
}

std::optional<std::chrono::milliseconds> HostGate::pauseLeft(const QUrl& address) const {
    const auto found = state_->hosts.find(hostKey(address));
    if (found == state_->hosts.end() || !found->second.pausedUntil) {
        return std::nullopt;
    }
    // Rounded up, so 0.4 ms left reads as 1, and held at 0 when the time is over but the timer has
    // not fired yet.
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(
                                                      *found->second.pausedUntil - Clock::now()));
}

bool HostGate::refusing(const QUrl& address) const {
    const auto found = state_->hosts.find(hostKey(address));
    return found != state_->hosts.end() && found->second.refusedInARow > 0;
}

int HostGate::inFlight(const QUrl& address) const {
    const auto found = state_->hosts.find(hostKey(address));
    return found == state_->hosts.end() ? 0 : found->second.inFlight;
}

// Waiting tickets are cut loose without either callback, so their holders hear nothing more from
// the gate.
void HostGate::reset() {
    for (auto& [key, host] : state_->hosts) {
        for (GateTicket* ticket : host.roots) {
            ticket->host_ = nullptr;
        }
        for (GateTicket* ticket : host.others) {
            ticket->host_ = nullptr;
        }
        // Tickets in flight keep their host: it is emptied, not removed.
        host.roots.clear();
        host.others.clear();
        host.pausedUntil.reset();
        host.pauseTimer.reset();
        host.answered = false;
        host.refusedInARow = 0;
    }
}

GateTicket::~GateTicket() {
    if (!host_) {
        return;
    }
    if (granted_) {
        --host_->inFlight;
        host_->pump();
    } else {
        host_->leaveQueue(this);
    }
}

void GateTicket::answered(long status, std::optional<std::chrono::seconds> retryAfter) {
    if (!host_ || reported_) {
        return;
    }
    reported_ = true;
    Host& host = *host_;
    host.answered = true;
    host.refusedInARow = 0;
    if (!isBusyStatus(status)) {
        return;
    }
    const GatePolicy& policy = currentPolicy();
    // With the default policy a Retry-After of 300 seconds still pauses, while 301 fails the
    // waiting requests and begins no pause.
    if (retryAfter && *retryAfter > policy.longestRetryAfter) {
        host.failWaiting(Cause::HttpStatus, status);
        return;
    }
    host.pause(retryAfter ? std::chrono::milliseconds(*retryAfter) : policy.busyPause);
}

void GateTicket::refused() {
    if (!host_ || reported_) {
        return;
    }
    reported_ = true;
    Host& host = *host_;
    if (!host.answered) {
        return; // never reached in this run: no server there, nothing to wait for
    }
    const GatePolicy& policy = currentPolicy();
    if (host.paused()) {
        return; // refused while a pause began: that pause covers it
    }
    // With 3 pauses allowed, the first three refusals in a row pause and the fourth fails the
    // waiting requests. Refusals during a pause return above uncounted, so four connections
    // refused together count once.
    if (++host.refusedInARow > policy.refusedPauses) {
        host.failWaiting(Cause::ConnectionRefused, 0);
        return;
    }
    host.pause(policy.refusedPause);
}

} // namespace net
