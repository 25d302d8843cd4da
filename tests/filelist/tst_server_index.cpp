// The archive's capture index as the collection reads it: the JSON pages, which rows are kept,
// which capture of a file is chosen, and the files the players were seen to load.

#include "filelist/server_index.h"

#include <QTest>
#include <QUrlQuery>

#include <optional>

using filelist::CdxRow;

namespace {

// Checks how rows of the capture index become the files of a collection. The tests follow the
// data's path: a prefix is split into an index root, a request is built from it, the JSON answer
// is read into rows, rows are filtered, and a collection merges what is left by path and picks one
// capture per file. The constants and helpers here are shared, but each test builds its own
// collection, so the tests do not depend on their order. In the tables an empty expected string
// mostly stands for "no value".
const QString kPrefix = QStringLiteral("http://archive.example/web/2017id_/");
const QUrl kOriginal(QStringLiteral("http://media.skerrow.example"));
const QString kMediaRoot = kPrefix + kOriginal.toString();
const QString kTown = QStringLiteral("play/v2/content/global/rooms/town.swf");
const QString kMovie = QStringLiteral("application/x-shockwave-flash");

// The year 2017 in the prefix is padded, so this root's moment is 2017-01-01 00:00:00, and
// nearness is measured from there. value() throws when the prefix gives no root, so a break in
// indexRootOf also shows up in the tests that use this helper.
filelist::IndexRoot root() {
    return filelist::indexRootOf(kPrefix, kOriginal).value();
}

// Builds a row that passes the filter by type and by status, which leaves path and timestamp as
// the things a test varies. The path comes without a leading slash, since one is put in here.
CdxRow movieRow(const QString& path, const QString& timestamp) {
    return {kOriginal.toString() + u'/' + path, timestamp, kMovie, QStringLiteral("200")};
}

// Names the fields in the order in which the page tables below write their rows. The reader takes
// each value's meaning from this line, so the two must change together.
QByteArray header() {
    return "[\"original\",\"timestamp\",\"mimetype\",\"statuscode\"]";
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// is not a test: it fills the table for the slot named before the suffix, which then runs once per
// row.
class ServerIndexTest : public QObject {
    Q_OBJECT

private slots:
    // Missing digits are filled with the start of the period: month and day 01, the time zeros. A
    // half-written field keeps its digit and gets the lowest valid completion.
    void padding_data() {
        QTest::addColumn<QString>("digits");
        QTest::addColumn<QString>("padded"); // empty: not a timestamp
        QTest::newRow("year") << "2017"
                              << "20170101000000";
        // Filling with plain zeros would give month 00, so a lone 0 has to become 01.
        QTest::newRow("half a month") << "20170"
                                      << "20170101000000";
        // 10, 11 and 12 would all fit the digit 1; the lowest, October, is taken.
        QTest::newRow("half a month, 1") << "20171"
                                         << "20171001000000";
        QTest::newRow("month") << "201703"
                               << "20170301000000";
        QTest::newRow("half a day") << "2017031"
                                    << "20170310000000";
        // The same rule for days: 0 becomes 01, while the 1 in the row above becomes 10.
        QTest::newRow("half a day, 0") << "2017030"
                                       << "20170301000000";
        QTest::newRow("hour") << "2017031512"
                              << "20170315120000";
        QTest::newRow("whole") << "20170315120000"
                               << "20170315120000";
        // Even the year may be incomplete: 201 becomes 2010, and the rest is then its first of
        // January.
        QTest::newRow("half a year") << "201"
                                     << "20100101000000";
        // The month is written in full here, so there is nothing to fill in and no valid date to
        // reach.
        QTest::newRow("month 13") << "201713"
                                  << "";
        // Each completion of this 3 would be a day from 30 to 39, and February has none of them.
        QTest::newRow("february 30") << "2017023"
                                     << "";
        // The first fourteen digits are a valid moment, but the extra one is not cut off: the
        // whole text is refused.
        QTest::newRow("fifteen digits") << "201703151200001"
                                        << "";
        QTest::newRow("a letter") << "2017a"
                                  << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void padding() {
        QFETCH(QString, digits);
        QFETCH(QString, padded);
        // A refusal is turned into an empty string so that one comparison serves both kinds of
        // row.
        QCOMPARE(filelist::padTimestamp(digits).value_or(QString()), padded);
    }

    // Both addresses are derived from the archive's own part of the prefix: the capture base ends
    // just before the timestamp, and the index address replaces the path with /cdx/search/cdx.
    void indexRoots_data() {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("captureBase"); // empty: no index root
        QTest::addColumn<QString>("indexUrl");
        QTest::addColumn<QString>("timestamp");
        QTest::newRow("year, id_") << kPrefix << "http://archive.example/web/"
                                   << "http://archive.example/cdx/search/cdx"
                                   << "20170101000000";
        // The scheme and the port must survive in both derived addresses. A timestamp of fourteen
        // digits comes back unchanged.
        QTest::newRow("port, https, exact") << "https://archive.example:8443/web/20120304050607id_/"
                                            << "https://archive.example:8443/web/"
                                            << "https://archive.example:8443/cdx/search/cdx"
                                            << "20120304050607";
        // The id_ mark after the digits is optional, and the capture base is formed the same way
        // without it.
        QTest::newRow("no mark") << "http://127.0.0.1:9/web/2017/"
                                 << "http://127.0.0.1:9/web/"
                                 << "http://127.0.0.1:9/cdx/search/cdx"
                                 << "20170101000000";
        // The prefix has the shape of an archive address, but with no digits there is no moment to
        // measure captures against, so it gives no root.
        QTest::newRow("no timestamp") << "http://archive.example/web/latest/"
                                      << ""
                                      << ""
                                      << "";
        // Eight digits are not enough by themselves: 20171301 asks for month 13, and the same
        // check as in padding refuses it.
        QTest::newRow("impossible date") << "http://archive.example/web/20171301id_/"
                                         << ""
                                         << ""
                                         << "";
    }

    void indexRoots() {
        QFETCH(QString, prefix);
        QFETCH(QString, captureBase);
        QFETCH(QString, indexUrl);
        QFETCH(QString, timestamp);
        // This local variable hides the helper root() for the rest of the test.
        const std::optional<filelist::IndexRoot> root = filelist::indexRootOf(prefix, kOriginal);
        // The table marks a refusal by an empty capture base. The fields are compared only when
        // there is a root to read them from.
        QCOMPARE(root.has_value(), !captureBase.isEmpty());
        if (root) {
            QCOMPARE(root->captureBase, captureBase);
            QCOMPARE(root->indexUrl, indexUrl);
            QCOMPARE(root->timestamp, timestamp);
        }
    }

    void theRequestAsksForThePlayFolder() {
        // The empty second argument leaves the choice of index address to the root, and no key is
        // passed, as for a first page.
        const QUrl first = filelist::indexRequest(root(), QString());
        QCOMPARE(first.toString(QUrl::RemoveQuery),
                 QStringLiteral("http://archive.example/cdx/search/cdx"));
        const QUrlQuery query(first);
        // The value has no scheme and ends in the folder's slash. Together with matchType=prefix
        // it covers what lies below play/, not a single file.
        QCOMPARE(query.queryItemValue(QStringLiteral("url")),
                 QStringLiteral("media.skerrow.example/play/"));
        QCOMPARE(query.queryItemValue(QStringLiteral("matchType")), QStringLiteral("prefix"));
        QCOMPARE(query.queryItemValue(QStringLiteral("output")), QStringLiteral("json"));
        // These are the four fields of a CdxRow, in the order that header() uses for the test
        // pages.
        QCOMPARE(query.queryItemValue(QStringLiteral("fl")),
                 QStringLiteral("original,timestamp,mimetype,statuscode"));
        QCOMPARE(query.queryItemValue(QStringLiteral("filter")), QStringLiteral("statuscode:200"));
        QCOMPARE(query.queryItemValue(QStringLiteral("showResumeKey")), QStringLiteral("true"));
        // One answer is limited to 5000 rows. A longer index is read on with the resume key asked
        // for above, which comes back at the end of a page.
        QCOMPARE(query.queryItemValue(QStringLiteral("limit")), QStringLiteral("5000"));
        QVERIFY(!query.hasQueryItem(QStringLiteral("resumeKey")));

        // A key with characters of its own in a query is given back exactly.
        const QString key = QStringLiteral("com,example)/play/x.swf 2017&more=1+2");
        // The address given here takes the place of the one derived from the root. The key must be
        // escaped: a bare & would end it after "2017" and start a second parameter called "more".
        const QUrl next =
            filelist::indexRequest(root(), QStringLiteral("http://127.0.0.1:7/other/cdx"), key);
        QCOMPARE(next.toString(QUrl::RemoveQuery), QStringLiteral("http://127.0.0.1:7/other/cdx"));
        // Full decoding is asked for because the default form can leave escapes such as %26 in the
        // value, and the comparison with the raw key would then fail.
        QCOMPARE(QUrlQuery(next).queryItemValue(QStringLiteral("resumeKey"), QUrl::FullyDecoded),
                 key);
    }

    // A page is an array of arrays: the field names, then the rows, then possibly an empty array
    // followed by an array holding just the resume key.
    void pages_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("resumeKey");
        // An index with nothing to report sends no field names either. That is a good page with no
        // rows, not an error.
        QTest::newRow("empty result") << QByteArray("[]") << true << 0 << "";
        QTest::newRow("header only") << "[" + header() + "]" << true << 0 << "";
        QTest::newRow("two rows")
            << "[" + header() +
                   ",[\"http://media.skerrow.example/a.swf\",\"20170101000000\",\"x\",\"200\"],"
                   "[\"http://media.skerrow.example/b.swf\",\"20170101000000\",\"x\",\"200\"]]"
            << true << 2 << "";
        // The empty array is what separates the key from the rows. The count of 1 shows that
        // neither it nor the key is taken for a row.
        QTest::newRow("resume key")
            << "[" + header() +
                   ",[\"http://media.skerrow.example/a.swf\",\"20170101000000\",\"x\",\"200\"],"
                   "[],[\"media,skerrow)/play/b.swf 20170101000000\"]]"
            << true << 1 << "media,skerrow)/play/b.swf 20170101000000";
        // No rows and a key can come together, so the number of rows does not tell whether the
        // index has more to give.
        QTest::newRow("no rows, a key") << "[" + header() + ",[],[\"k\"]]" << true << 0 << "k";
        // The row has two of the four named fields. It is left out alone, and the page still
        // counts as read.
        QTest::newRow("a short row skipped")
            << "[" + header() + ",[\"http://media.skerrow.example/a.swf\",\"2017\"]]" << true << 0
            << "";
        // Type and status are not named at all here, yet the row is read; original and timestamp
        // are enough.
        QTest::newRow("fields in another order")
            << QByteArray("[[\"timestamp\",\"original\"],[\"20170101000000\",\"http://m/a.swf\"]]")
            << true << 1 << "";
        // Without timestamps no row could name a capture, so the page as a whole is refused,
        // unlike a page with a short row.
        QTest::newRow("no timestamp field")
            << QByteArray("[[\"original\"],[\"http://m/a.swf\"]]") << false << 0 << "";
        QTest::newRow("not json") << QByteArray("<html>busy</html>") << false << 0 << "";
        QTest::newRow("an object") << QByteArray("{\"rows\":[]}") << false << 0 << "";
        // The timestamp stands there as a JSON number. A value of the wrong type fails the page
        // instead of being converted or skipped.
        QTest::newRow("a number field")
            << "[" + header() + ",[\"http://m/a.swf\",20170101000000,\"x\",\"200\"]]" << false << 0
            << "";
        // The text ends inside a row, so it is not valid JSON. It must be reported as an error and
        // not pass for a shorter page.
        QTest::newRow("cut short") << "[" + header() + ",[\"http://m/a.swf\"" << false << 0 << "";
    }

    void pages() {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(int, rows);
        QFETCH(QString, resumeKey);
        const filelist::CdxReading reading = filelist::readCdxPage(json);
        QCOMPARE(reading.page.has_value(), ok);
        if (!ok) {
            // A failed reading has to carry words for the user, and the return keeps the checks
            // below from reading a page that is not there.
            QVERIFY(!reading.error.message.isEmpty());
            return;
        }
        QCOMPARE(int(reading.page->rows.size()), rows);
        QCOMPARE(reading.page->resumeKey, resumeKey);
    }

    // The names come in the reverse of the usual order and the four values all differ, so a reader
    // that went by position would put "200" into original.
    void fieldsAreReadByName() {
        const filelist::CdxReading reading = filelist::readCdxPage(
            "[[\"statuscode\",\"mimetype\",\"timestamp\",\"original\"],"
            "[\"200\",\"application/x-shockwave-flash\",\"20170315120000\",\"http://m/a.swf\"]]");
        // QVERIFY leaves the test when it fails, so the page is not touched unless it was read.
        QVERIFY(reading.page);
        const CdxRow& row = reading.page->rows.at(0);
        QCOMPARE(row.original, QStringLiteral("http://m/a.swf"));
        QCOMPARE(row.timestamp, QStringLiteral("20170315120000"));
        QCOMPARE(row.mimetype, kMovie);
        QCOMPARE(row.statuscode, QStringLiteral("200"));
    }

    // A row is kept when host, path, type, status and timestamp all pass. Most rows that are
    // dropped differ from a good one in one point, so that a failure names the rule that broke.
    void rowsKept_data() {
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("timestamp");
        QTest::addColumn<QString>("mimetype");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("path"); // empty: dropped
        const QString media = kOriginal.toString();
        const QString ts = QStringLiteral("20170315120000");
        QTest::newRow("a movie") << media + "/" + kTown << ts << kMovie << "200" << kTown;
        // A general type does not matter when the name ends in .swf.
        QTest::newRow("octet-stream .swf")
            << media + "/play/a.swf" << ts << "application/octet-stream"
            << "200"
            << "play/a.swf";
        // The ending is compared without regard to case, but the path keeps the case it was
        // written in.
        QTest::newRow(".SWF, no type") << media + "/play/A.SWF" << ts << "unk"
                                       << "200"
                                       << "play/A.SWF";
        // The other way round, the Flash type is enough whatever the ending, so either sign makes
        // a movie.
        QTest::newRow("flash type, other ending")
            << media + "/play/movie.bin" << ts << kMovie << "200"
            << "play/movie.bin";
        QTest::newRow("not a movie") << media + "/play/index.html" << ts << "text/html"
                                     << "200"
                                     << "";
        QTest::newRow("www.") << "http://www.media.skerrow.example/play/a.swf" << ts << kMovie
                              << "200"
                              << "play/a.swf";
        QTest::newRow(":80") << "http://media.skerrow.example:80/play/a.swf" << ts << kMovie
                             << "200"
                             << "play/a.swf";
        // The root is http, but https on its own default port still matches; 443 belongs to that
        // scheme as 80 belongs to http.
        QTest::newRow("host case, https :443")
            << "https://MEDIA.skerrow.example:443/play/a.swf" << ts << kMovie << "200"
            << "play/a.swf";
        // An original may be written without a scheme, and the host is then still recognised at
        // its start.
        QTest::newRow("no scheme") << "media.skerrow.example/play/a.swf" << ts << kMovie << "200"
                                   << "play/a.swf";
        QTest::newRow("another port")
            << "http://media.skerrow.example:8080/play/a.swf" << ts << kMovie << "200"
            << "";
        QTest::newRow("another host")
            << "http://cdn.skerrow.example/play/a.swf" << ts << kMovie << "200"
            << "";
        // A plain comparison of the beginnings would accept this address, so the host has to match
        // up to its end.
        QTest::newRow("a host that only starts alike")
            << "http://media.skerrow.example.evil.example/play/a.swf" << ts << kMovie << "200"
            << "";
        // Path, type and status are all good; the query alone makes the row unusable.
        QTest::newRow("a query") << media + "/play/a.swf?v=2" << ts << kMovie << "200"
                                 << "";
        // The .swf ending does not help here as it did for the unknown type: a revisit record is
        // refused for its type.
        QTest::newRow("revisit type") << media + "/play/a.swf" << ts << "warc/revisit"
                                      << "200"
                                      << "";
        QTest::newRow("revisit status") << media + "/play/a.swf" << ts << kMovie << "-"
                                        << "";
        QTest::newRow("not found") << media + "/play/a.swf" << ts << kMovie << "404"
                                   << "";
        // padTimestamp would complete these digits, but a row's timestamp must already be whole,
        // because it becomes part of the capture's address.
        QTest::newRow("13 digits") << media + "/play/a.swf"
                                   << "2017031512000" << kMovie << "200"
                                   << "";
        QTest::newRow("month 00") << media + "/play/a.swf"
                                  << "20170015120000" << kMovie << "200"
                                  << "";
        // Fourteen digits with a valid date, but hours end at 23.
        QTest::newRow("hour 24") << media + "/play/a.swf"
                                 << "20170315240000" << kMovie << "200"
                                 << "";
        // The length is right, so a check that only counted characters would let this through.
        QTest::newRow("letters") << media + "/play/a.swf"
                                 << "2017031512000x" << kMovie << "200"
                                 << "";
        // The type says Flash, but nothing follows the last slash, so there is no file to name.
        QTest::newRow("a folder") << media + "/play/" << ts << kMovie << "200"
                                  << "";
    }

    void rowsKept() {
        QFETCH(QString, original);
        QFETCH(QString, timestamp);
        QFETCH(QString, mimetype);
        QFETCH(QString, status);
        QFETCH(QString, path);
        // The row is filled by position, so the table's columns have to follow the order of
        // CdxRow's members.
        const std::optional<filelist::Capture> capture =
            filelist::keptCapture(CdxRow{original, timestamp, mimetype, status}, root());
        QCOMPARE(capture.has_value(), !path.isEmpty());
        if (capture) {
            QCOMPARE(capture->path, path);
            QCOMPARE(capture->timestamp, timestamp);
        }
    }

    // When the original root has a folder, paths are counted from that folder and begin without a
    // slash.
    void anOriginalRootWithAFolder() {
        const QUrl mirror(QStringLiteral("http://media.skerrow.example/mirror"));
        QCOMPARE(
            filelist::pathUnderRoot(
                QUrl(QStringLiteral("http://media.skerrow.example/mirror/play/a.swf")), mirror),
            QStringLiteral("play/a.swf"));
        // "/mirrored" begins with the letters of "/mirror". The folder must match as a whole
        // segment, or this would come out as a file below the root.
        QVERIFY(!filelist::pathUnderRoot(
            QUrl(QStringLiteral("http://media.skerrow.example/mirrored/a.swf")), mirror));
        QVERIFY(!filelist::pathUnderRoot(
            QUrl(QStringLiteral("http://media.skerrow.example/play/a.swf")), mirror));
    }

    // The address repeats the original as the index wrote it, here with :80, while the file is
    // still found under its plain path. The row's fourteen digits replace the prefix's 2017.
    void theExactCaptureIsTheAddress() {
        filelist::Collection collection(kMediaRoot, root());
        collection.addRows(
            {CdxRow{QStringLiteral("http://media.skerrow.example:80/") + kTown,
                    QStringLiteral("20170315120000"), kMovie, QStringLiteral("200")}});
        QCOMPARE(collection.file(kTown)->address,
                 QStringLiteral("http://archive.example/web/20170315120000id_/"
                                "http://media.skerrow.example:80/") +
                     kTown);
    }

    // The distance is the time between two moments, before or after alike, and of two equal
    // distances the earlier capture wins.
    void nearestCapture_data() {
        QTest::addColumn<QStringList>("timestamps");
        QTest::addColumn<QString>("chosen");
        // The root's moment is 2017-01-01 00:00:00.
        QTest::newRow("only one") << QStringList{"20120101000000"} << "20120101000000";
        // One second before against two seconds after. Subtracting the digits as plain numbers
        // would make the first 8869764041 away and choose the wrong one.
        QTest::newRow("before is nearer")
            << QStringList{"20161231235959", "20170101000002"} << "20161231235959";
        QTest::newRow("after is nearer")
            << QStringList{"20161231235958", "20170101000001"} << "20170101000001";
        QTest::newRow("equal wins")
            << QStringList{"20161231235959", "20170101000000", "20170101000001"}
            << "20170101000000";
        // Both are five seconds away. The later one is given first, so keeping the first comer
        // would fail here.
        QTest::newRow("tie: the earlier")
            << QStringList{"20170101000005", "20161231235955"} << "20161231235955";
        QTest::newRow("tie, earlier given last")
            << QStringList{"20161231235955", "20170101000005"} << "20161231235955";
        // Nine years back against thirteen years ahead: however far the nearest capture is, it is
        // still taken.
        QTest::newRow("years apart")
            << QStringList{"20080101000000", "20300101000000"} << "20080101000000";
    }

    void nearestCapture() {
        QFETCH(QStringList, timestamps);
        QFETCH(QString, chosen);
        filelist::Collection collection(kMediaRoot, root());
        std::vector<CdxRow> rows;
        for (const QString& ts : timestamps) {
            rows.push_back(movieRow(kTown, ts));
        }
        collection.addRows(rows);
        QCOMPARE(collection.file(kTown)->capture, chosen);
        // The captures that were not chosen are counted too.
        QCOMPARE(collection.file(kTown)->captures, int(timestamps.size()));
        // The same in the other order, a page at a time.
        filelist::Collection reversed(kMediaRoot, root());
        // The rows go in backwards, one call each, because the choice must not depend on their
        // order or on where the pages are split.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            reversed.addRows({*it});
        }
        QCOMPARE(reversed.file(kTown)->capture, chosen);
    }

    void pagesMergeAndRepeatsCountOnce() {
        filelist::Collection collection(kMediaRoot, root());
        const QString a = QStringLiteral("play/a.swf");
        // addRows returns the paths it added or changed. They come in the order of the rows, not
        // sorted: play/v2/... stands before play/a.swf.
        QCOMPARE(
            collection.addRows({movieRow(kTown, "20120101000000"), movieRow(a, "20170101000000")}),
            (QStringList{kTown, a}));
        // The next page repeats a capture, once with www. written out, and adds one.
        const QStringList changed =
            collection.addRows({movieRow(kTown, "20120101000000"),
                                CdxRow{QStringLiteral("http://www.media.skerrow.example/") + kTown,
                                       "20120101000000", kMovie, "200"},
                                movieRow(kTown, "20161201000000")});
        // Three rows name the town but one of them is new, and the path is reported once.
        QCOMPARE(changed, QStringList{kTown});
        QCOMPARE(collection.addRows({movieRow(a, "20170101000000")}), QStringList());
        QCOMPARE(collection.file(kTown)->captures, 2);
        // The new capture is 31 days from the root's moment and the old one five years, so the
        // choice moves when a later page brings something nearer.
        QCOMPARE(collection.file(kTown)->capture, QStringLiteral("20161201000000"));
        QCOMPARE(collection.size(), 2);
        const std::vector<filelist::CollectedFile> files = collection.files();
        QCOMPARE(files.at(0).path, a); // sorted by path
        QCOMPARE(files.at(1).path, kTown);
        QVERIFY(files.at(0).indexed && !files.at(0).seen);
    }

    // A file can come from the index, from the players, or from both. Both sources meet under the
    // same path, and each leaves its own flag.
    void seenMoviesMergeWithTheIndex() {
        filelist::Collection collection(kMediaRoot, root());
        collection.addRows({movieRow(kTown, "20170315120000")});
        const QString asker = kOriginal.toString() + "/play/v2/client/load.swf";
        // The players see an archive's captures under their original addresses.
        QCOMPARE(collection.addSeen(QUrl(kOriginal.toString() + "/" + kTown), asker),
                 QStringList{kTown});
        // The index has not listed this file, so being seen is enough to add it.
        QCOMPARE(collection.addSeen(QUrl(kOriginal.toString() + "/play/v2/extra.swf"), asker),
                 QStringList{"play/v2/extra.swf"});
        // Seen again by another movie: the first asker stays.
        QCOMPARE(collection.addSeen(QUrl(kOriginal.toString() + "/play/v2/extra.swf"), "other"),
                 QStringList());
        // An address outside the original root is ignored, even on a host with a similar name.
        QVERIFY(
            collection.addSeen(QUrl("http://play.skerrow.example/play/x.swf"), asker).isEmpty());
        // A query is refused here for the same reason as in the index rows.
        QVERIFY(
            collection.addSeen(QUrl(kOriginal.toString() + "/play/x.swf?v=1"), asker).isEmpty());

        const filelist::CollectedFile* town = collection.file(kTown);
        QVERIFY(town->indexed && town->seen);
        // Being seen under the original address does not displace the exact capture that the index
        // gave.
        QCOMPARE(town->address, QStringLiteral("http://archive.example/web/20170315120000id_/") +
                                    kOriginal.toString() + "/" + kTown);
        const filelist::CollectedFile* extra = collection.file("play/v2/extra.swf");
        QVERIFY(!extra->indexed && extra->seen);
        QCOMPARE(extra->capture, QString());
        QCOMPARE(extra->captures, 0);
        QCOMPARE(extra->firstAsker, asker);
        // With no capture known, the address falls back to the prefix with its year, which leaves
        // the choice of capture to the archive.
        QCOMPARE(extra->address, kMediaRoot + "/play/v2/extra.swf");
        // Indexed later: the exact capture becomes its address.
        collection.addRows({movieRow("play/v2/extra.swf", "20150101000000")});
        // The entry is looked up again, so this check does not rest on the pointer taken before
        // addRows.
        QCOMPARE(collection.file("play/v2/extra.swf")->address,
                 QStringLiteral("http://archive.example/web/20150101000000id_/") +
                     kOriginal.toString() + "/play/v2/extra.swf");
    }

    void aPlainRootHasOnlySeenFiles() {
        const QString plain = QStringLiteral("http://127.0.0.1:8127");
        filelist::Collection collection(plain, std::nullopt);
        // Without an index root no capture address can be formed, so even a good row changes
        // nothing.
        QVERIFY(collection.addRows({movieRow(kTown, "20170315120000")}).isEmpty());
        // On a plain root a seen address is compared with the root itself, since there is no
        // original behind it. The port counts: 8128 on the next line is another server.
        QCOMPARE(collection.addSeen(QUrl(plain + "/" + kTown), QString()), QStringList{kTown});
        QVERIFY(collection.addSeen(QUrl("http://127.0.0.1:8128/" + kTown), QString()).isEmpty());
        QCOMPARE(collection.file(kTown)->address, plain + "/" + kTown);
    }
};

// Makes a main() with an event loop but no GUI, so the test runs without a display. The moc file
// is included below because the class is declared in this source file.
QTEST_GUILESS_MAIN(ServerIndexTest)

#include "tst_server_index.moc"
