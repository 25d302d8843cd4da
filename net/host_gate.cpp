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

struct Host {
    int inFlight = 0;
    std::deque<GateTicket*> roots;  // waiting, in their order
    std::deque<GateTicket*> others; // waiting, in their order
    std::optional<Clock::time_point> pausedUntil;
    std::unique_ptr<QTimer> pauseTimer;
    bool answered = false;
    int refusedInARow = 0;
    bool pumping = false;

    // The pace, once the host refused a request for being busy (or started paced).
    std::optional<double> paceRequests;
    std::chrono::milliseconds paceWindow{0};
    Clock::time_point paceChanged;
    // The first pace, started with or learned from the first refusal, is the most the host
    // ever gets; the pace rises only after a refusal, back towards it.
    std::optional<double> paceCeiling;
    bool paceRises = false;
    std::deque<Clock::time_point> sent; // when requests were let through, within the window
    std::optional<Clock::time_point> firstRequest;
    // The last pause without Retry-After, and when the last busy answer came: the next one
    // soon after doubles the pause.
    std::chrono::milliseconds lastBusyPause{0};
    std::optional<Clock::time_point> lastBusyAt;
    std::optional<Closure> closure;

    // Goes by the stored value and not the clock: a pause lasts until its timer fires, even when
    // its time has passed.
    bool paused() const { return pausedUntil.has_value(); }

    // The ticket does not record its priority, so both queues are searched.
    void leaveQueue(GateTicket* ticket) {
        std::erase(roots, ticket);
        std::erase(others, ticket);
    }

    // The number of requests the pace allows in a window, after its rise since it was set.
    std::optional<int> allowed(Clock::time_point now) {
        if (!paceRequests) {
            return std::nullopt;
        }
        const GatePolicy& policy = currentPolicy();
        while (paceRises && paceWindow.count() > 0 && now - paceChanged >= paceWindow) {
            *paceRequests = std::min(*paceRequests * (1.0 + policy.paceRise),
                                     paceCeiling.value_or(*paceRequests * 2));
            paceChanged += paceWindow;
        }
        return std::max(1, static_cast<int>(*paceRequests + 1e-9)); // 10 * 0.7 is 7
    }

    // Drops the sending times that left the window (keeping enough for any window to come).
    void forgetOldSends(Clock::time_point now) {
        const auto keep = std::max<std::chrono::milliseconds>(
            std::max(paceWindow, currentPolicy().longestWindow), currentPolicy().longestRetryAfter);
        while (!sent.empty() && now - sent.front() > keep) {
            sent.pop_front();
        }
    }

    // The times are in order: the ones within the window are the last ones.
    int sentWithin(Clock::time_point now, std::chrono::milliseconds window) const {
        const auto first = std::upper_bound(sent.begin(), sent.end(), now - window);
        return static_cast<int>(sent.end() - first);
    }

    // When the pace lets the next request go; now when it does at once.
    Clock::time_point nextSlot(Clock::time_point now) {
        const std::optional<int> limit = allowed(now);
        if (!limit) {
            return now;
        }
        Clock::time_point slot = now;
        const int inWindow = sentWithin(now, paceWindow);
        if (inWindow >= *limit) {
            // The window has room once as many requests as are over the limit have left it.
            const auto first = sent.end() - inWindow;
            slot = *(first + (inWindow - *limit)) + paceWindow;
        }
        // Spread evenly over the window, not in bursts at its start: a server whose own window
        // is longer than the one assumed then still sees no more than the pace.
        if (!sent.empty()) {
            slot = std::max(slot, sent.back() + paceWindow / *limit);
        }
        return slot;
    }

    bool mayGrant(Clock::time_point now) {
        return !paused() && !closure && inFlight < currentPolicy().connectionsPerHost &&
               nextSlot(now) <= now;
    }

    void recordGrant(Clock::time_point now) {
        if (!firstRequest) {
            firstRequest = now;
        }
        sent.push_back(now);
        forgetOldSends(now);
        ++inFlight;
    }

    // Lets waiting requests go while there is room and no pause.
    void pump() {
        if (pumping) {
            return; // a callback that ends a request comes back here
        }
        pumping = true;
        while (!roots.empty() || !others.empty()) {
            const Clock::time_point now = Clock::now();
            if (!mayGrant(now)) {
                const Clock::time_point slot = nextSlot(now);
                if (!paused() && !closure && slot > now) {
                    wakeAt(slot); // the pace's window has room then
                }
                break;
            }
            std::deque<GateTicket*>& queue = roots.empty() ? others : roots;
            GateTicket* next = queue.front();
            queue.pop_front();
            next->granted_ = true;
            next->grantedAt_ = now;
            recordGrant(now);
            if (next->onGranted_) {
                next->onGranted_(); // may destroy next, or enter new tickets
            }
        }
        pumping = false;
    }

    QTimer& timer() {
        if (!pauseTimer) {
            pauseTimer = std::make_unique<QTimer>();
            pauseTimer->setSingleShot(true);
            pauseTimer->setTimerType(Qt::PreciseTimer); // a pause never ends early
            QObject::connect(pauseTimer.get(), &QTimer::timeout, [this] {
                if (pausedUntil) {
                    if (*pausedUntil > Clock::now()) {
                        wakeAt(*pausedUntil); // the two clocks differ by a little
                        return;
                    }
                    pausedUntil.reset();
                }
                pump();
            });
        }
        return *pauseTimer;
    }

    void wakeAt(Clock::time_point when) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()) +
                          std::chrono::milliseconds(1);
        timer().start(std::max(std::chrono::milliseconds(1), wait));
    }

    void pause(std::chrono::milliseconds duration) {
        const Clock::time_point until = Clock::now() + duration;
        if (pausedUntil && *pausedUntil >= until) {
            return;
        }
        pausedUntil = until;
        timer().start(duration);
    }

    // A busy answer to a request let through at sentAt: the pause it asks for, and the pace
    // from then on. The answers to requests sent before the last busy answer are the same
    // refusal: they pause no longer than they ask, and change neither pace nor pause length.
    void busy(std::optional<std::chrono::seconds> retryAfter, Clock::time_point sentAt) {
        const GatePolicy& policy = currentPolicy();
        const Clock::time_point now = Clock::now();
        if (lastBusyAt && sentAt <= *lastBusyAt) {
            if (retryAfter) {
                pause(*retryAfter);
            }
            return;
        }
        std::chrono::milliseconds pauseFor;
        if (retryAfter) {
            pauseFor = *retryAfter;
        } else {
            // Again soon after the last pause's end: that pause was too short.
            const bool again =
                lastBusyAt && now - *lastBusyAt < lastBusyPause + policy.longestWindow;
            pauseFor =
                again ? std::min(lastBusyPause * 2, policy.longestBusyPause) : policy.busyPause;
            lastBusyPause = pauseFor;
        }
        lastBusyAt = now;
        pause(pauseFor);
        if (paceRises) {
            *paceRequests = std::max(1.0, *paceRequests / 2);
        } else {
            // The first refusal: the host let through what was sent in its window before the
            // refused request (not those sent beside it), and no more.
            const std::chrono::milliseconds sinceFirst =
                std::chrono::ceil<std::chrono::milliseconds>(now - firstRequest.value_or(now));
            paceWindow = retryAfter && *retryAfter > std::chrono::seconds(0)
                             ? std::chrono::milliseconds(*retryAfter)
                             : std::clamp(sinceFirst, policy.shortestWindow, policy.longestWindow);
            const int fromRefused =
                static_cast<int>(sent.end() - std::lower_bound(sent.begin(), sent.end(), sentAt));
            const int before = std::max(0, sentWithin(now, paceWindow) - fromRefused);
            paceRequests = std::max(1.0, before * (1.0 - policy.paceMargin));
            paceCeiling = paceRequests; // found too many once: it rises back to this at most
        }
        paceChanged = now + pauseFor; // it rises from the pause's end on
        paceRises = true;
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
    QStringList lanes;             // address prefixes with a gate of their own

    QString keyOf(const QUrl& address) const {
        const QString text = address.toString(QUrl::FullyEncoded);
        for (const QString& lane : lanes) {
            if (text.startsWith(lane)) {
                return lane;
            }
        }
        return hostKey(address);
    }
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
    Host& host = state_->hosts[state_->keyOf(address)];
    std::unique_ptr<GateTicket> ticket(new GateTicket);
    if (host.closure && host.closure->until <= std::chrono::system_clock::now()) {
        host.closure.reset();
    }
    if (host.closure) {
        // Shut out: never let through, and told so from the event loop, once the caller holds
        // the ticket.
        ticket->onFailed_ = std::move(onFailed);
        ticket->closedStatus_ = host.closure->status;
        QTimer::singleShot(0, [alive = std::weak_ptr<bool>(ticket->alive_), t = ticket.get()] {
            if (!alive.expired() && t->onFailed_) {
                t->onFailed_(Cause::HttpStatus, t->closedStatus_);
            }
        });
        return ticket;
    }
    ticket->host_ = &host;
    const Clock::time_point now = Clock::now();
    if (host.mayGrant(now) && host.roots.empty() &&
        (priority == Priority::RootMovie || host.others.empty())) {
        ticket->granted_ = true;
        ticket->grantedAt_ = now;
        host.recordGrant(now);
    } else {
        (priority == Priority::RootMovie ? host.roots : host.others).push_back(ticket.get());
        host.pump(); // starts the pace's timer when only the pace holds it back
    }
    // Set after a grant at once: the caller goes ahead on its own then.
    ticket->onGranted_ = std::move(onGranted);
    ticket->onFailed_ = std::move(onFailed);
    return ticket;
}

bool HostGate::answeredBefore(const QUrl& address) const {
    const auto found = state_->hosts.find(state_->keyOf(address));
    return found != state_->hosts.end() && found->second.answered;
}

std::optional<std::chrono::milliseconds> HostGate::pauseLeft(const QUrl& address) const {
    const auto found = state_->hosts.find(state_->keyOf(address));
    if (found == state_->hosts.end() || !found->second.pausedUntil) {
        return std::nullopt;
    }
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(
                                                      *found->second.pausedUntil - Clock::now()));
}

bool HostGate::refusing(const QUrl& address) const {
    const auto found = state_->hosts.find(state_->keyOf(address));
    return found != state_->hosts.end() && found->second.refusedInARow > 0;
}

int HostGate::inFlight(const QUrl& address) const {
    const auto found = state_->hosts.find(state_->keyOf(address));
    return found == state_->hosts.end() ? 0 : found->second.inFlight;
}

std::optional<Pace> HostGate::pace(const QUrl& address) const {
    const auto found = state_->hosts.find(state_->keyOf(address));
    if (found == state_->hosts.end() || !found->second.paceRequests) {
        return std::nullopt;
    }
    Host& host = found->second;
    return Pace{*host.allowed(Clock::now()), host.paceWindow};
}

void HostGate::startPaced(const QUrl& address, Pace pace) {
    Host& host = state_->hosts[state_->keyOf(address)];
    if (host.paceRequests || pace.requests <= 0 || pace.window.count() <= 0) {
        return;
    }
    host.paceRequests = pace.requests;
    host.paceCeiling = pace.requests;
    host.paceWindow = pace.window;
    host.paceChanged = Clock::now();
}

void HostGate::startPacedLane(const QUrl& prefix, Pace pace) {
    const QString lane = prefix.toString(QUrl::FullyEncoded);
    if (!state_->lanes.contains(lane)) {
        state_->lanes.append(lane);
    }
    startPaced(prefix, pace);
}

std::optional<Closure> HostGate::closure(const QUrl& address) const {
    const auto found = state_->hosts.find(state_->keyOf(address));
    if (found == state_->hosts.end() || !found->second.closure ||
        found->second.closure->until <= std::chrono::system_clock::now()) {
        return std::nullopt;
    }
    return found->second.closure;
}

void HostGate::reset() {
    state_->lanes.clear();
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
        host.paceRequests.reset();
        host.paceCeiling.reset();
        host.paceRises = false;
        host.paceWindow = {};
        host.sent.clear();
        host.firstRequest.reset();
        host.lastBusyPause = {};
        host.lastBusyAt.reset();
        host.closure.reset();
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
    if (retryAfter && *retryAfter > policy.longestRetryAfter) {
        host.closure = Closure{std::chrono::system_clock::now() + *retryAfter, *retryAfter, status};
        host.failWaiting(Cause::HttpStatus, status);
        return;
    }
    host.busy(retryAfter, grantedAt_);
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
