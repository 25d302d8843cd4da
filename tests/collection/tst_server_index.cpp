// The archive's capture index as the collection reads it: the JSON pages, which rows are kept,
// which capture of a file is chosen, and the files the players were seen to load.

#include "collection/server_index.h"

#include <QTest>
#include <QUrlQuery>

#include <optional>

using collection::CdxRow;

namespace {

const QString kPrefix = QStringLiteral("http://archive.example/web/2017id_/");
const QUrl kOriginal(QStringLiteral("http://media.skerrow.example"));
// Most slots use this archive root. Its prefix gives only a year, which counts as the first moment
// of 2017.
const QString kMediaRoot = kPrefix + kOriginal.toString();
const QString kTown = QStringLiteral("play/v2/content/global/rooms/town.swf");
const QString kMovie = QStringLiteral("application/x-shockwave-flash");

// The value() call throws if kMediaRoot no longer parses as an archive root, so a broken constant
// shows at once and not as odd results later.
collection::ArchiveRoot root() {
    return collection::indexRootOf(kMediaRoot).value();
}

// A row with the four fields a movie needs. Digest and length stay empty, and captures without a
// digest are not grouped into one version. The path is joined as it is, without escaping, so
// callers can pass unsafe ones.
CdxRow movieRow(const QString& path, const QString& timestamp) {
    return {kOriginal.toString() + u'/' + path, timestamp, kMovie, QStringLiteral("200")};
}

// The first list of a page names the fields. Rows that tests put after it must give their values
// in this order.
QByteArray header() {
    return "[\"original\",\"timestamp\",\"mimetype\",\"statuscode\"]";
}

} // namespace

// Collections are built inside the slots, so no slot depends on what another has added. A
// collection joins three sources under one path: rows of the index, addresses the players asked
// for, and names listed by a saved copy.
class ServerIndexTest : public QObject {
    Q_OBJECT

private slots:
    void padding_data() {
        QTest::addColumn<QString>("digits");
        QTest::addColumn<QString>("padded"); // empty: not a timestamp
        // Missing parts take their lowest value: month 01, day 01 and a time of zeros.
        QTest::newRow("year") << "2017"
                              << "20170101000000";
        // A half-given month of 0 cannot be filled up with 0, as there is no month 00, so it
        // becomes 01. In the next row the digit 1 becomes 10.
        QTest::newRow("half a month") << "20170"
                                      << "20170101000000";
        QTest::newRow("half a month, 1") << "20171"
                                         << "20171001000000";
        QTest::newRow("month") << "201703"
                               << "20170301000000";
        // Days follow the same rule: 1 becomes the 10th here, and 0 becomes the 1st in the row
        // below.
        QTest::newRow("half a day") << "2017031"
                                    << "20170310000000";
        QTest::newRow("half a day, 0") << "2017030"
                                       << "20170301000000";
        QTest::newRow("hour") << "2017031512"
                              << "20170315120000";
        QTest::newRow("whole") << "20170315120000"
                               << "20170315120000";
        // The year is filled up too: 201 is read as 2010.
        QTest::newRow("half a year") << "201"
                                     << "20100101000000";
        QTest::newRow("month 13") << "201713"
                                  << "";
        // The half day 3 is filled up to the 30th, which February does not have. The check is made
        // on the filled date and not on the single digits.
        QTest::newRow("february 30") << "2017023"
                                     << "";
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
        // No value and an empty string look alike here, which is what the empty column stands for.
        QCOMPARE(collection::padTimestamp(digits).value_or(QString()), padded);
    }

    void indexRoots_data() {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("captureBase"); // empty: no index root
        QTest::addColumn<QString>("indexUrl");
        QTest::addColumn<QString>("timestamp");
        // The capture base is the address up to and with /web/, and the index lies on the same
        // server under its own path. The timestamp is kept padded.
        QTest::newRow("year, id_") << kPrefix << "http://archive.example/web/"
                                   << "http://archive.example/cdx/search/cdx"
                                   << "20170101000000";
        // Scheme and port carry over to both addresses, and a timestamp that is already whole
        // stays as it is.
        QTest::newRow("port, https, exact") << "https://archive.example:8443/web/20120304050607id_/"
                                            << "https://archive.example:8443/web/"
                                            << "https://archive.example:8443/cdx/search/cdx"
                                            << "20120304050607";
        QTest::newRow("no mark") << "http://127.0.0.1:9/web/2017/"
                                 << "http://127.0.0.1:9/web/"
                                 << "http://127.0.0.1:9/cdx/search/cdx"
                                 << "20170101000000";
        // The place of the timestamp holds a word, so this is no archive root, though the rest has
        // the right shape.
        QTest::newRow("no timestamp") << "http://archive.example/web/latest/"
                                      << ""
                                      << ""
                                      << "";
        // Eight digits, but the month is 13, so the padding fails and the root with it.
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
        // This local hides the helper root() for the rest of the slot.
        const std::optional<collection::ArchiveRoot> root =
            collection::indexRootOf(prefix + kOriginal.toString());
        QCOMPARE(root.has_value(), !captureBase.isEmpty());
        if (root) {
            QCOMPARE(root->captureBase, captureBase);
            QCOMPARE(root->indexUrl, indexUrl);
            QCOMPARE(root->timestamp, timestamp);
        }
    }

    void theRequestAsksForThePlayFolder() {
        // An empty second argument takes the index address from the root; further down a given
        // address replaces it while the query stays the same kind.
        const QUrl first = collection::indexRequest(root(), QString());
        QCOMPARE(first.toString(QUrl::RemoveQuery),
                 QStringLiteral("http://archive.example/cdx/search/cdx"));
        const QUrlQuery query(first);
        // The address is asked for without its scheme, and together with matchType prefix it
        // covers what lies below /play/.
        QCOMPARE(query.queryItemValue(QStringLiteral("url")),
                 QStringLiteral("media.skerrow.example/play/"));
        QCOMPARE(query.queryItemValue(QStringLiteral("matchType")), QStringLiteral("prefix"));
        QCOMPARE(query.queryItemValue(QStringLiteral("output")), QStringLiteral("json"));
        // Asks for digest and length beside the four fields of header(): the digest is what groups
        // captures into versions.
        QCOMPARE(query.queryItemValue(QStringLiteral("fl")),
                 QStringLiteral("original,timestamp,mimetype,statuscode,digest,length"));
        QCOMPARE(query.queryItemValue(QStringLiteral("filter")), QStringLiteral("statuscode:200"));
        QCOMPARE(query.queryItemValue(QStringLiteral("showResumeKey")), QStringLiteral("true"));
        QCOMPARE(query.queryItemValue(QStringLiteral("limit")), QStringLiteral("5000"));
        // The first request must not carry an empty key; the parameter appears once a page has
        // given one.
        QVERIFY(!query.hasQueryItem(QStringLiteral("resumeKey")));

        // A key with characters of its own in a query is given back exactly.
        const QString key = QStringLiteral("com,example)/play/x.swf 2017&more=1+2");
        const QUrl next =
            collection::indexRequest(root(), QStringLiteral("http://127.0.0.1:7/other/cdx"), key);
        QCOMPARE(next.toString(QUrl::RemoveQuery), QStringLiteral("http://127.0.0.1:7/other/cdx"));
        // The key holds a space, an ampersand, an equals sign and a plus. Left unescaped, the
        // ampersand would cut it short and the plus could be read as a space. Full decoding shows
        // it arrives whole.
        QCOMPARE(QUrlQuery(next).queryItemValue(QStringLiteral("resumeKey"), QUrl::FullyDecoded),
                 key);
    }

    void pages_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("resumeKey");
        // An empty list is a good answer with nothing in it, not a failure.
        QTest::newRow("empty result") << QByteArray("[]") << true << 0 << "";
        QTest::newRow("header only") << "[" + header() + "]" << true << 0 << "";
        QTest::newRow("two rows")
            << "[" + header() +
                   ",[\"http://media.skerrow.example/a.swf\",\"20170101000000\",\"x\",\"200\"],"
                   "[\"http://media.skerrow.example/b.swf\",\"20170101000000\",\"x\",\"200\"]]"
            << true << 2 << "";
        // The key follows an empty list, as the single entry of the last one. Neither of the two
        // counts as a row, so one row is left.
        QTest::newRow("resume key")
            << "[" + header() +
                   ",[\"http://media.skerrow.example/a.swf\",\"20170101000000\",\"x\",\"200\"],"
                   "[],[\"media,skerrow)/play/b.swf 20170101000000\"]]"
            << true << 1 << "media,skerrow)/play/b.swf 20170101000000";
        QTest::newRow("no rows, a key") << "[" + header() + ",[],[\"k\"]]" << true << 0 << "k";
        // The row has two values where the header names four. It is skipped, and the page still
        // counts as read.
        QTest::newRow("a short row skipped")
            << "[" + header() + ",[\"http://media.skerrow.example/a.swf\",\"2017\"]]" << true << 0
            << "";
        // Two columns are enough. Address and timestamp have to be there, and their place is taken
        // from the header.
        QTest::newRow("fields in another order")
            << QByteArray("[[\"timestamp\",\"original\"],[\"20170101000000\",\"http://m/a.swf\"]]")
            << true << 1 << "";
        // Without a timestamp no capture could be chosen, so the whole page is refused, not each
        // of its rows.
        QTest::newRow("no timestamp field")
            << QByteArray("[[\"original\"],[\"http://m/a.swf\"]]") << false << 0 << "";
        QTest::newRow("not json") << QByteArray("<html>busy</html>") << false << 0 << "";
        // Valid JSON, but the outermost value has to be a list.
        QTest::newRow("an object") << QByteArray("{\"rows\":[]}") << false << 0 << "";
        // A malformed row is skipped as one of the wrong length; the others stay.
        const QByteArray good = ",[\"http://m/b.swf\",\"20170101000000\",\"x\",\"200\"]";
        QTest::newRow("a number field")
            << "[" + header() + ",[\"http://m/a.swf\",20170101000000,\"x\",\"200\"]" + good + "]"
            << true << 1 << "";
        QTest::newRow("a null field")
            << "[" + header() + ",[null,\"20170101000000\",\"x\",\"200\"]" + good + "]" << true << 1
            << "";
        // Three entries in a row that are a string, a null and a number. Each is skipped, and the
        // good row after them is still read.
        QTest::newRow("a row that is no list")
            << "[" + header() + ",\"http://m/a.swf\",null,7" + good + "]" << true << 1 << "";
        // The key is left empty and the page stays good, so the rows already read are not lost.
        QTest::newRow("a key that is no string")
            << "[" + header() + good + ",[],[42]]" << true << 1 << "";
        QTest::newRow("a header that is no list")
            << QByteArray("[\"original\",[\"http://m/a.swf\"]]") << false << 0 << "";
        // A page that breaks off gives nothing at all, not the part that arrived.
        QTest::newRow("cut short") << "[" + header() + ",[\"http://m/a.swf\"" << false << 0 << "";
    }

    void pages() {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(int, rows);
        QFETCH(QString, resumeKey);
        const collection::CdxReading reading = collection::readCdxPage(json);
        QCOMPARE(reading.page.has_value(), ok);
        if (!ok) {
            QVERIFY(!reading.error.message.isEmpty());
            // A refused page has no value, so going on would dereference an empty optional. The
            // message is checked first, as it is all the caller gets.
            return;
        }
        QCOMPARE(int(reading.page->rows.size()), rows);
        QCOMPARE(reading.page->resumeKey, resumeKey);
    }

    // The fields stand in the reverse of the order asked for, so a reader that went by position
    // would put the status where the address belongs.
    void fieldsAreReadByName() {
        const collection::CdxReading reading = collection::readCdxPage(
            "[[\"statuscode\",\"mimetype\",\"timestamp\",\"original\"],"
            "[\"200\",\"application/x-shockwave-flash\",\"20170315120000\",\"http://m/a.swf\"]]");
        QVERIFY(reading.page);
        const CdxRow& row = reading.page->rows.at(0);
        QCOMPARE(row.original, QStringLiteral("http://m/a.swf"));
        QCOMPARE(row.timestamp, QStringLiteral("20170315120000"));
        QCOMPARE(row.mimetype, kMovie);
        QCOMPARE(row.statuscode, QStringLiteral("200"));
        // Fields the header does not name stay empty; digest and length are not required.
        QCOMPARE(row.digest, QString());
        QCOMPARE(row.length, QString());

        // The other way round: no type and no status in the header, and the page is still read.
        const collection::CdxReading full = collection::readCdxPage(
            "[[\"length\",\"digest\",\"original\",\"timestamp\"],"
            "[\"1234\",\"3I42H3S6NNFQ2MSVX7XZKYAYSCX5QBYJ\",\"http://m/a.swf\",\"2017\"]]");
        QVERIFY(full.page);
        QCOMPARE(full.page->rows.at(0).digest, QStringLiteral("3I42H3S6NNFQ2MSVX7XZKYAYSCX5QBYJ"));
        QCOMPARE(full.page->rows.at(0).length, QStringLiteral("1234"));
    }

    void digests_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("kept");
        // Base 32 holds 5 bits a character, so the 160 bits of a SHA-1 digest take 32 characters.
        const QString digest = QStringLiteral("3I42H3S6NNFQ2MSVX7XZKYAYSCX5QBYJ");
        QTest::newRow("base 32") << digest << digest;
        // Digests are kept in upper case, so two spellings of one digest do not make two versions.
        QTest::newRow("lower case") << digest.toLower() << digest;
        QTest::newRow("none") << ""
                              << "";
        QTest::newRow("a dash") << "-"
                                << "";
        QTest::newRow("one short") << digest.chopped(1) << "";
        QTest::newRow("one long") << digest + "A"
                                  << "";
        // The length is right, but the base 32 alphabet of RFC 4648 has A to Z and 2 to 7, so 1 is
        // not in it.
        QTest::newRow("not of the alphabet") << digest.chopped(1) + "1"
                                             << "";
        // A SHA-1 digest in hex has 40 characters and is not converted; it counts as no digest.
        QTest::newRow("hex") << "a9993e364706816aba3e25717850c26c9cd0d89d"
                             << "";
        QTest::newRow("a tab inside") << digest.chopped(1) + "\t"
                                      << "";
    }

    void digests() {
        QFETCH(QString, given);
        QFETCH(QString, kept);
        QCOMPARE(collection::sha1Digest(given), kept);
        // The chosen capture's digest is the file's.
        collection::Collection collection(kMediaRoot, root());
        CdxRow nearer = movieRow(kTown, "20170315120000");
        nearer.digest = given;
        CdxRow farther = movieRow(kTown, "20100101000000");
        farther.digest = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
        // The farther capture goes in first and has a valid digest of its own. The file must take
        // the digest of the chosen capture, and an unusable one there gives an empty string, not
        // the digest of the other capture.
        collection.addRows({farther, nearer});
        QCOMPARE(collection.file(kTown)->digest, kept);
    }

    // A body's digest as an index writes it, from known values of SHA-1 and RFC 4648.
    void captureDigestOfKnownBodies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("digest");
        QTest::newRow("empty") << QByteArray() << "3I42H3S6NNFQ2MSVX7XZKYAYSCX5QBYJ";
        QTest::newRow("abc") << QByteArray("abc") << "VGMT4NSHA2AWVOR6EVYXQUGCNSONBWE5";
    }
    void captureDigestOfKnownBodies() {
        QFETCH(QByteArray, body);
        QFETCH(QString, digest);
        QCOMPARE(collection::captureDigest(body), digest);
        // What captureDigest writes passes through sha1Digest unchanged, so a body can be compared
        // with the digest kept from an index row.
        QCOMPARE(collection::sha1Digest(digest.toLower()), digest);
    }

    // There are three results. A row is kept with its path, dropped in silence because it is no
    // movie capture of this server, or dropped and marked because it is one whose path cannot be
    // saved.
    void rowsKept_data() {
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("timestamp");
        QTest::addColumn<QString>("mimetype");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("path"); // empty: dropped
        QTest::addColumn<bool>("unsavable");
        const QString media = kOriginal.toString();
        const QString ts = QStringLiteral("20170315120000");
        QTest::newRow("a movie") << media + "/" + kTown << ts << kMovie << "200" << kTown << false;
        // Either sign is enough: here the ending .swf makes it a movie though the type is a
        // general one.
        QTest::newRow("octet-stream .swf")
            << media + "/play/a.swf" << ts << "application/octet-stream"
            << "200"
            << "play/a.swf" << false;
        // The ending is compared without regard to case, but the path keeps the case of the
        // address.
        QTest::newRow(".SWF, no type") << media + "/play/A.SWF" << ts << "unk"
                                       << "200"
                                       << "play/A.SWF" << false;
        // Here the type alone makes it a movie, whatever the ending.
        QTest::newRow("flash type, other ending")
            << media + "/play/movie.bin" << ts << kMovie << "200"
            << "play/movie.bin" << false;
        QTest::newRow("not a movie") << media + "/play/index.html" << ts << "text/html"
                                     << "200"
                                     << "" << false;
        QTest::newRow("www.") << "http://www.media.skerrow.example/play/a.swf" << ts << kMovie
                              << "200"
                              << "play/a.swf" << false;
        QTest::newRow(":80") << "http://media.skerrow.example:80/play/a.swf" << ts << kMovie
                             << "200"
                             << "play/a.swf" << false;
        QTest::newRow("host case, https :443")
            << "https://MEDIA.skerrow.example:443/play/a.swf" << ts << kMovie << "200"
            << "play/a.swf" << false;
        QTest::newRow("no scheme") << "media.skerrow.example/play/a.swf" << ts << kMovie << "200"
                                   << "play/a.swf" << false;
        // Only the port that belongs to the scheme can be left out; 8080 is another server.
        QTest::newRow("another port")
            << "http://media.skerrow.example:8080/play/a.swf" << ts << kMovie << "200"
            << "" << false;
        QTest::newRow("another host")
            << "http://cdn.skerrow.example/play/a.swf" << ts << kMovie << "200"
            << "" << false;
        // The host has to match to its end, not just begin with the name of the root's server.
        QTest::newRow("a host that only starts alike")
            << "http://media.skerrow.example.evil.example/play/a.swf" << ts << kMovie << "200"
            << "" << false;
        // An address with a query is left out here, whereas savedPathOf cuts the query off. The
        // row is not counted as unsavable either.
        QTest::newRow("a query") << media + "/play/a.swf?v=2" << ts << kMovie << "200"
                                 << "" << false;
        // A revisit record points to an earlier body and holds none itself. The type alone drops
        // it, even with status 200 and the ending .swf.
        QTest::newRow("revisit type") << media + "/play/a.swf" << ts << "warc/revisit"
                                      << "200"
                                      << "" << false;
        QTest::newRow("revisit status") << media + "/play/a.swf" << ts << kMovie << "-"
                                        << "" << false;
        QTest::newRow("not found") << media + "/play/a.swf" << ts << kMovie << "404"
                                   << "" << false;
        // Rows need all 14 digits. The padding that a root's timestamp gets is not applied to
        // them.
        QTest::newRow("13 digits") << media + "/play/a.swf"
                                   << "2017031512000" << kMovie << "200"
                                   << "" << false;
        QTest::newRow("month 00") << media + "/play/a.swf"
                                  << "20170015120000" << kMovie << "200"
                                  << "" << false;
        // Hours run from 00 to 23, so a row of 14 digits can still name no moment.
        QTest::newRow("hour 24") << media + "/play/a.swf"
                                 << "20170315240000" << kMovie << "200"
                                 << "" << false;
        QTest::newRow("letters") << media + "/play/a.swf"
                                 << "2017031512000x" << kMovie << "200"
                                 << "" << false;
        // The type says Flash, but the path ends in a slash and names no file.
        QTest::newRow("a folder") << media + "/play/" << ts << kMovie << "200"
                                  << "" << false;
        QTest::newRow("a fragment") << media + "/play/a.swf#x" << ts << kMovie << "200"
                                    << "" << false;
        // An escaped backslash stays as written: no folder, no unsafe name.
        QTest::newRow("an escaped backslash") << media + "/play/a%5Cb.swf" << ts << kMovie << "200"
                                              << "play/a%5Cb.swf" << false;
        QTest::newRow("an escaped slash") << media + "/play/a%2Fb.swf" << ts << kMovie << "200"
                                          << "play/a%2Fb.swf" << false;
        // Movies of the root at paths that cannot be saved: left out, and counted.
        QTest::newRow("SHA256SUMS") << media + "/play/SHA256SUMS" << ts << kMovie << "200"
                                    << "" << true;
        QTest::newRow("sha256sums in a folder")
            << media + "/play/v2/sha256sums" << ts << kMovie << "200"
            << "" << true;
        QTest::newRow("a temporary file's name")
            << media + "/play/.x.swf.abc.part" << ts << kMovie << "200"
            << "" << true;
        QTest::newRow("an absolute path") << media + "//etc/x.swf" << ts << kMovie << "200"
                                          << "" << true;
        QTest::newRow("climbing out") << media + "/play/../../x.swf" << ts << kMovie << "200"
                                      << "" << true;
        // Escaped dots count as dots in both cases of the letter, so this climbs out just as the
        // row above does.
        QTest::newRow("an encoded dot-dot")
            << media + "/play/%2E%2E/%2e%2e/x.swf" << ts << kMovie << "200"
            << "" << true;
        QTest::newRow("an empty part") << media + "/play//x.swf" << ts << kMovie << "200"
                                       << "" << true;
        QTest::newRow("a raw tab") << media + "/play/a\tb.swf" << ts << kMovie << "200"
                                   << "" << true;
        QTest::newRow("a raw newline") << media + "/play/a\nb.swf" << ts << kMovie << "200"
                                       << "" << true;
        // The escape is decoded before the path is judged, so an encoded tab is refused like a raw
        // one.
        QTest::newRow("an encoded tab") << media + "/play/a%09b.swf" << ts << kMovie << "200"
                                        << "" << true;
        QTest::newRow("an encoded newline") << media + "/play/a%0Ab.swf" << ts << kMovie << "200"
                                            << "" << true;
        QTest::newRow("an encoded NUL") << media + "/play/a%00b.swf" << ts << kMovie << "200"
                                        << "" << true;
        // A raw backslash is refused, while %5C further up is kept: the escape stays in the name
        // as three plain characters.
        QTest::newRow("a raw backslash") << media + "/play/a\\b.swf" << ts << kMovie << "200"
                                         << "" << true;
        QTest::newRow("a drive mark") << media + "/play/c:x.swf" << ts << kMovie << "200"
                                      << "" << true;
        // A temporary name of the program has a dot in front and a random part before .part. This
        // one has neither, so it is an ordinary file.
        QTest::newRow("a part file of another kind")
            << media + "/play/x.swf.part" << ts << kMovie << "200"
            << "play/x.swf.part" << false;
        QTest::newRow("a name that only starts alike")
            << media + "/play/SHA256SUMS.swf" << ts << kMovie << "200"
            << "play/SHA256SUMS.swf" << false;
    }

    void rowsKept() {
        QFETCH(QString, original);
        QFETCH(QString, timestamp);
        QFETCH(QString, mimetype);
        QFETCH(QString, status);
        QFETCH(QString, path);
        QFETCH(bool, unsavable);
        // Digest and length are left out of the row and so are empty; whether a row is kept does
        // not depend on them.
        const collection::RowReading reading =
            collection::readRow(CdxRow{original, timestamp, mimetype, status}, root());
        QCOMPARE(reading.unsavable, unsavable);
        const std::optional<collection::Capture>& capture = reading.capture;
        // An empty path in the table stands for no capture, for dropped and unsavable rows alike.
        QCOMPARE(capture.has_value(), !path.isEmpty());
        if (capture) {
            QCOMPARE(capture->path, path);
            QCOMPARE(capture->timestamp, timestamp);
        }
    }

    void theExactCaptureIsTheAddress() {
        collection::Collection collection(kMediaRoot, root());
        collection.addRows(
            {CdxRow{QStringLiteral("http://media.skerrow.example:80/") + kTown,
                    QStringLiteral("20170315120000"), kMovie, QStringLiteral("200")}});
        // The address is built from the timestamp of the capture and its original as the index
        // wrote it, port 80 included, while the file is still found under its plain path.
        QCOMPARE(collection.file(kTown)->address,
                 QStringLiteral("http://archive.example/web/20170315120000id_/"
                                "http://media.skerrow.example:80/") +
                     kTown);
    }

    void nearestCapture_data() {
        QTest::addColumn<QStringList>("timestamps");
        QTest::addColumn<QString>("chosen");
        // The root's moment is 2017-01-01 00:00:00.
        QTest::newRow("only one") << QStringList{"20120101000000"} << "20120101000000";
        // One second before the root's moment against two after it: 23:59:59 on the last day of
        // 2016 wins.
        QTest::newRow("before is nearer")
            << QStringList{"20161231235959", "20170101000002"} << "20161231235959";
        QTest::newRow("after is nearer")
            << QStringList{"20161231235958", "20170101000001"} << "20170101000001";
        QTest::newRow("equal wins")
            << QStringList{"20161231235959", "20170101000000", "20170101000001"}
            << "20170101000000";
        // Both are five seconds away. An equal distance goes to the earlier capture, so the choice
        // does not hang on the order of the rows; the next row gives them the other way round.
        QTest::newRow("tie: the earlier")
            << QStringList{"20170101000005", "20161231235955"} << "20161231235955";
        QTest::newRow("tie, earlier given last")
            << QStringList{"20161231235955", "20170101000005"} << "20161231235955";
        // From 2008 to 2017 are nine years, from 2017 to 2030 thirteen. The distance is in time
        // and not in digits.
        QTest::newRow("years apart")
            << QStringList{"20080101000000", "20300101000000"} << "20080101000000";
    }

    void nearestCapture() {
        QFETCH(QStringList, timestamps);
        QFETCH(QString, chosen);
        collection::Collection collection(kMediaRoot, root());
        std::vector<CdxRow> rows;
        for (const QString& ts : timestamps) {
            rows.push_back(movieRow(kTown, ts));
        }
        collection.addRows(rows);
        QCOMPARE(collection.file(kTown)->capture, chosen);
        // All captures are counted, not just the chosen one.
        QCOMPARE(collection.file(kTown)->captures, int(timestamps.size()));
        // The same in the other order, a page at a time.
        collection::Collection reversed(kMediaRoot, root());
        // Each row goes in as a page of its own, so the choice is made again as better or worse
        // captures arrive and must end at the same one.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            reversed.addRows({*it});
        }
        QCOMPARE(reversed.file(kTown)->capture, chosen);
    }

    // A file's versions: its captures grouped by digest, each dated by its first capture; a
    // capture without a digest is a version of its own. Written "<timestamp>:<digest letter>",
    // the letter standing for a digest, "-" for none; a version "<first>-<last>x<captures>",
    // "*" after the chosen one.
    void versions_data() {
        QTest::addColumn<QStringList>("captures");
        QTest::addColumn<QStringList>("versions");
        QTest::newRow("one capture")
            << QStringList{"20120101000000:A"} << QStringList{"20120101000000-20120101000000x1*"};
        // The first row comes from 2015, but the version begins in 2012: its first and last dates
        // are moved outward as captures are added.
        QTest::newRow("one version at several times")
            << QStringList{"20150101000000:A", "20120101000000:A", "20170101000000:A"}
            << QStringList{"20120101000000-20170101000000x3*"};
        // The capture of 2018 is one year from the root's moment and that of 2014 three, so A is
        // chosen. Versions stand in the order of their first captures, and A begins in 2012.
        QTest::newRow("A B A: two versions, A chosen by its later capture")
            << QStringList{"20120101000000:A", "20140101000000:B", "20180101000000:A"}
            << QStringList{"20120101000000-20180101000000x2*", "20140101000000-20140101000000x1"};
        // Nothing shows that two captures without a digest hold the same bytes, so they stay two
        // versions. The one of December 2016 is nearest and is marked.
        QTest::newRow("captures without a digest are versions of their own")
            << QStringList{"20120101000000:-", "20130101000000:-", "20161201000000:A"}
            << QStringList{"20120101000000-20120101000000x1", "20130101000000-20130101000000x1",
                           "20161201000000-20161201000000x1*"};
        // A version without a digest can be the chosen one. It is listed second, as it begins
        // later.
        QTest::newRow("the chosen capture without a digest")
            << QStringList{"20161231000000:-", "20120101000000:A"}
            << QStringList{"20120101000000-20120101000000x1", "20161231000000-20161231000000x1*"};
        QTest::newRow("a repeated capture counts once")
            << QStringList{"20120101000000:A", "20120101000000:A"}
            << QStringList{"20120101000000-20120101000000x1*"};
    }
    void versions() {
        QFETCH(QStringList, captures);
        QFETCH(QStringList, versions);
        // A letter repeated 32 times passes as a digest as long as it is in the base 32 alphabet;
        // a dash is what an index row has for none.
        const auto digestOf = [](const QString& letter) {
            return letter == u'-' ? QStringLiteral("-") : QString(32, letter.at(0));
        };
        collection::Collection collection(kMediaRoot, root());
        for (const QString& capture : captures) {
            CdxRow row = movieRow(kTown, capture.section(u':', 0, 0));
            row.digest = digestOf(capture.section(u':', 1));
            collection.addRows({row});
        }
        QStringList seen;
        for (const collection::Version& version : collection.versions(kTown)) {
            // The first call fills %1 and %2 together, and the two after it fill %3 and %4.
            seen.append(QStringLiteral("%1-%2x%3%4")
                            .arg(version.first, version.last)
                            .arg(version.captures)
                            .arg(version.chosen ? "*" : ""));
        }
        QCOMPARE(seen, versions);
        QCOMPARE(collection.file(kTown)->versions, int(versions.size()));
        // Each row of the table has at least one capture, so the list is not empty and front() may
        // be called.
        const collection::Version first = collection.versions(kTown).front();
        // A version is known by its first capture, and the same timestamp goes into its path in a
        // saved copy and into its address. The local variable does not hide the namespace here,
        // because a name before two colons is looked up among namespaces and types alone.
        QCOMPARE(collection::versionPath(kTown, first),
                 QStringLiteral("versions/") + first.first + u'/' + kTown);
        QCOMPARE(collection::versionAddress(root(), kTown, first),
                 QStringLiteral("http://archive.example/web/%1id_/http://media.skerrow.example/")
                         .arg(first.first) +
                     kTown);
    }

    void pagesMergeAndRepeatsCountOnce() {
        collection::Collection collection(kMediaRoot, root());
        const QString a = QStringLiteral("play/a.swf");
        // The changed paths come in the order of the rows, town before a, unlike files(), which
        // sorts by path.
        QCOMPARE(
            collection.addRows({movieRow(kTown, "20120101000000"), movieRow(a, "20170101000000")}),
            (QStringList{kTown, a}));
        // The next page repeats a capture, once with www. written out, and adds one.
        const QStringList changed =
            collection.addRows({movieRow(kTown, "20120101000000"),
                                CdxRow{QStringLiteral("http://www.media.skerrow.example/") + kTown,
                                       "20120101000000", kMovie, "200"},
                                movieRow(kTown, "20161201000000")});
        // Three rows touch the town movie, one of them with something new, and its path is given
        // once.
        QCOMPARE(changed, QStringList{kTown});
        // A row that is already known changes nothing, so callers are told of no path.
        QCOMPARE(collection.addRows({movieRow(a, "20170101000000")}), QStringList());
        QCOMPARE(collection.file(kTown)->captures, 2);
        QCOMPARE(collection.file(kTown)->capture, QStringLiteral("20161201000000"));
        QCOMPARE(collection.size(), 2);
        const std::vector<collection::CollectedFile> files = collection.files();
        QCOMPARE(files.at(0).path, a); // sorted by path
        QCOMPARE(files.at(1).path, kTown);
        QVERIFY(files.at(0).indexed && !files.at(0).seen);
    }

    void seenMoviesMergeWithTheIndex() {
        collection::Collection collection(kMediaRoot, root());
        collection.addRows({movieRow(kTown, "20170315120000")});
        const QString asker = kOriginal.toString() + "/play/v2/client/load.swf";
        // The players see an archive's captures under their original addresses.
        QCOMPARE(collection.addSeen(QUrl(kOriginal.toString() + "/" + kTown), asker),
                 QStringList{kTown});
        QCOMPARE(collection.addSeen(QUrl(kOriginal.toString() + "/play/v2/extra.swf"), asker),
                 QStringList{"play/v2/extra.swf"});
        // Seen again by another movie: the first asker stays.
        QCOMPARE(collection.addSeen(QUrl(kOriginal.toString() + "/play/v2/extra.swf"), "other"),
                 QStringList());
        QVERIFY(
            collection.addSeen(QUrl("http://play.skerrow.example/play/x.swf"), asker).isEmpty());
        // A query is refused for seen addresses as it is for index rows, so both sources agree on
        // what a file is.
        QVERIFY(
            collection.addSeen(QUrl(kOriginal.toString() + "/play/x.swf?v=1"), asker).isEmpty());

        const collection::CollectedFile* town = collection.file(kTown);
        QVERIFY(town->indexed && town->seen);
        // Being seen does not replace the exact capture that the index gave as the address.
        QCOMPARE(town->address, QStringLiteral("http://archive.example/web/20170315120000id_/") +
                                    kOriginal.toString() + "/" + kTown);
        const collection::CollectedFile* extra = collection.file("play/v2/extra.swf");
        QVERIFY(!extra->indexed && extra->seen);
        QCOMPARE(extra->capture, QString());
        // A file known from the players alone has no capture, and its address is the media root
        // with its path, which carries the year of the root and no exact moment.
        QCOMPARE(extra->captures, 0);
        QCOMPARE(extra->firstAsker, asker);
        QCOMPARE(extra->address, kMediaRoot + "/play/v2/extra.swf");
        // Indexed later: the exact capture becomes its address.
        collection.addRows({movieRow("play/v2/extra.swf", "20150101000000")});
        QCOMPARE(collection.file("play/v2/extra.swf")->address,
                 QStringLiteral("http://archive.example/web/20150101000000id_/") +
                     kOriginal.toString() + "/play/v2/extra.swf");
    }

    void aReadingCountsItsFilesAndWhatItLeftOut() {
        collection::Collection collection(kMediaRoot, root());
        // Five rows: two captures of one file, two reserved names and a path that climbs out.
        const std::vector<CdxRow> page = {
            movieRow(kTown, "20170315120000"), movieRow("play/SHA256SUMS", "20170315120000"),
            movieRow(kTown, "20120101000000"), movieRow("play/.x.swf.abc.part", "20170315120000"),
            movieRow("play/../../x.swf", "20170315120000")};
        QCOMPARE(collection.addRows(page), QStringList{kTown});
        // Counts files and not rows: the two captures of the town movie make one. The three other
        // rows are the ones left out.
        QCOMPARE(collection.filesRead(), 1);
        QCOMPARE(collection.leftOut(), 3);
        QCOMPARE(collection.size(), 1);
        // The same page again in the same reading: no file is read twice.
        QCOMPARE(collection.addRows(page), QStringList());
        QCOMPARE(collection.filesRead(), 1);
        // A new reading counts from none and keeps the files.
        collection.beginReading();
        QCOMPARE(collection.filesRead(), 0);
        QCOMPARE(collection.leftOut(), 0);
        collection.addRows({movieRow(kTown, "20170315120000")});
        // The row is a known capture and changes nothing, yet its file counts as read in this
        // reading. The capture count stays at 2, so what came before was kept.
        QCOMPARE(collection.filesRead(), 1);
        QCOMPARE(collection.file(kTown)->captures, 2);
        // Neither the players nor a saved copy bring in a path that cannot be saved.
        QVERIFY(collection.addSeen(QUrl(kOriginal.toString() + "/play/SHA256SUMS"), "x").isEmpty());
        // Of five names one is new and savable; the others are its repeat, a climb to the parent,
        // a reserved name in lower case and a name with a tab.
        QCOMPARE(collection.addSaved(
                     {"play/a.swf", "play/a.swf", "../x.swf", "play/sha256sums", "play/a\tb.swf"}),
                 QStringList{"play/a.swf"});
        QCOMPARE(collection.size(), 2);
    }

    void aSavedCopysFilesAreTheMediaRoots() {
        collection::Collection collection(kMediaRoot, root());
        collection.addRows({movieRow(kTown, "20170315120000")});
        // The town movie is in the index already, but being saved is new, so both paths count as
        // changed.
        QCOMPARE(collection.addSaved({kTown, "play/b.swf"}), (QStringList{kTown, "play/b.swf"}));
        const collection::CollectedFile* town = collection.file(kTown);
        QVERIFY(town->indexed && town->saved);
        // The exact capture stays the address of a file that is both indexed and saved.
        QCOMPARE(town->address, QStringLiteral("http://archive.example/web/20170315120000id_/") +
                                    kOriginal.toString() + "/" + kTown);
        const collection::CollectedFile* b = collection.file("play/b.swf");
        QVERIFY(b->saved && !b->indexed && !b->seen);
        // Without an index row the address is the media root and the path.
        QCOMPARE(b->address, kMediaRoot + "/play/b.swf");
        QCOMPARE(collection.addSaved({"play/b.swf"}), QStringList());
    }

    // A saved copy's versions/<timestamp>/<path> files are versions of the file at <path>, in
    // whichever order SHA256SUMS lists them; the copy at <path> is the chosen one.
    void aSavedCopysVersionsAreVersionsOfTheirFile_data() {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("address");      // the file's, after the media root
        QTest::addColumn<QStringList>("versions"); // first capture, or "" for the copy at path
        const QString v1 = "versions/20100101000000/" + kTown;
        const QString v2 = "versions/20120101000000/" + kTown;
        // The versions are listed with the later one first and come back sorted by timestamp,
        // after the copy at the plain path.
        QTest::newRow("file, then its versions")
            << QStringList{kTown, v2, v1} << kTown
            << QStringList{"", "20100101000000", "20120101000000"};
        QTest::newRow("versions before the file")
            << QStringList{v1, kTown} << kTown << QStringList{"", "20100101000000"};
        // There is no copy at the plain path, so the address of the file leads to the version that
        // was kept.
        QTest::newRow("only a version kept")
            << QStringList{v2} << v2 << QStringList{"20120101000000"};
        QTest::newRow("a version listed twice")
            << QStringList{kTown, v1, v1} << kTown << QStringList{"", "20100101000000"};
    }
    void aSavedCopysVersionsAreVersionsOfTheirFile() {
        QFETCH(QStringList, listed);
        QFETCH(QString, address);
        QFETCH(QStringList, versions);
        // No index root is given, so these versions come from the saved names alone.
        collection::Collection collection(kMediaRoot, std::nullopt);
        collection.addSaved(listed);
        QCOMPARE(collection.size(), 1); // no file of its own under versions/
        const collection::CollectedFile* town = collection.file(kTown);
        QVERIFY(town);
        QCOMPARE(town->address, kMediaRoot + "/" + address);
        QCOMPARE(town->versions, int(versions.size()));
        QStringList firsts;
        for (const collection::Version& version : collection.versions(kTown)) {
            firsts.append(version.first);
            // The chosen version is the one with no timestamp. When only a dated version was kept,
            // none is marked as chosen.
            QCOMPARE(version.chosen, version.first.isEmpty());
            // The place of a version on disk follows from its timestamp, and the copy without one
            // lies at the plain path.
            QCOMPARE(version.savedPath,
                     version.first.isEmpty() ? kTown : "versions/" + version.first + "/" + kTown);
        }
        QCOMPARE(firsts, versions);
    }

    // A copy an earlier version saved at its address's path as written is the same file as the
    // one the players see at that address; a copy under the rule stays at its path.
    void aSavedCopysEarlierPathsAreTheirFiles() {
        collection::Collection collection(kMediaRoot, root());
        const QString earlier = "play/News/Current%20Issue.swf";
        const QString path = "play/News/Current Issue.swf";
        // The name with %20 is taken as written by the earlier rule and listed under its decoded
        // path. In p%q.swf nothing is an escape, so that name stays.
        QCOMPARE(collection.addSaved({earlier, "play/p%q.swf"}),
                 (QStringList{path, "play/p%q.swf"}));
        QCOMPARE(collection.addSeen(QUrl(kOriginal.toString() + "/play/News/Current%20Issue.swf"),
                                    QString()),
                 QStringList{path});
        // The seen address joined the saved file; had the two spellings been kept apart, there
        // would be three files.
        QCOMPARE(collection.size(), 2);
        const collection::CollectedFile* news = collection.file(path);
        QVERIFY(news->saved && news->seen);
        // The path under which a file is known and the name it has on disk may differ, so the
        // latter has to be asked for before reading it.
        QCOMPARE(collection.savedAt(path), earlier);
        QCOMPARE(news->address, kMediaRoot + "/play/News/Current%20Issue.swf");
        const collection::CollectedFile* percent = collection.file("play/p%q.swf");
        QCOMPARE(collection.savedAt("play/p%q.swf"), QStringLiteral("play/p%q.swf"));
        // A plain percent sign in a path must be written %25 in the address, or what follows it
        // could be read as an escape.
        QCOMPARE(percent->address, kMediaRoot + "/play/p%25q.swf");
    }

    // A page of as many rows as a large index gives at once: every row is read, and each file
    // changes once, whatever the page holds twice. Reading and merging take a constant step a
    // row (no look-up through what the page gave before), so this is quick.
    void aLargePageIsReadWhole() {
        constexpr int kRows = 80000;
        QByteArray json = "[" + header();
        for (int i = 0; i < kRows; ++i) {
            json += ",[\"http://media.skerrow.example/play/f" + QByteArray::number(i) +
                    ".swf\",\"20170315120000\",\"application/x-shockwave-flash\",\"200\"]";
        }
        json += ",[],[\"next\"]]";
        const collection::CdxReading reading = collection::readCdxPage(json);
        QVERIFY(reading.page);
        QCOMPARE(int(reading.page->rows.size()), kRows);
        QCOMPARE(reading.page->resumeKey, QStringLiteral("next"));
        std::vector<CdxRow> rows = reading.page->rows;
        // The rows are appended once more from the page and not from the vector itself, whose
        // iterators could become invalid as it grows. That makes 160000 rows for 80000 files.
        rows.insert(rows.end(), reading.page->rows.begin(), reading.page->rows.end());
        collection::Collection collection(kMediaRoot, root());
        const QStringList changed = collection.addRows(rows);
        QCOMPARE(int(changed.size()), kRows);
        // The order is that of first mention in the rows. Sorted by text, f79999 would not come
        // last, as f8 and f9 follow it.
        QCOMPARE(changed.first(), QStringLiteral("play/f0.swf"));
        QCOMPARE(changed.last(), QStringLiteral("play/f%1.swf").arg(kRows - 1));
        QCOMPARE(collection.filesRead(), kRows);
        // The second half repeats known captures, so no file gets a second one.
        QCOMPARE(collection.file("play/f7.swf")->captures, 1);
    }

    void aPlainRootHasOnlySeenFiles() {
        const QString plain = QStringLiteral("http://127.0.0.1:8127");
        collection::Collection collection(plain, std::nullopt);
        // Without an index root there is nothing to measure rows against, so even a good one is
        // passed over.
        QVERIFY(collection.addRows({movieRow(kTown, "20170315120000")}).isEmpty());
        QCOMPARE(collection.addSeen(QUrl(plain + "/" + kTown), QString()), QStringList{kTown});
        // The same host with another port is another server, here 8128 against 8127.
        QVERIFY(collection.addSeen(QUrl("http://127.0.0.1:8128/" + kTown), QString()).isEmpty());
        // A plain root has no captures to choose from, so the address is the root and the path,
        // without a timestamp.
        QCOMPARE(collection.file(kTown)->address, plain + "/" + kTown);
    }
};

QTEST_GUILESS_MAIN(ServerIndexTest)

#include "tst_server_index.moc"
