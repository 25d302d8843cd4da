// What the player's page may reach and how it is addressed: the allowed roots, the proxy
// addresses that the page and the player agree on, and the page's own files.
#include "player/allowed_roots.h"
#include "player/movie_answers.h"
#include "player/page_addresses.h"
#include "player/page_files.h"
#include "player/player.h"

#include <QRegularExpression>
#include <QTest>

#include <optional>

class PageAccessTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row. The roots are shared by the
    // whole process and nothingIsAllowedWithoutRoots replaces them, so setting them here keeps a
    // test from depending on which one ran before it.
    void init() {
        player::setAllowedRoots({"http://media.skerrow.example", "http://play.skerrow.example/",
                                 "http://127.0.0.1:8123"});
    }

    void allowList_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("media root") << "http://media.skerrow.example/play/v2/a.swf" << true;
        QTest::newRow("play root") << "http://play.skerrow.example/x.swf" << true;
        // The root is written with http, yet https on the same host passes. The next rows show
        // that the port still counts: 80 written out equals the default of http, while 8080 is
        // refused.
        QTest::newRow("https on a root host") << "https://media.skerrow.example/a.swf" << true;
        QTest::newRow("host case") << "http://MEDIA.skerrow.example/a.swf" << true;
        QTest::newRow("explicit default port") << "http://media.skerrow.example:80/a" << true;
        QTest::newRow("other port of a root host")
            << "http://media.skerrow.example:8080/a" << false;
        QTest::newRow("root with port") << "http://127.0.0.1:8123/a.swf" << true;
        QTest::newRow("same host, other port") << "http://127.0.0.1:8124/a.swf" << false;
        QTest::newRow("other host") << "http://evil.example/a.swf" << false;
        // The host has to match as a whole: this name ends with a root's host and the next one
        // begins with it, and both are refused.
        QTest::newRow("suffix of a root host") << "http://xmedia.skerrow.example/a" << false;
        QTest::newRow("root host as a subdomain") << "http://media.skerrow.example.evil/a" << false;
        // Refused although the host itself is a root's, so matching host and port is not enough.
        QTest::newRow("user info") << "http://user@media.skerrow.example/a" << false;
        QTest::newRow("file") << "file:///etc/hostname" << false;
        QTest::newRow("ftp") << "ftp://media.skerrow.example/a" << false;
        QTest::newRow("data") << "data:text/plain,hello" << false;
        QTest::newRow("no host") << "http:///a.swf" << false;
    }

    void allowList() {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        QCOMPARE(player::isAllowedUpstream(QUrl(address)), allowed);
    }

    void nothingIsAllowedWithoutRoots() {
        // Setting roots replaces the earlier list instead of adding to it, so the empty list
        // closes the media host that init() had opened.
        player::setAllowedRoots({});
        QVERIFY(!player::isAllowedUpstream(QUrl("http://media.skerrow.example/a.swf")));
        // An entry that names no web server gives no root. A file address listed as a root must
        // not open the disk to the page.
        player::setAllowedRoots({"not a root", "file:///tmp"});
        QVERIFY(!player::isAllowedUpstream(QUrl("file:///tmp/a")));
    }

    void proxyAddresses_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("upstream"); // empty: not a proxy address
        QTest::addColumn<int>("root");         // -1: not a root movie
        QTest::newRow("sub-load") << "skerrow://p1/proxy/http/media.skerrow.example/a/b.swf"
                                  << "http://media.skerrow.example/a/b.swf" << -1;
        QTest::newRow("query kept") << "skerrow://p1/proxy/https/h.example/v.php?a=1&b=%20"
                                    << "https://h.example/v.php?a=1&b=%20" << -1;
        QTest::newRow("port kept") << "skerrow://p1/proxy/http/127.0.0.1:8123/x.swf"
                                   << "http://127.0.0.1:8123/x.swf" << -1;
        QTest::newRow("root movie") << "skerrow://p2/root/17/http/h.example/load.swf"
                                    << "http://h.example/load.swf" << 17;
        // The number before the dot is the generation, here 17, and the one after it is the part.
        // The part itself is checked in rootAddressRoundTrips.
        QTest::newRow("root movie's part") << "skerrow://p2/root/17.3/http/h.example/load.swf"
                                           << "http://h.example/load.swf" << 17;
        QTest::newRow("root part without number") << "skerrow://p2/root/17./http/h.example/a"
                                                  << "" << -1;
        QTest::newRow("page file") << "skerrow://p1/player.html"
                                   << "" << -1;
        QTest::newRow("other scheme") << "skerrow://p1/proxy/file/etc/hostname"
                                      << "" << -1;
        // Nothing stands between the two slashes where the host belongs, so there is no server to
        // ask.
        QTest::newRow("no host") << "skerrow://p1/proxy/http//a.swf"
                                 << "" << -1;
        QTest::newRow("root without number") << "skerrow://p1/root/x/http/h.example/a"
                                             << "" << -1;
    }

    void proxyAddresses() {
        QFETCH(QString, request);
        QFETCH(QString, upstream);
        QFETCH(int, root);
        const std::optional<player::ProxyTarget> target = player::proxyTarget(QUrl(request));
        // An empty upstream column means the address must be refused. The root column is not
        // looked at for such rows.
        QCOMPARE(target.has_value(), !upstream.isEmpty());
        if (target) {
            // Compared fully encoded, because the default form of toString may decode escapes and
            // a lost or doubled %20 would then be harder to see.
            QCOMPARE(target->upstream.toString(QUrl::FullyEncoded), upstream);
            QCOMPARE(target->rootGeneration.value_or(-1), root);
        }
    }

    void rootAddressRoundTrips() {
        // Carries a port, an escaped space and a query together, the pieces most easily changed
        // when one address is packed inside another.
        const QUrl upstream("http://127.0.0.1:8123/play/v2/town%20hall.swf?v=2");
        const QUrl root = player::rootAddress("p4", 9, upstream);
        QCOMPARE(root.host(), QString("p4"));
        const std::optional<player::ProxyTarget> target = player::proxyTarget(root);
        QVERIFY(target);
        QCOMPARE(target->upstream, upstream);
        QCOMPARE(target->rootGeneration, std::optional<int>(9));
        // A plain root address must leave the part empty, which tells it from the address of part
        // 3 below, made with the same generation 9.
        QVERIFY(!target->rootPart);

        const std::optional<player::ProxyTarget> part =
            player::proxyTarget(player::rootPartAddress("p4", 9, 3, upstream));
        QVERIFY(part);
        QCOMPARE(part->upstream, upstream);
        QCOMPARE(part->rootGeneration, std::optional<int>(9));
        QCOMPARE(part->rootPart, std::optional<int>(3));
    }

    // The page makes and reads proxy addresses with these rules; they must agree with ours.
    void pageAddressingAgreesWithProxyAddresses() {
        const QVariantMap rules = player::pageAddressing("p3");
        // Does in C++ what the page does with a rule, a pair of pattern and replacement. An
        // address that doesn't match gives an empty string instead of coming back unchanged, so a
        // refusal can't be mistaken for a result.
        const auto apply = [&](const char* rule, const QString& address) {
            const QStringList pair = rules.value(rule).toStringList();
            const QRegularExpression pattern(pair.value(0));
            QString replacement = pair.value(1);
            // The rules write groups as $1 and $2, while QString::replace expects \1 and \2. Only
            // these two are translated, so a rule with a third group needs another replacement
            // here.
            replacement.replace("$1", "\\1").replace("$2", "\\2");
            return pattern.match(address).hasMatch()
                       ? QString(address).replace(pattern, replacement)
                       : QString();
        };
        const QUrl upstream("http://127.0.0.1:8123/play/v2/town%20hall.swf?v=2");
        QCOMPARE(apply("toProxy", upstream.toString(QUrl::FullyEncoded)),
                 player::proxyAddress("p3", upstream).toString(QUrl::FullyEncoded));
        QCOMPARE(
            apply("fromProxy", player::proxyAddress("p3", upstream).toString(QUrl::FullyEncoded)),
            upstream.toString(QUrl::FullyEncoded));
        // The page has to get back the same upstream address from a root movie, whose address also
        // holds the generation, here 12, and below from one of its parts, 12.1.
        QCOMPARE(apply("fromProxy",
                       player::rootAddress("p3", 12, upstream).toString(QUrl::FullyEncoded)),
                 upstream.toString(QUrl::FullyEncoded));
        QCOMPARE(apply("fromProxy",
                       player::rootPartAddress("p3", 12, 1, upstream).toString(QUrl::FullyEncoded)),
                 upstream.toString(QUrl::FullyEncoded));
        // The rules belong to one page: those of p3 don't read an address of p4. Below, toProxy
        // leaves alone the page's own file, which is no upstream address.
        QCOMPARE(apply("fromProxy", "skerrow://p4/proxy/http/h.example/a.swf"), QString());
        QCOMPARE(apply("toProxy", "skerrow://p3/player.html"), QString());
    }

    void blankMovieIsAMovie() {
        const QByteArray blank = player::blankMovie();
        QVERIFY(player::looksLikeMovie(blank));
        // An SWF header holds the movie's length in bytes 4 to 7, lowest byte first: 2C 01 00 00
        // would be 44 + 256 = 300. Without quint8, a byte above 127 could turn negative and set
        // all the higher bits. The last byte is widened to quint32 so that the shift by 24 can't
        // reach an int's sign bit.
        const quint32 length = quint8(blank[4]) | quint8(blank[5]) << 8 | quint8(blank[6]) << 16 |
                               quint32(quint8(blank[7])) << 24;
        QCOMPARE(qsizetype(length), blank.size());
        QVERIFY(!player::looksLikeMovie("<html>"));
        // A signature with nothing after it is not enough to count as a movie.
        QVERIFY(!player::looksLikeMovie("FWS"));
    }

    void pageFilesServeOnlyThePage_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("served");
        QTest::newRow("page") << "/player.html" << true;
        QTest::newRow("script") << "/player.js" << true;
        QTest::newRow("engine") << "/ruffle.js" << true;
        QTest::newRow("missing") << "/nothing.js" << false;
        QTest::newRow("stamp") << "/stage.stamp" << false;
        QTest::newRow("parent") << "/../CMakeCache.txt" << false;
        // The escaped dots stand for "..", so the path is refused in this spelling as well as in
        // the plain one above.
        QTest::newRow("encoded parent") << "/%2e%2e/player.html" << false;
        QTest::newRow("subfolder") << "/npm/package.json" << false;
        // Taking off only the leading slash would leave /etc/passwd, an absolute path outside the
        // page's folder.
        QTest::newRow("absolute") << "//etc/passwd" << false;
        QTest::newRow("hidden") << "/.player.html" << false;
    }

    void pageFilesServeOnlyThePage() {
        QFETCH(QString, path);
        QFETCH(bool, served);
        player::PageFiles files;
        const std::optional<player::PageFile> file = files.file(path);
        QCOMPARE(file.has_value(), served);
        if (file) {
            // A served file needs both its bytes and a content type; an empty answer would
            // otherwise pass as found.
            QVERIFY(!file->bytes.isEmpty());
            QVERIFY(!file->contentType.isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(PageAccessTest)
#include "tst_page_access.moc"
