// One request's tries as tables: when a failed try is asked again and after how long, what the
// host's gate hears of it, and when an answer continues the file whose bytes came before.

#include "net/attempts.h"
#include "net/host_gate.h"
#include "net/same_file.h"

#include <QTest>

#include <limits>

using net::Cause;
using namespace std::chrono_literals;

namespace {

// The tests here use this address only as a key: reportToGate() enters the gate with it and then
// asks the gate about the same URL, so both concern one host.
const QUrl kHost(QStringLiteral("http://127.0.0.1:9/a.swf"));

// "503:1" a 503 with Retry-After: 1, "503" one without, "reset" a connection reset,
// "refused" a refused connection from a host never reached, "refused+" from one that answered.
net::TryEnd tryEnd(const QString& written) {
    const QStringList parts = written.split(QLatin1Char(':'));
    // No colon leaves the optional empty, which differs from a wait of zero seconds: "503:1" gives
    // one second, "503" gives nothing.
    const std::optional<std::chrono::seconds> retryAfter =
        parts.size() > 1 ? std::optional(std::chrono::seconds(parts[1].toInt())) : std::nullopt;
    // The words are matched before toLong() is tried, since it would turn "reset" into 0 and the
    // end would come out as Cause::None.
    if (parts[0] == QLatin1String("reset")) {
        return {Cause::BrokenOff};
    }
    // The prefix matches both spellings; only the trailing "+" sets the last field, which says
    // whether the host had answered before.
    if (parts[0].startsWith(QLatin1String("refused"))) {
        return {Cause::ConnectionRefused, 0, std::nullopt, parts[0].endsWith(QLatin1Char('+'))};
    }
    const long status = parts[0].toLong();
    // Any status means the host answered, hence the last field is true for a 200 as well as a 404.
    // From 400 upwards the status is also the cause of the failure.
    return {status >= 400 ? Cause::HttpStatus : Cause::None, status, retryAfter, true};
}

} // namespace

// Each test slot runs once for every row its _data() slot adds. The delays are only compared as
// numbers; no test sleeps for them.
class TriesTest : public QObject {
    Q_OBJECT
private slots:
    // The gate is one object for the whole process, and this runs after every row. Without it the
    // answer in the "200" row would still count as answeredBefore() in the "reset" row.
    void cleanup() { net::HostGate::instance().reset(); }

    // Each try's end in turn, and the wait before the next one (-1: the failure is final).
    void attempts_data() {
        QTest::addColumn<int>("budgetS"); // 0: none
        QTest::addColumn<QStringList>("ends");
        QTest::addColumn<QList<int>>("delaysMs");
        // The three waits use just 3 of the 60 seconds, so it is the number of tries, not the
        // budget, that makes the fourth failure final.
        QTest::newRow("busy, Retry-After each time")
            << 60 << QStringList{"503:1", "503:1", "503:1", "503:1"}
            << QList<int>{1000, 1000, 1000, -1};
        QTest::newRow("back-off doubles") << 0 << QStringList{"reset", "reset", "reset", "reset"}
                                          << QList<int>{1000, 2000, 4000, -1};
        // A wait set by the server still counts as a step of the back-off: after the 5 seconds
        // comes 2000, not 1000.
        QTest::newRow("server's word, then back-off")
            << 0 << QStringList{"429:5", "502", "reset"} << QList<int>{5000, 2000, 4000};
        QTest::newRow("an error answer stays") << 60 << QStringList{"404"} << QList<int>{-1};
        QTest::newRow("a success is nothing to ask again")
            << 60 << QStringList{"200"} << QList<int>{-1};
        QTest::newRow("refused by a host never reached")
            << 60 << QStringList{"refused"} << QList<int>{-1};
        // Same cause as the row above; only the host having answered makes it worth another try.
        QTest::newRow("refused by a host that answered")
            << 60 << QStringList{"refused+"} << QList<int>{1000};
        // Two waits of 30 seconds use up the 60 exactly, which is allowed; a third would make 90,
        // so it is final.
        QTest::newRow("waits share the budget")
            << 60 << QStringList{"503:30", "503:30", "503:30"} << QList<int>{30000, 30000, -1};
        QTest::newRow("one wait longer than the budget")
            << 60 << QStringList{"503:61"} << QList<int>{-1};
        // No budget is set by this row, yet 301 seconds ends the tries at the first failure.
        QTest::newRow("longer than anyone waits") << 0 << QStringList{"503:301"} << QList<int>{-1};
    }
    void attempts() {
        QFETCH(int, budgetS);
        QFETCH(QStringList, ends);
        QFETCH(QList<int>, delaysMs);
        net::RetryPolicy policy;
        // Zero leaves the policy's own default in place rather than setting a budget of no
        // seconds.
        if (budgetS > 0) {
            policy.waitBudget = std::chrono::seconds(budgetS);
        }
        // One object takes the whole row, because the back-off step, the tries and the budget
        // spent carry over from one failure to the next.
        net::Attempts attempts(policy);
        QList<int> delays;
        for (const QString& end : ends) {
            const auto delay = attempts.afterFailure(tryEnd(end));
            delays.append(delay ? int(delay->count()) : -1);
        }
        QCOMPARE(delays, delaysMs);
        // Only granted waits count as retries: 1000, 1000, 1000, -1 gives 3.
        const int retried = int(
            std::count_if(delaysMs.begin(), delaysMs.end(), [](int delay) { return delay >= 0; }));
        QCOMPARE(attempts.retries(), retried);
    }

    // The game client is asked again whatever failed, for as long as it takes: a Retry-After
    // longer than the longest wait waits that long instead.
    void anyFailure_data() {
        QTest::addColumn<QList<int>>("retryAfters"); // -1: none sent
        QTest::addColumn<QList<int>>("delaysMs");
        // Doubling from 32 seconds would give 64; the longest wait cuts it to 60.
        QTest::newRow("back-off to its longest")
            << QList<int>{-1, -1, -1, -1, -1, -1}
            << QList<int>{2000, 4000, 8000, 16000, 32000, 60000};
        QTest::newRow("server's word") << QList<int>{7, -1} << QList<int>{7000, 4000};
        QTest::newRow("longer than the longest") << QList<int>{600} << QList<int>{60000};
    }
    void anyFailure() {
        QFETCH(QList<int>, retryAfters);
        QFETCH(QList<int>, delaysMs);
        // The waits of the first row add up to 122 seconds, so neither 60-second value limits
        // their sum here.
        net::Attempts attempts({std::numeric_limits<int>::max(), 2s, 60s, 60s});
        QList<int> delays;
        for (const int seconds : retryAfters) {
            const auto retryAfter =
                seconds < 0 ? std::nullopt : std::optional(std::chrono::seconds(seconds));
            // This call returns a plain duration, not an optional as afterFailure() does: there is
            // no final failure to express.
            delays.append(int(attempts.afterAnyFailure(retryAfter).count()));
        }
        QCOMPARE(delays, delaysMs);
    }

    // What the gate hears: any answer (busy ones pause the host), a refusal; a reset is no
    // word of the host's.
    void reportToGate_data() {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<bool>("paused");
        QTest::newRow("200") << "200" << true << false;
        QTest::newRow("404") << "404" << true << false;
        QTest::newRow("503") << "503:1" << true << true;
        QTest::newRow("429") << "429" << true << true;
        QTest::newRow("reset") << "reset" << false << false;
        QTest::newRow("refused") << "refused" << false << false;
    }
    void reportToGate() {
        QFETCH(QString, end);
        QFETCH(bool, answered);
        QFETCH(bool, paused);
        net::HostGate& gate = net::HostGate::instance();
        // The gate is empty at this point, so the place is granted at once and the callbacks have
        // nothing to do. The ticket stays alive through the checks below.
        const auto ticket = gate.enter(
            kHost, net::Priority::Other, [] {}, [](Cause, long) {});
        QVERIFY(ticket->granted());
        net::reportToGate(*ticket, tryEnd(end));
        QCOMPARE(gate.answeredBefore(kHost), answered);
        // Only whether a pause exists is compared, since the time left shrinks while the test
        // runs.
        QCOMPARE(gate.pauseLeft(kHost).has_value(), paused);
    }

    // An answer to "the rest from byte 100" of a file whose earlier answer had
    // ETag "a", Last-Modified L and 1000 bytes in all.
    void continuesAt_data() {
        QTest::addColumn<long>("status");
        QTest::addColumn<int>("start"); // -1: no Content-Range
        QTest::addColumn<bool>("coded");
        QTest::addColumn<int>("length"); // -1: not told
        QTest::addColumn<QString>("etag");
        QTest::addColumn<QString>("lastModified");
        QTest::addColumn<bool>("continues");
        const QString a = QStringLiteral("\"a\"");
        const QString l = QStringLiteral("Wed, 21 Oct 2015 07:28:00 GMT");
        // The accepted case; the rows below mostly change one field of it, so a failing row points
        // at the check concerned.
        QTest::newRow("the rest of it") << 206L << 100 << false << 1000 << a << l << true;
        QTest::newRow("no whole length told") << 206L << 100 << false << -1 << a << l << true;
        QTest::newRow("from another byte") << 206L << 0 << false << 1000 << a << l << false;
        QTest::newRow("no range") << 206L << -1 << false << 1000 << a << l << false;
        QTest::newRow("coded") << 206L << 100 << true << 1000 << a << l << false;
        QTest::newRow("another length") << 206L << 100 << false << 999 << a << l << false;
        QTest::newRow("another ETag") << 206L << 100 << false << 1000 << "\"b\"" << l << false;
        QTest::newRow("ETag gone") << 206L << 100 << false << 1000 << "" << l << false;
        // W/"a" is a weak ETag, which does not promise the same bytes, so it cannot vouch for
        // joining two parts.
        QTest::newRow("weak form of it") << 206L << 100 << false << 1000 << "W/" + a << l << false;
        QTest::newRow("another date")
            << 206L << 100 << false << 1000 << a << "Thu, 22 Oct 2015 07:28:00 GMT" << false;
        // A missing date is tolerated although a missing ETag is not.
        QTest::newRow("date not told again") << 206L << 100 << false << 1000 << a << "" << true;
        QTest::newRow("the whole file") << 200L << -1 << false << 1000 << a << l << false;
    }
    void continuesAt() {
        QFETCH(long, status);
        QFETCH(int, start);
        QFETCH(bool, coded);
        QFETCH(int, length);
        QFETCH(QString, etag);
        QFETCH(QString, lastModified);
        QFETCH(bool, continues);
        // These values must stay equal to a, l and 1000 in continuesAt_data(), or the accepted
        // rows fail.
        const net::FileVersion earlier{1000, "\"a\"", "Wed, 21 Oct 2015 07:28:00 GMT"};
        net::AnswerFile answer;
        answer.status = status;
        // Only negative numbers mean no range; 0 is a real start and has to reach the check as
        // such.
        answer.rangeStart = start < 0 ? std::nullopt : std::optional<long long>(start);
        answer.coded = coded;
        answer.version = {length < 0 ? std::nullopt : std::optional<long long>(length),
                          etag.toStdString(), lastModified.toStdString()};
        QCOMPARE(net::continuesAt(answer, 100, earlier), continues);
    }

    // Whether a later answer is the same version as an earlier one: the earlier ETag comes
    // again, dates and lengths agree where both tell one.
    void sameVersion_data() {
        QTest::addColumn<QStringList>("earlier"); // length ("" for none), ETag, Last-Modified
        QTest::addColumn<QStringList>("now");
        QTest::addColumn<bool>("same");
        QTest::newRow("all alike")
            << QStringList{"10", "\"a\"", "L"} << QStringList{"10", "\"a\"", "L"} << true;
        QTest::newRow("nothing told either time")
            << QStringList{"", "", ""} << QStringList{"", "", ""} << true;
        QTest::newRow("a length only once")
            << QStringList{"", "\"a\"", ""} << QStringList{"10", "\"a\"", ""} << true;
        // The rule is one-sided: an ETag may appear later, but one told earlier may not vanish, as
        // the next row shows. Swapping the arguments of sameVersion() would therefore change
        // results.
        QTest::newRow("an ETag it did not have")
            << QStringList{"10", "", ""} << QStringList{"10", "\"a\"", ""} << true;
        QTest::newRow("ETag gone")
            << QStringList{"10", "\"a\"", ""} << QStringList{"10", "", ""} << false;
        QTest::newRow("another ETag")
            << QStringList{"10", "\"a\"", ""} << QStringList{"10", "\"b\"", ""} << false;
        QTest::newRow("another date")
            << QStringList{"10", "", "L"} << QStringList{"10", "", "M"} << false;
        QTest::newRow("date not told again")
            << QStringList{"10", "", "L"} << QStringList{"10", "", ""} << true;
        QTest::newRow("another length")
            << QStringList{"10", "\"a\"", "L"} << QStringList{"11", "\"a\"", "L"} << false;
    }
    void sameVersion() {
        QFETCH(QStringList, earlier);
        QFETCH(QStringList, now);
        QFETCH(bool, same);
        // Reads three entries by index, so every row's lists need all three, with "" for a field
        // not told.
        const auto version = [](const QStringList& fields) {
            return net::FileVersion{fields[0].isEmpty()
                                        ? std::nullopt
                                        : std::optional<long long>(fields[0].toLongLong()),
                                    fields[1].toStdString(), fields[2].toStdString()};
        };
        QCOMPARE(net::sameVersion(version(earlier), version(now)), same);
    }
};

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TriesTest)

#include "tst_tries.moc"
