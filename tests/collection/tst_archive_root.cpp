/*
 * Checks how web addresses are turned into addresses inside a web archive and back again.
 * archiveRootOf() splits a root into the archive's prefix and the original address, and
 * toArchive() and fromArchive() work from that pair. The mapping tests share one root,
 * kMediaArchive, and use its split without checking it, so they rest on the first row of
 * archiveRoots(). The way in is strict about the original's host and port, while the way back also
 * accepts other timestamps and other original hosts of the same archive.
 */
#include "collection/archive_root.h"

#include <QTest>

#include <optional>

namespace {

// The part up to and including "id_/" is the archive's prefix, the rest is the original root;
// there is no "/" at the end.
const QString kMediaArchive =
    QStringLiteral("http://archive.example/web/2017id_/http://media.skerrow.example");

} // namespace

class ArchiveAddressTest : public QObject {
    Q_OBJECT

private slots:
    void archiveRoots_data() {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("prefix"); // empty: not an archive root
        QTest::addColumn<QString>("original");
        QTest::newRow("media capture") << kMediaArchive << "http://archive.example/web/2017id_/"
                                       << "http://media.skerrow.example";
        // The prefix keeps the archive's scheme and port and ends in "/". The original keeps its
        // own last slash, so both parts joined give the root back.
        QTest::newRow("play capture, port, https")
            << "https://archive.example:8443/web/2017id_/http://play.skerrow.example/"
            << "https://archive.example:8443/web/2017id_/"
            << "http://play.skerrow.example/";
        QTest::newRow("original over https")
            << "http://127.0.0.1:9/web/1id_/https://media.skerrow.example:8080"
            << "http://127.0.0.1:9/web/1id_/"
            << "https://media.skerrow.example:8080";
        QTest::newRow("plain root") << "http://media.skerrow.example"
                                    << ""
                                    << "";
        QTest::newRow("plain root with a path") << "http://127.0.0.1:8/mirror/"
                                                << ""
                                                << "";
        // The second address has to stand in the path; one inside the query makes no archive root.
        QTest::newRow("address only in the query")
            << "http://archive.example/go?to=http://media.skerrow.example"
            << ""
            << "";
        QTest::newRow("embedded address without host") << "http://archive.example/web/2017/http://"
                                                       << ""
                                                       << "";
        QTest::newRow("not a web root") << "file:///web/2017/http://media.skerrow.example"
                                        << ""
                                        << "";
    }

    void archiveRoots() {
        QFETCH(QString, root);
        QFETCH(QString, prefix);
        QFETCH(QString, original);
        const std::optional<collection::ArchiveRoot> archive = collection::archiveRootOf(root);
        QCOMPARE(archive.has_value(), !prefix.isEmpty());
        if (archive) {
            QCOMPARE(archive->prefix, prefix);
            QCOMPARE(archive->original.toString(), original);
        }
    }

    void toAndFromTheArchive_data() {
        QTest::addColumn<QString>("original"); // empty: not mapped
        QTest::addColumn<QString>("archived");
        QTest::newRow("a room") << "http://media.skerrow.example/play/v2/content/rooms/town.swf"
                                << "http://archive.example/web/2017id_/"
                                   "http://media.skerrow.example/play/v2/content/rooms/town.swf";
        // The query belongs to the original and goes along unchanged; %20 must not turn into a
        // space.
        QTest::newRow("query kept") << "http://media.skerrow.example/news.php?issue=246&x=%20"
                                    << "http://archive.example/web/2017id_/http://"
                                       "media.skerrow.example/news.php?issue=246&x=%20";
        // The scheme may differ from the root's http and is kept. QUrl lowercases the host while
        // parsing, so the capital letters are gone before the mapping.
        QTest::newRow("https original, host case")
            << "https://MEDIA.skerrow.example/a.swf"
            << "http://archive.example/web/2017id_/https://media.skerrow.example/a.swf";
        // The root names no port, and 80 is the default for http, so both count as the same
        // server. The written port still shows in the archived address.
        QTest::newRow("explicit default port") << "http://media.skerrow.example:80/a.swf"
                                               << "http://archive.example/web/2017id_/"
                                                  "http://media.skerrow.example:80/a.swf";
    }

    void toAndFromTheArchive() {
        QFETCH(QString, original);
        QFETCH(QString, archived);
        const collection::ArchiveRoot archive = *collection::archiveRootOf(kMediaArchive);
        const std::optional<QUrl> mapped = collection::toArchive(archive, QUrl(original));
        QVERIFY(mapped);
        QCOMPARE(mapped->toString(QUrl::FullyEncoded), archived);
        const std::optional<QUrl> back = collection::fromArchive(archive, *mapped);
        QVERIFY(back);
        // The way back is compared by host, path and query, not as one text.
        QCOMPARE(back->host(), QUrl(original).host().toLower());
        QCOMPARE(back->path(), QUrl(original).path());
        QCOMPARE(back->query(), QUrl(original).query());
    }

    void notMapped_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("other host") << "http://evil.example/a.swf";
        QTest::newRow("other port") << "http://media.skerrow.example:8080/a.swf";
        // The host ends in the right name but is a different one, so the whole host has to be
        // compared.
        QTest::newRow("suffix host") << "http://xmedia.skerrow.example/a.swf";
        QTest::newRow("user info") << "http://user@media.skerrow.example/a.swf";
        QTest::newRow("file") << "file:///etc/hostname";
        // An address of the archive is not wrapped a second time.
        QTest::newRow("the archive itself") << "http://archive.example/web/2017id_/x";
    }

    void notMapped() {
        QFETCH(QString, address);
        const collection::ArchiveRoot archive = *collection::archiveRootOf(kMediaArchive);
        QCOMPARE(collection::toArchive(archive, QUrl(address)), std::nullopt);
    }

    void backFromCaptures_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("original"); // empty: not a capture of this archive
        // The root says 2017id_ and the capture 20170315120000id_, so the prefix cannot be
        // compared letter by letter: the timestamp may differ, the archive's host may not.
        QTest::newRow("exact timestamp after the archive's redirect")
            << "http://archive.example/web/20170315120000id_/http://media.skerrow.example/a.swf"
            << "http://media.skerrow.example/a.swf";
        // The way back does not ask for the root's original host, unlike toArchive(), which
        // refuses other hosts.
        QTest::newRow("another original host")
            << "http://archive.example/web/2017id_/http://play.skerrow.example/p.swf"
            << "http://play.skerrow.example/p.swf";
        QTest::newRow("another archive host")
            << "http://other.example/web/2017id_/http://media.skerrow.example/a.swf"
            << "";
        QTest::newRow("the archive's own page") << "http://archive.example/web/"
                                                << "";
        QTest::newRow("original address") << "http://media.skerrow.example/a.swf"
                                          << "";
    }

    void backFromCaptures() {
        QFETCH(QString, address);
        QFETCH(QString, original);
        const collection::ArchiveRoot archive = *collection::archiveRootOf(kMediaArchive);
        const std::optional<QUrl> back = collection::fromArchive(archive, QUrl(address));
        QCOMPARE(back.has_value(), !original.isEmpty());
        if (back) {
            QCOMPARE(back->toString(QUrl::FullyEncoded), original);
        }
    }
};

QTEST_GUILESS_MAIN(ArchiveAddressTest)

#include "tst_archive_root.moc"
