// The host gate's rules on requests that the test itself ends: places per host, root movies
// first, pauses for busy answers and for refused connections.

#include "net/host_gate.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

const QUrl kHost(QStringLiteral("http://127.0.0.1:9/a.swf"));
const QUrl kOtherHost(QStringLiteral("http://127.0.0.1:10/a.swf"));

// A request at the gate, with what the gate told it.
struct Request {
    std::unique_ptr<net::GateTicket> ticket;
    bool going = false;
    int order = -1;   // when it was let through, among all requests of the test
    qint64 atMs = -1; // when, since the test began
    std::optional<net::Cause> failed;
    long failedStatus = 0;
};

} // namespace

class HostGateTest : public QObject {
    Q_OBJECT

    std::vector<std::unique_ptr<Request>> requests_;
    int letThrough_ = 0;
    QElapsedTimer since_;

    Request& enter(const QUrl& address, net::Priority priority = net::Priority::Other) {
        auto request = std::make_unique<Request>();
        Request* r = request.get();
        r->ticket = net::HostGate::instance().enter(
            address, priority,
            [this, r] {
                r->going = true;
                r->order = letThrough_++;
                r->atMs = since_.elapsed();
            },
            [r](net::Cause cause, long status) {
                r->failed = cause;
                r->failedStatus = status;
            });
        if (r->ticket->granted()) {
            r->going = true;
            r->order = letThrough_++;
            r->atMs = since_.elapsed();
        }
        requests_.push_back(std::move(request));
        return *r;
    }

    int going() const {
        return int(std::count_if(requests_.begin(), requests_.end(),
                                 [](const auto& r) { return r->going && r->ticket; }));
    }

private slots:
    void init() {
        net::HostGate::instance().reset();
        net::GatePolicy policy;
        policy.busyPause = 300ms;
        policy.refusedPause = 300ms;
        policy.shortestWindow = 300ms;
        net::setGatePolicy(policy);
        letThrough_ = 0;
        since_.start();
    }
    void cleanup() {
        requests_.clear();
        net::HostGate::instance().reset();
        net::setGatePolicy({});
    }

    // Four at once per host; the fifth goes when one ends; another host is not held back.
    void fourPlacesPerHost() {
        for (int i = 0; i < 6; ++i) {
            enter(kHost);
        }
        Request& elsewhere = enter(kOtherHost);
        QVERIFY(elsewhere.going);
        QCOMPARE(going(), 5);
        QCOMPARE(net::HostGate::instance().inFlight(kHost), 4);
        QVERIFY(!requests_[4]->going);
        requests_[0]->ticket.reset();
        QVERIFY(requests_[4]->going);
        QVERIFY(!requests_[5]->going);
        // One that leaves the queue frees nothing and loses no one's turn.
        requests_[5]->ticket.reset();
        requests_[1]->ticket.reset();
        QCOMPARE(net::HostGate::instance().inFlight(kHost), 3);
    }

    // A root movie asked while others wait takes the next free place before them.
    void rootMovieGoesFirst() {
        for (int i = 0; i < 6; ++i) {
            enter(kHost);
        }
        Request& root = enter(kHost, net::Priority::RootMovie);
        QVERIFY(!root.going);
        requests_[0]->ticket.reset();
        QVERIFY(root.going);
        QVERIFY(!requests_[4]->going);
        requests_[1]->ticket.reset();
        QVERIFY(requests_[4]->going);
    }

    void busyAnswersPauseTheHost_data() {
        QTest::addColumn<long>("status");
        QTest::addColumn<int>("retryAfter"); // -1: none
        QTest::addColumn<int>("pauseMs");    // -1: the waiting fail
        QTest::newRow("429 without Retry-After") << 429L << -1 << 300;
        QTest::newRow("503 without Retry-After") << 503L << -1 << 300;
        QTest::newRow("503 with Retry-After 1") << 503L << 1 << 1000;
        QTest::newRow("429 with the longest Retry-After") << 429L << 300 << 300'000;
        QTest::newRow("503 with a longer one") << 503L << 301 << -1;
        QTest::newRow("500 does not pause") << 500L << -1 << 0;
        QTest::newRow("404 does not pause") << 404L << -1 << 0;
    }
    void busyAnswersPauseTheHost() {
        QFETCH(long, status);
        QFETCH(int, retryAfter);
        QFETCH(int, pauseMs);
        for (int i = 0; i < 5; ++i) {
            enter(kHost);
        }
        Request& waiting = *requests_[4];
        QElapsedTimer clock;
        clock.start();
        requests_[0]->ticket->answered(
            status,
            retryAfter < 0 ? std::nullopt : std::optional(std::chrono::seconds(retryAfter)));
        requests_[0]->ticket.reset();
        if (pauseMs < 0) {
            QVERIFY(waiting.failed);
            QCOMPARE(*waiting.failed, net::Cause::HttpStatus);
            QCOMPARE(waiting.failedStatus, status);
            QVERIFY(!waiting.going);
            // The host is shut out for as long as it asked: a new request fails unasked.
            const auto closure = net::HostGate::instance().closure(kHost);
            QVERIFY(closure);
            QCOMPARE(closure->asked, std::chrono::seconds(retryAfter));
            Request& later = enter(kHost, net::Priority::RootMovie);
            QVERIFY(!later.going);
            QTRY_VERIFY_WITH_TIMEOUT(later.failed.has_value(), 5000);
            QCOMPARE(*later.failed, net::Cause::HttpStatus);
            QVERIFY(enter(kOtherHost).going);
            return;
        }
        if (pauseMs == 0) {
            QVERIFY(waiting.going);
            QVERIFY(!net::HostGate::instance().pauseLeft(kHost));
            return;
        }
        // Paused: a free place is not given, and a new request waits too, root movie or not.
        QVERIFY(!waiting.going);
        Request& root = enter(kHost, net::Priority::RootMovie);
        QVERIFY(!root.going);
        const auto left = net::HostGate::instance().pauseLeft(kHost);
        QVERIFY(left && left->count() > pauseMs - 200 && left->count() <= pauseMs);
        QVERIFY(enter(kOtherHost).going);
        if (pauseMs > 2000) {
            return; // the rest of it is the shorter rows' to show
        }
        QTRY_VERIFY_WITH_TIMEOUT(root.going, pauseMs + 5000);
        QVERIFY(clock.elapsed() >= pauseMs - 20);
        QVERIFY(root.order < waiting.order || !waiting.going); // the root first
        QCOMPARE(net::HostGate::instance().pauseLeft(kHost), std::nullopt);
    }

    // After a busy answer the host is paced: the requests let through in the window before the
    // refused one, less the margin, per window, spread over it. Those sent before the answer
    // count: the first request after the pause waits until the window has room.
    void busyAnswerPacesTheHost_data() {
        QTest::addColumn<int>("burst");      // requests let through, the last one refused
        QTest::addColumn<int>("retryAfter"); // -1: none
        QTest::addColumn<int>("pace");
        QTest::addColumn<int>("windowMs");
        QTest::newRow("ten, no Retry-After") << 11 << -1 << 7 << 2000;
        QTest::newRow("four") << 5 << -1 << 2 << 2000;
        QTest::newRow("none: at least one") << 1 << -1 << 1 << 2000;
        QTest::newRow("ten, Retry-After 1: its window") << 11 << 1 << 7 << 1000;
    }
    void busyAnswerPacesTheHost() {
        QFETCH(int, burst);
        QFETCH(int, retryAfter);
        QFETCH(int, pace);
        QFETCH(int, windowMs);
        net::GatePolicy policy;
        policy.connectionsPerHost = 11;
        policy.busyPause = 100ms;
        policy.shortestWindow = 2000ms;
        net::setGatePolicy(policy);
        for (int i = 0; i < burst; ++i) {
            QVERIFY(enter(kHost).going);
        }
        QVERIFY(!net::HostGate::instance().pace(kHost)); // unpaced until refused
        // The others answer later, or never: they were sent beside the refused one.
        requests_.back()->ticket->answered(
            429, retryAfter < 0 ? std::nullopt : std::optional(std::chrono::seconds(retryAfter)));
        const auto paced = net::HostGate::instance().pace(kHost);
        QVERIFY(paced);
        QCOMPARE(paced->requests, pace);
        QCOMPARE(paced->window, std::chrono::milliseconds(windowMs));
        const qint64 burstAt = requests_.back()->atMs;
        requests_.clear(); // the burst ends
        std::vector<Request*> next;
        for (int i = 0; i <= pace; ++i) {
            next.push_back(&enter(kHost));
        }
        QVERIFY(!next.front()->going);
        QTRY_VERIFY_WITH_TIMEOUT(next.back()->going, 2 * windowMs + 10000);
        // The burst had to leave the window first; then one a pace's share of the window after
        // the other, and one more than the pace only a window after the first.
        QVERIFY2(next.front()->atMs - burstAt >= windowMs - 20,
                 qPrintable(QString::number(next.front()->atMs - burstAt)));
        for (std::size_t i = 1; i < next.size(); ++i) {
            QVERIFY(next[i]->atMs - next[i - 1]->atMs >= windowMs / pace - 20);
        }
        QVERIFY(next.back()->atMs - next.front()->atMs >= windowMs - 20);
    }

    // Without a Retry-After the first pause is short, but the first request after it waits for
    // the window to have room: a block half again as long as the pause (an archive's 15 s
    // against the first 10 s) is over by then, and is not lengthened by a request during it.
    // The program's own policy, a hundred times faster.
    void firstRequestAfterAShortPauseOutlastsTheBlock() {
        const net::GatePolicy defaults;
        net::GatePolicy policy = defaults;
        policy.connectionsPerHost = 11;
        policy.busyPause = defaults.busyPause / 100;
        policy.shortestWindow = defaults.shortestWindow / 100;
        policy.longestWindow = defaults.longestWindow / 100;
        net::setGatePolicy(policy);
        for (int i = 0; i < 11; ++i) {
            QVERIFY(enter(kHost).going);
        }
        requests_.back()->ticket->answered(429, std::nullopt);
        const qint64 answeredAt = since_.elapsed();
        requests_.clear();
        const auto left = net::HostGate::instance().pauseLeft(kHost);
        QVERIFY(left && *left <= policy.busyPause);
        Request& next = enter(kHost);
        QTRY_VERIFY_WITH_TIMEOUT(next.going, 10000);
        const qint64 block = policy.busyPause.count() * 3 / 2;
        QVERIFY2(next.atMs - answeredAt >= block,
                 qPrintable(QStringLiteral("%1 ms after the answer").arg(next.atMs - answeredAt)));
    }

    // A pace learned from a refusal halves on the next one and rises again by a twentieth for
    // every window without a busy answer, back up to the first pace; answers to requests sent
    // before the refused one change nothing. A pace the host started with is its own: a second
    // one does not replace it.
    void paceRisesThenHalves() {
        net::GatePolicy policy;
        policy.connectionsPerHost = 11;
        policy.busyPause = 50ms;
        policy.shortestWindow = 200ms;
        net::setGatePolicy(policy);
        net::HostGate& gate = net::HostGate::instance();
        gate.startPaced(kOtherHost, {20, 200ms});
        gate.startPaced(kOtherHost, {5, 200ms});
        QCOMPARE(gate.pace(kOtherHost)->requests, 20);
        for (int i = 0; i < 11; ++i) {
            QVERIFY(enter(kHost).going);
        }
        requests_.back()->ticket->answered(429, std::nullopt);
        QCOMPARE(gate.pace(kHost)->requests, 7);
        requests_.clear();
        // Halved, then back up to the first pace in a few windows, and no further.
        Request& again = enter(kHost);
        QTRY_VERIFY_WITH_TIMEOUT(again.going, 20000);
        again.ticket->answered(429, std::nullopt);
        QCOMPARE(gate.pace(kHost)->requests, 3);
        QTRY_VERIFY_WITH_TIMEOUT(gate.pace(kHost)->requests >= 6, 20000);
        Request& first = enter(kHost);
        Request& second = enter(kHost);
        QTRY_VERIFY_WITH_TIMEOUT(first.going && second.going, 20000);
        const int before = gate.pace(kHost)->requests;
        first.ticket->answered(429, std::nullopt);
        const int halved = gate.pace(kHost)->requests;
        QVERIFY2(halved >= before / 2 && halved <= (before + 1) / 2,
                 qPrintable(QStringLiteral("%1 to %2").arg(before).arg(halved)));
        second.ticket->answered(429, std::nullopt);
        QCOMPARE(gate.pace(kHost)->requests, halved);
        QCOMPARE(gate.pace(kOtherHost)->requests, 20);
    }

    // A pause without Retry-After starts short and doubles for each busy answer soon after the
    // last pause, up to the longest.
    void pausesWithoutRetryAfterDouble() {
        net::GatePolicy policy;
        policy.busyPause = 100ms;
        policy.longestBusyPause = 300ms;
        policy.shortestWindow = 100ms;
        net::setGatePolicy(policy);
        for (const int expected : {100, 200, 300, 300}) {
            Request& request = enter(kHost);
            QTRY_VERIFY_WITH_TIMEOUT(request.going, 10000);
            request.ticket->answered(429, std::nullopt);
            const auto left = net::HostGate::instance().pauseLeft(kHost);
            QVERIFY2(left && left->count() > expected - 50 && left->count() <= expected,
                     qPrintable(QString::number(left ? left->count() : -1)));
            request.ticket.reset();
        }
    }

    // Connections refused by a host that answered before pause it, three times in a row at
    // most; then the waiting requests fail. A host never reached is not waited for.
    void refusedConnectionsAfterAnAnswerPause() {
        Request& first = enter(kHost);
        first.ticket->answered(200, std::nullopt);
        first.ticket.reset();
        for (int pause = 1; pause <= 3; ++pause) {
            Request& knocking = enter(kHost);
            QVERIFY2(knocking.going, qPrintable(QString::number(pause)));
            knocking.ticket->refused();
            knocking.ticket.reset();
            QVERIFY(net::HostGate::instance().pauseLeft(kHost));
            Request& next = enter(kHost);
            QVERIFY(!next.going);
            QTRY_VERIFY_WITH_TIMEOUT(next.going, 5000);
            QVERIFY(!net::HostGate::instance().pauseLeft(kHost));
            next.ticket.reset(); // ended without a word: no answer, no refusal
        }
        // The fourth refusal in a row fails the requests waiting for the host.
        for (int i = 0; i < 4; ++i) {
            QVERIFY(enter(kHost).going);
        }
        Request& waiting = enter(kHost);
        QVERIFY(!waiting.going);
        requests_[requests_.size() - 5]->ticket->refused();
        QVERIFY(waiting.failed);
        QCOMPARE(*waiting.failed, net::Cause::ConnectionRefused);
        QVERIFY(!waiting.going);
    }

    // A refusal by a host that never answered: no server there, nothing to wait for.
    void refusedByAHostNeverReached() {
        Request& first = enter(kHost);
        first.ticket->refused();
        first.ticket.reset();
        QVERIFY(!net::HostGate::instance().pauseLeft(kHost));
        QVERIFY(enter(kHost).going);
        QVERIFY(!net::HostGate::instance().answeredBefore(kHost));
    }

    // An answer ends the count of refusals in a row.
    void anAnswerEndsTheRefusals() {
        Request& first = enter(kHost);
        first.ticket->answered(200, std::nullopt);
        first.ticket.reset();
        QVERIFY(net::HostGate::instance().answeredBefore(kHost));
        for (int round = 0; round < 4; ++round) {
            Request& refused = enter(kHost);
            QTRY_VERIFY_WITH_TIMEOUT(refused.going, 5000);
            refused.ticket->refused();
            refused.ticket.reset();
            Request& answered = enter(kHost);
            QTRY_VERIFY_WITH_TIMEOUT(answered.going, 5000);
            QVERIFY(!answered.failed);
            answered.ticket->answered(200, std::nullopt);
            answered.ticket.reset();
        }
    }
};

QTEST_GUILESS_MAIN(HostGateTest)

#include "tst_host_gate.moc"
