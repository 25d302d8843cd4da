// The program's HTTP rules, each as a table: failure causes and their words, Retry-After and
// HTTP dates, the back-off, the transient set, addresses and redirects.

#include "net/address.h"
#include "net/failure.h"
#include "net/retry.h"

#include <curl/curl.h>

#include <QTest>

#include <cerrno>
#include <ctime>
#include <optional>

using net::Cause;
using namespace std::chrono_literals;

// Lets QTest keep a Cause in a table column and hand it back through QFETCH. The macro has to
// stand at global scope and before the first addColumn<Cause>, hence its place ahead of the class.
Q_DECLARE_METATYPE(net::Cause)

namespace {

// 2015-10-21 07:28:00 UTC, the moment the Retry-After dates are counted from.
const std::chrono::system_clock::time_point kNow =
    std::chrono::system_clock::from_time_t(1445412480);

} // namespace

// QTest pairs the slots by name: X_data fills a table, then X runs once for each row. Rename both
// or neither, and keep each QFETCH name and type equal to its addColumn, since a mismatch shows
// only when the test runs. The class has no fields, so no row depends on one before it.
class RulesTest : public QObject {
    Q_OBJECT
private slots:
    // The codes are cast to int so that the column needs no metatype for curl's enum.
    void curlResults_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<long>("osErrno");
        QTest::addColumn<Cause>("cause");
        QTest::newRow("ok") << int(CURLE_OK) << 0L << Cause::None;
        // One curl code stands for two causes here, and only the system's errno separates them.
        // The difference matters later: transientSet retries a refused connection if the host
        // answered before, but never a missing route.
        QTest::newRow("refused") << int(CURLE_COULDNT_CONNECT) << long(ECONNREFUSED)
                                 << Cause::ConnectionRefused;
        QTest::newRow("no route") << int(CURLE_COULDNT_CONNECT) << long(EHOSTUNREACH)
                                  << Cause::NoConnection;
        QTest::newRow("name") << int(CURLE_COULDNT_RESOLVE_HOST) << 0L << Cause::NoConnection;
        // A timeout reported by curl alone becomes TimedOut, not Stalled. The two share most of
        // their sentence but not their fate: transientSet retries Stalled and gives up on
        // TimedOut.
        QTest::newRow("connect timeout") << int(CURLE_OPERATION_TIMEDOUT) << 0L << Cause::TimedOut;
        // A reset, an empty answer and a body cut short all end as BrokenOff, which transientSet
        // counts as worth another try.
        QTest::newRow("reset") << int(CURLE_RECV_ERROR) << long(ECONNRESET) << Cause::BrokenOff;
        QTest::newRow("nothing") << int(CURLE_GOT_NOTHING) << 0L << Cause::BrokenOff;
        QTest::newRow("cut short") << int(CURLE_PARTIAL_FILE) << 0L << Cause::BrokenOff;
        QTest::newRow("tls") << int(CURLE_PEER_FAILED_VERIFICATION) << 0L << Cause::Tls;
        QTest::newRow("redirects") << int(CURLE_TOO_MANY_REDIRECTS) << 0L << Cause::Redirects;
        // No text is passed in this test, so the bare code has to fall on the side of the refused
        // address. The case where curl's words change that is in curlWords.
        QTest::newRow("scheme") << int(CURLE_UNSUPPORTED_PROTOCOL) << 0L << Cause::RefusedAddress;
        QTest::newRow("write") << int(CURLE_WRITE_ERROR) << 0L << Cause::Other;
    }
    void curlResults() {
        QFETCH(int, code);
        QFETCH(long, osErrno);
        QFETCH(Cause, cause);
        QCOMPARE(net::causeOfCurlResult(code, osErrno), cause);
    }

    // libcurl calls an answer with no status line an unsupported protocol too; its words tell.
    void curlWords_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<Cause>("cause");
        // This row and the next have the same code, and the errno is 0 for both, so the text alone
        // must decide. They hold libcurl's own wording, and a libcurl that words it otherwise
        // would need new rows and a new match.
        QTest::newRow("bytes left on a kept connection")
            << int(CURLE_UNSUPPORTED_PROTOCOL) << "Received HTTP/0.9 when not allowed"
            << Cause::Garbled;
        QTest::newRow("another scheme")
            << int(CURLE_UNSUPPORTED_PROTOCOL) << "Protocol \"ftp\" not supported"
            << Cause::RefusedAddress;
        QTest::newRow("weird reply")
            << int(CURLE_WEIRD_SERVER_REPLY) << "Invalid status line" << Cause::Garbled;
    }
    void curlWords() {
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(Cause, cause);
        QCOMPARE(net::causeOfCurlResult(code, 0, text.toStdString()), cause);
    }

    void statuses_data() {
        QTest::addColumn<long>("status");
        QTest::addColumn<Cause>("cause");
        QTest::newRow("200") << 200L << Cause::None;
        QTest::newRow("206") << 206L << Cause::None;
        // Success means the 200s only. A 304 brings no body and a 100 is merely an interim answer,
        // so both count as failures although neither is an error in HTTP.
        QTest::newRow("304") << 304L << Cause::HttpStatus;
        QTest::newRow("404") << 404L << Cause::HttpStatus;
        QTest::newRow("503") << 503L << Cause::HttpStatus;
        QTest::newRow("100") << 100L << Cause::HttpStatus;
    }
    void statuses() {
        QFETCH(long, status);
        QFETCH(Cause, cause);
        QCOMPARE(net::causeOfStatus(status), cause);
    }

    // With words of the program's own as detail, and without (the HTTP library's are never
    // given): then the cause's usual words, or none.
    void sentences_data() {
        // A given detail replaces the cause's usual words in the brackets and is not added to
        // them: ConnectionRefused ends in "(why)." or in "(connection refused).", never in both. A
        // cause without usual words drops the brackets, and the full stop stays last either way.
        QTest::addColumn<Cause>("cause");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("withoutDetail");
        const QString connect = QStringLiteral("could not connect to the server");
        QTest::newRow("refused") << Cause::ConnectionRefused << connect + " (why)."
                                 << connect + " (connection refused).";
        QTest::newRow("no connection")
            << Cause::NoConnection << connect + " (why)."
            << connect + " (its name was not found or there is no route to it).";
        QTest::newRow("timed out") << Cause::TimedOut << "the server did not answer in time (why)."
                                   << "the server did not answer in time (the connection timed "
                                      "out).";
        // With a detail this reads exactly like TimedOut. Without one, only TimedOut says that the
        // connection timed out.
        QTest::newRow("stalled") << Cause::Stalled << "the server did not answer in time (why)."
                                 << "the server did not answer in time.";
        QTest::newRow("broken off")
            << Cause::BrokenOff << "the server broke off the connection before it answered (why)."
            << "the server broke off the connection before it answered.";
        QTest::newRow("tls") << Cause::Tls << "the secure connection to the server failed (why)."
                             << "the secure connection to the server failed.";
        QTest::newRow("redirects")
            << Cause::Redirects << "the server redirected in a loop or too many times (why)."
            << "the server redirected in a loop or too many times.";
        QTest::newRow("address") << Cause::RefusedAddress
                                 << "the address or a redirect leads to no web address (why)."
                                 << "the address or a redirect leads to no web address.";
        QTest::newRow("garbled") << Cause::Garbled << "the server's answer was no web answer (why)."
                                 << "the server's answer was no web answer.";
        QTest::newRow("other") << Cause::Other
                               << "the server could not be asked for the file (why)."
                               << "the server could not be asked for the file.";
    }
    void sentences() {
        QFETCH(Cause, cause);
        QFETCH(QString, sentence);
        QFETCH(QString, withoutDetail);
        QCOMPARE(net::causeSentence(cause, QStringLiteral("why")), sentence);
        QCOMPARE(net::causeSentence(cause), withoutDetail);
    }

    // Apart from the refused pair, each row sets answeredBefore to the value that speaks against
    // its expected result: false where a retry is due, true where none is. That proves the flag
    // has no say except for ConnectionRefused.
    void transientSet_data() {
        QTest::addColumn<Cause>("cause");
        QTest::addColumn<long>("status");
        QTest::addColumn<bool>("answeredBefore");
        QTest::addColumn<bool>("transient");
        for (long status : {408L, 429L, 500L, 502L, 503L, 504L}) {
            // addRow formats the row's name from the status, which newRow cannot do.
            QTest::addRow("%ld", status) << Cause::HttpStatus << status << false << true;
        }
        // 501 and 505 stand here on purpose: the retried statuses are a fixed list, not everything
        // from 500 up.
        for (long status : {400L, 403L, 404L, 410L, 501L, 505L}) {
            QTest::addRow("%ld", status) << Cause::HttpStatus << status << true << false;
        }
        QTest::newRow("reset") << Cause::BrokenOff << 0L << false << true;
        QTest::newRow("stall") << Cause::Stalled << 0L << false << true;
        // This row and the next differ only in the flag. A server that answered earlier may be
        // back soon, while one that never did is not waited for.
        QTest::newRow("refused after an answer") << Cause::ConnectionRefused << 0L << true << true;
        QTest::newRow("refused, never answered")
            << Cause::ConnectionRefused << 0L << false << false;
        QTest::newRow("name") << Cause::NoConnection << 0L << true << false;
        QTest::newRow("connect timeout") << Cause::TimedOut << 0L << true << false;
        QTest::newRow("tls") << Cause::Tls << 0L << true << false;
        QTest::newRow("redirects") << Cause::Redirects << 0L << true << false;
        QTest::newRow("address") << Cause::RefusedAddress << 0L << true << false;
    }
    void transientSet() {
        QFETCH(Cause, cause);
        QFETCH(long, status);
        QFETCH(bool, answeredBefore);
        QFETCH(bool, transient);
        QCOMPARE(net::isTransient(cause, status, answeredBefore), transient);
    }

    void retryAfter_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("seconds"); // -1: nothing
        QTest::newRow("seconds") << "120" << 120;
        QTest::newRow("spaces") << " 5 " << 5;
        QTest::newRow("zero") << "0" << 0;
        // A number too large is cut to the ceiling instead of being dropped as unreadable, so it
        // still reads as a very long wait. The ceiling also fits the int column.
        QTest::newRow("huge") << "99999999999999" << 999'999'999;
        // The three date forms name the same moment, 07:30:00 against kNow's 07:28:00, so each
        // gives 120 seconds. The second has a two-digit year, 15, to be read as 2015, and the
        // third names no zone and is taken as GMT.
        QTest::newRow("IMF-fixdate") << "Wed, 21 Oct 2015 07:30:00 GMT" << 120;
        QTest::newRow("RFC 850") << "Wednesday, 21-Oct-15 07:30:00 GMT" << 120;
        QTest::newRow("asctime") << "Wed Oct 21 07:30:00 2015" << 120;
        // A date already gone by, here by 28 minutes, means zero seconds and not a negative wait
        // or nothing.
        QTest::newRow("past date") << "Wed, 21 Oct 2015 07:00:00 GMT" << 0;
        QTest::newRow("empty") << "" << -1;
        // Nothing is not the same as zero: in backOff, zero retries at once, while nothing leaves
        // the wait to the program's own doubling delays.
        QTest::newRow("negative") << "-5" << -1;
        QTest::newRow("fraction") << "1.5" << -1;
        QTest::newRow("words") << "soon" << -1;
    }
    void retryAfter() {
        QFETCH(QString, value);
        QFETCH(int, seconds);
        // The present is passed in, so the date rows give the same result whenever the test runs.
        const auto parsed = net::parseRetryAfter(value.toStdString(), kNow);
        QCOMPARE(parsed.has_value(), seconds >= 0);
        if (parsed) {
            QCOMPARE(parsed->count(), seconds);
        }
    }

    void httpDates_data() {
        QTest::addColumn<qint64>("seconds"); // since 1970
        QTest::addColumn<QString>("text");
        QTest::newRow("the epoch") << qint64(0) << "Thu, 01 Jan 1970 00:00:00 GMT";
        // 2000 is a leap year although it is divisible by 100, because it is divisible by 400 as
        // well.
        QTest::newRow("a leap day") << qint64(951782400) << "Tue, 29 Feb 2000 00:00:00 GMT";
        QTest::newRow("with time of day") << qint64(1445412480) << "Wed, 21 Oct 2015 07:28:00 GMT";
        // This moment lies beyond the range of a signed 32-bit count of seconds, which is why the
        // column is qint64.
        QTest::newRow("far ahead") << qint64(4102444800) << "Fri, 01 Jan 2100 00:00:00 GMT";
    }
    void httpDates() {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        const auto time = std::chrono::system_clock::from_time_t(std::time_t(seconds));
        // Each row is checked in both directions. The times are whole seconds, so parsing the text
        // gives back exactly the moment it was formatted from.
        QCOMPARE(QString::fromStdString(net::formatHttpDate(time)), text);
        QCOMPARE(net::parseHttpDate(text.toStdString()), std::optional(time));
    }

    void backOff_data() {
        QTest::addColumn<int>("retries");
        QTest::addColumn<int>("longestDelayMs");
        QTest::addColumn<int>("retry");
        QTest::addColumn<int>("retryAfter"); // -1: none sent
        QTest::addColumn<int>("delayMs");    // -1: give up
        // The retry number counts from 0 and the delay doubles with it: 1000, 2000, 4000 ms. With
        // 3 retries allowed, number 3 is already one too many and gives up.
        QTest::newRow("first") << 3 << 60000 << 0 << -1 << 1000;
        QTest::newRow("second") << 3 << 60000 << 1 << -1 << 2000;
        QTest::newRow("third") << 3 << 60000 << 2 << -1 << 4000;
        QTest::newRow("spent") << 3 << 60000 << 3 << -1 << -1;
        // Doubling would reach 64000 ms at retry 6, and longestDelay holds it at 5000.
        QTest::newRow("capped") << 10 << 5000 << 6 << -1 << 5000;
        // A Retry-After replaces the doubled delay, whether longer or shorter: 7 s in place of 1 s
        // here, and no wait in place of 2 s in the next row.
        QTest::newRow("server's word") << 3 << 60000 << 0 << 7 << 7000;
        QTest::newRow("server's zero") << 3 << 60000 << 1 << 0 << 0;
        // The 300 s pass although longestDelay is 60 s, so that cap binds only the program's own
        // delays. One second more gives up instead of waiting a shorter time than the server
        // asked, the same edge as in the host gate's test.
        QTest::newRow("longest asked") << 3 << 60000 << 0 << 300 << 300000;
        QTest::newRow("longer than waited") << 3 << 60000 << 0 << 301 << -1;
        // A Retry-After does not buy an extra try once the retries are spent.
        QTest::newRow("server's word, spent") << 3 << 60000 << 3 << 1 << -1;
    }
    void backOff() {
        QFETCH(int, retries);
        QFETCH(int, longestDelayMs);
        QFETCH(int, retry);
        QFETCH(int, retryAfter);
        QFETCH(int, delayMs);
        // Fields not set here keep their defaults, and the rows lean on them: the first delay of
        // one second, and a wait budget with room for 300 s.
        net::RetryPolicy policy;
        policy.retries = retries;
        policy.longestDelay = std::chrono::milliseconds(longestDelayMs);
        const auto after =
            retryAfter < 0 ? std::nullopt : std::optional(std::chrono::seconds(retryAfter));
        const auto delay = net::nextDelay(policy, retry, after);
        QCOMPARE(delay.has_value(), delayMs >= 0);
        if (delay) {
            QCOMPARE(delay->count(), delayMs);
        }
    }

    // One request's waits share one budget: Retry-After is honoured each time until the sum
    // would pass it.
    void backOffWithinBudget_data() {
        QTest::addColumn<int>("waitedMs");
        QTest::addColumn<int>("retryAfter"); // -1: none sent
        QTest::addColumn<int>("delayMs");    // -1: give up
        QTest::newRow("first wait fits") << 0 << 30 << 30000;
        // Reaching the budget exactly is allowed: 30000 + 30000 = 60000. Only a sum above it gives
        // up.
        QTest::newRow("second wait fills it") << 30000 << 30 << 30000;
        QTest::newRow("third wait would pass it") << 60000 << 30 << -1;
        // 61 s is well under the 300 s accepted in backOff, so it is the budget alone that refuses
        // it.
        QTest::newRow("one wait longer than it") << 0 << 61 << -1;
        // The test always asks for retry 1, whose own delay is 2000 ms. 58000 + 2000 just fits,
        // while 59000 + 2000 does not, and the wait is not shortened to the 1000 ms left.
        QTest::newRow("back-off fits") << 58000 << -1 << 2000;
        QTest::newRow("back-off would pass it") << 59000 << -1 << -1;
    }
    void backOffWithinBudget() {
        QFETCH(int, waitedMs);
        QFETCH(int, retryAfter);
        QFETCH(int, delayMs);
        net::RetryPolicy policy;
        policy.waitBudget = std::chrono::seconds(60);
        const auto after =
            retryAfter < 0 ? std::nullopt : std::optional(std::chrono::seconds(retryAfter));
        const auto delay = net::nextDelay(policy, 1, after, std::chrono::milliseconds(waitedMs));
        QCOMPARE(delay.has_value(), delayMs >= 0);
        if (delay) {
            QCOMPARE(delay->count(), delayMs);
        }
    }

    void addresses_data() {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("sent"); // empty: refused
        const QString h = QStringLiteral("http://h.example");
        QTest::newRow("plain") << h + "/a.swf" << h + "/a.swf";
        QTest::newRow("space") << h + "/News/Current Issue.swf" << h + "/News/Current%20Issue.swf";
        QTest::newRow("non-ASCII") << h + QStringLiteral("/caf\u00e9.swf") << h + "/caf%C3%A9.swf";
        // An escape already written stays as it is; escaping its percent sign again would ask for
        // a different file, "a%2520b.swf".
        QTest::newRow("escaped already") << h + "/a%20b.swf" << h + "/a%20b.swf";
        // Here the percent sign is followed by ".s", which is no pair of hex digits, so it stands
        // for itself and has to be escaped.
        QTest::newRow("stray percent") << h + "/100%.swf" << h + "/100%25.swf";
        // The backslash remains a character of the file name and is not turned into a slash, which
        // would change the path.
        QTest::newRow("backslash") << h + "/a\\b.swf" << h + "/a%5Cb.swf";
        QTest::newRow("space in query") << h + "/a.swf?x=1 2" << h + "/a.swf?x=1%202";
        QTest::newRow("around") << "  " + h + "/a.swf\n" << h + "/a.swf";
        QTest::newRow("https and port") << "https://h.example:8443/x"
                                        << "https://h.example:8443/x";
        // Scheme and host ignore case and are written small, but the path keeps its capital, since
        // a server may tell "A.swf" from "a.swf".
        QTest::newRow("upper case") << "HTTP://H.Example/A.swf" << h + "/A.swf";
        QTest::newRow("ftp") << "ftp://h.example/x"
                             << "";
        QTest::newRow("file") << "file:///etc/passwd"
                              << "";
        QTest::newRow("javascript") << "javascript:alert(1)"
                                    << "";
        QTest::newRow("no scheme") << "h.example/x"
                                   << "";
        QTest::newRow("no host") << "http:///x"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void addresses() {
        QFETCH(QString, written);
        QFETCH(QString, sent);
        const std::optional<QUrl> parsed = net::parseAddress(written);
        QCOMPARE(parsed.has_value(), !sent.isEmpty());
        if (parsed) {
            QCOMPARE(QString::fromLatin1(net::wireAddress(*parsed)), sent);
        }
    }

    void hostKeys_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("key");
        QTest::newRow("http") << "http://a.example/x"
                              << "http://a.example:80";
        QTest::newRow("https") << "https://a.example/x"
                               << "https://a.example:443";
        QTest::newRow("port") << "http://127.0.0.1:8127/x?y"
                              << "http://127.0.0.1:8127";
        QTest::newRow("explicit default") << "http://a.example:80/"
                                          << "http://a.example:80";
        QTest::newRow("case") << "HTTP://A.Example/x"
                              << "http://a.example:80";
    }
    void hostKeys() {
        QFETCH(QString, address);
        QFETCH(QString, key);
        // The parsed address is used without a check, so a new row must hold an address that
        // parseAddress accepts.
        QCOMPARE(net::hostKey(*net::parseAddress(address)), key);
    }
};

// The guiless main starts only a core application, so the test runs without a display. The moc
// file has to be included after it because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(RulesTest)

#include "tst_rules.moc"
