// Where a file of the server lies in a save folder: the path of its address under the media
// root, decoded as a mirroring tool writes it and safe, and the address of a path again.

#include "collection/saved_path.h"

#include <QTest>

#include <optional>

namespace {

const QString kMedia = QStringLiteral("http://media.skerrow.example");
// An archive root is the capture prefix with the original root written whole after it, so it holds
// two addresses in one.
const QString kArchive =
    QStringLiteral("http://archive.example/web/2017id_/http://media.skerrow.example");

} // namespace

// The optional results are compared through value_or("-"), so a dash in a table means no path. A
// dash cannot be mistaken for an expected path, as no row expects a file of that name.
class SavedPathTest : public QObject {
    Q_OBJECT

private slots:
    void savedPath_data() {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("path"); // "-": none
        const QString media = "http://media.skerrow.example";
        const QString archive = "http://archive.example/web/2017id_/http://media.skerrow.example";
        QTest::newRow("under the root") << media << media + "/play/v2/content/global/rooms/town.swf"
                                        << "play/v2/content/global/rooms/town.swf";
        // The path is the part before the question mark, so addresses that differ in their query
        // share one file.
        QTest::newRow("query left out") << media << media + "/rooms/town.swf?cb=12"
                                        << "rooms/town.swf";
        QTest::newRow("encoded space decoded") << media << media + "/a%20b.swf"
                                               << "a b.swf";
        QTest::newRow("host differs in case") << media << "http://MEDIA.skerrow.example/x.swf"
                                              << "x.swf";
        QTest::newRow("another host") << media << "http://play.skerrow.example/x.swf"
                                      << "-";
        // The root names no port, which means 80 for http, so 81 is another server.
        QTest::newRow("another port") << media << "http://media.skerrow.example:81/x.swf"
                                      << "-";
        // Either scheme, as the index and the archive's addresses take them.
        QTest::newRow("the other scheme") << media << "https://media.skerrow.example/x.swf"
                                          << "x.swf";
        // The folder of the root is taken off as well: of /mirror/rooms/a.swf the path keeps
        // rooms/a.swf.
        QTest::newRow("root with a path") << "http://127.0.0.1:8/mirror"
                                          << "http://127.0.0.1:8/mirror/rooms/a.swf"
                                          << "rooms/a.swf";
        // The text /mirrored starts with /mirror but is another folder. The match has to end at a
        // slash, not merely at the last letter of the root.
        QTest::newRow("beside a root with a path") << "http://127.0.0.1:8/mirror"
                                                   << "http://127.0.0.1:8/mirrored/a.swf"
                                                   << "-";
        QTest::newRow("archive capture") << archive << archive + "/rooms/town.swf"
                                         << "rooms/town.swf";
        // Neither the timestamp nor the id_ mark decides which file this is: 2019 without the mark
        // gives the same kind of path as 2017id_.
        QTest::newRow("archive capture of another timestamp")
            << archive << "http://archive.example/web/2019/http://media.skerrow.example/r/t.swf"
            << "r/t.swf";
        // A file can be asked for by its original address while the root is an archive's; both
        // forms lead to one path.
        QTest::newRow("archive's original address") << archive << media + "/rooms/town.swf"
                                                    << "rooms/town.swf";
        // The archive's host matches, but the address inside the capture is of another server, and
        // that one counts too.
        QTest::newRow("archive capture of another server")
            << archive << "http://archive.example/web/2017id_/http://other.example/t.swf"
            << "-";
        // Nothing is left after the root, and an empty path names no file.
        QTest::newRow("the root itself") << media << media << "-";
    }
    void savedPath() {
        QFETCH(QString, root);
        QFETCH(QString, address);
        QFETCH(QString, path);
        const std::optional<QString> got = collection::savedPathOf(root, QUrl(address));
        QCOMPARE(got.value_or("-"), path);
    }

    // These rows go to the overload that takes text. Dot parts, backslashes and control characters
    // reach it as written, without a QUrl built here first that could change them.
    void savedPathOfText_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("path"); // "-" for none
        const QString r = "http://media.skerrow.example";
        QTest::newRow("room") << r + "/play/v2/content/global/rooms/town.swf"
                              << "play/v2/content/global/rooms/town.swf";
        QTest::newRow("newspaper") << r + "/play/v2/content/local/en/news/2026/issue246/n.swf"
                                   << "play/v2/content/local/en/news/2026/issue246/n.swf";
        QTest::newRow("other host") << "http://elsewhere.example/play/x.swf"
                                    << "-";
        // The address begins with the whole text of the root, yet its host is a longer one. The
        // root must be followed by a slash.
        QTest::newRow("root as a prefix of a longer host") << r + ".evil/play/x.swf"
                                                           << "-";
        QTest::newRow("the root itself") << r << "-";
        QTest::newRow("parent segments") << r + "/play/../../x"
                                         << "-";
        // After the root and its slash, /etc/x is left, which would be an absolute path on disk.
        QTest::newRow("absolute path") << r + "//etc/x"
                                       << "-";
        QTest::newRow("dot segment") << r + "/play/./x.swf"
                                     << "-";
        QTest::newRow("backslash") << r + "/play/a\\b"
                                   << "-";
        QTest::newRow("empty segment") << r + "/play//x.swf"
                                       << "-";
        QTest::newRow("trailing slash") << r + "/play/"
                                        << "-";
        QTest::newRow("drive mark") << r + "/C:/x.swf"
                                    << "-";
        QTest::newRow("NUL") << r + QStringLiteral("/play/a") + QChar(u'\0') + "b"
                             << "-";
        QTest::newRow("line end") << r + "/play/a\nb.swf"
                                  << "-";
        // Dots are refused when they are a whole part, as in /../; inside a longer name they are
        // ordinary characters.
        QTest::newRow("dots inside a name") << r + "/play/..a..swf"
                                            << "play/..a..swf";
    }
    void savedPathOfText() {
        QFETCH(QString, address);
        QFETCH(QString, path);
        const auto mirrored =
            collection::savedPathOf(QStringLiteral("http://media.skerrow.example"), address);
        QCOMPARE(mirrored.value_or("-"), path);
    }

    // Here the original root has a folder, and pathOnServer gives a path only below it. Both
    // /mirrored and /play are on the same host but outside /mirror, so neither has one.
    void anOriginalRootWithAFolder() {
        const QUrl mirror(QStringLiteral("http://media.skerrow.example/mirror"));
        QCOMPARE(
            collection::pathOnServer(
                mirror, QUrl(QStringLiteral("http://media.skerrow.example/mirror/play/a.swf"))),
            QStringLiteral("play/a.swf"));
        QVERIFY(!collection::pathOnServer(
            mirror, QUrl(QStringLiteral("http://media.skerrow.example/mirrored/a.swf"))));
        QVERIFY(!collection::pathOnServer(
            mirror, QUrl(QStringLiteral("http://media.skerrow.example/play/a.swf"))));
    }

    // Each escaped name is kept at its decoded path, and that path gives its address back.
    void roundTrip_data() {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("path");
        // Each case runs under a plain root and an archive root; the label in front keeps the row
        // names apart.
        for (const QString& root : {kMedia, kArchive}) {
            const QString on =
                root == kMedia ? QStringLiteral("plain root, ") : QStringLiteral("archive root, ");
            QTest::newRow(qPrintable(on + "%20")) << root << root + "/News/Current%20Issue.swf"
                                                  << QStringLiteral("News/Current Issue.swf");
            // Decoded, this would be a slash and turn one name into a folder and a file, and the
            // address could not be made from the path again. So the escape stays, and %5C stays in
            // the next row likewise.
            QTest::newRow(qPrintable(on + "%2F"))
                << root << root + "/rooms/x%2Fy.swf" << QStringLiteral("rooms/x%2Fy.swf");
            QTest::newRow(qPrintable(on + "%5C"))
                << root << root + "/rooms/x%5Cy.swf" << QStringLiteral("rooms/x%5Cy.swf");
            // The percent sign is decoded. What is left, p%q, holds no escape, as q is no hex
            // digit, so writing the address can tell the sign is a plain one and makes it %25
            // again.
            QTest::newRow(qPrintable(on + "%25"))
                << root << root + "/rooms/p%25q.swf" << QStringLiteral("rooms/p%q.swf");
            // The three characters take two, three and four bytes in UTF-8, so the escapes have to
            // be gathered into bytes before they are read as text.
            QTest::newRow(qPrintable(on + "non-ASCII"))
                << root << root + "/books/caf%C3%A9%E2%82%AC%F0%9F%8E%88.swf"
                << QStringLiteral("books/caf\u00e9\u20ac\U0001F388.swf");
            // A plus sign means a space in form data, not in a path, so it stays as it is both
            // ways.
            QTest::newRow(qPrintable(on + "+"))
                << root << root + "/rooms/a+b.swf" << QStringLiteral("rooms/a+b.swf");
            // Both must be escaped again in the address, or they would start a query and a
            // fragment there.
            QTest::newRow(qPrintable(on + "%3F and %23"))
                << root << root + "/rooms/what%3F%23.swf" << QStringLiteral("rooms/what?#.swf");
            // In the decoded path %e+ is no escape, since a plus sign is no hex digit, while %2F
            // and %5C still are; the way back has to treat the two kinds differently.
            QTest::newRow(qPrintable(on + "all at once"))
                << root << root + "/a%20b/c%2Fd%25e+f%C3%A9%5Cg.swf"
                << QStringLiteral("a b/c%2Fd%e+f\u00e9%5Cg.swf");
        }
    }
    void roundTrip() {
        QFETCH(QString, root);
        QFETCH(QString, address);
        QFETCH(QString, path);
        // The text and the QUrl overload must agree, and savedFileAddress must then give back the
        // address exactly, escapes included.
        QCOMPARE(collection::savedPathOf(root, address).value_or("-"), path);
        QCOMPARE(collection::savedPathOf(root, QUrl(address)).value_or("-"), path);
        QCOMPARE(collection::savedFileAddress(root, path), address);
    }

    // Bytes that are no text keep their escapes: no file name could hold them.
    void decoding() {
        // The byte FF does not occur in UTF-8, so its escape stays while the %20 in the same name
        // is decoded: one bad byte does not stop the rest.
        QCOMPARE(collection::decodedPath(u"a%FFb%20c.swf"), QStringLiteral("a%FFb c.swf"));
        // An escape cut short and, below, one without hex digits are plain text.
        QCOMPARE(collection::decodedPath(u"a%2"), QStringLiteral("a%2"));
        QCOMPARE(collection::decodedPath(u"a%zz"), QStringLiteral("a%zz"));
        // A decoded path decodes to itself, letters past the first plane too.
        const QString decoded = QStringLiteral("caf\u00e9 \U0001F388 p%q x%2Fy.swf");
        // The kept %2F and the loose percent sign both survive a second decoding. The character
        // U+1F388 takes two UTF-16 units, which must not be split.
        QCOMPARE(collection::decodedPath(decoded), decoded);
    }

    // Where an earlier version of the program saved address: its path as written.
    void earlierPath_data() {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("earlier"); // "-": the same as the path, or none
        QTest::newRow("escaped space") << kMedia << kMedia + "/News/Current%20Issue.swf"
                                       << "News/Current%20Issue.swf";
        // The path is now p%q.swf, so the earlier name, with %25 in it, differs and is given.
        QTest::newRow("escaped percent") << kMedia << kMedia + "/p%25q.swf"
                                         << "p%25q.swf";
        QTest::newRow("archive capture") << kArchive << kArchive + "/News/Current%20Issue.swf"
                                         << "News/Current%20Issue.swf";
        QTest::newRow("nothing escaped") << kMedia << kMedia + "/rooms/town.swf"
                                         << "-";
        // The escape %2F is kept in the path as well, so the earlier and the present name are the
        // same and there is no second place to look.
        QTest::newRow("only kept escapes") << kMedia << kMedia + "/x%2Fy.swf"
                                           << "-";
        QTest::newRow("another host") << kMedia << "http://elsewhere.example/a%20b.swf"
                                      << "-";
        // Escaped dots are dots in any address.
        QTest::newRow("escaped dot part") << kMedia << kMedia + "/%2E%2E/a%20b.swf"
                                          << "-";
        // Decoded, the name would hold a line end and be refused. As written it is a harmless row
        // of letters, so the earlier place still exists though the file has no path today.
        QTest::newRow("escaped line end") << kMedia << kMedia + "/a%0Ab.swf"
                                          << "a%0Ab.swf";
    }
    void earlierPath() {
        QFETCH(QString, root);
        QFETCH(QString, address);
        QFETCH(QString, earlier);
        QCOMPARE(collection::earlierSavedPathOf(root, QUrl(address)).value_or("-"), earlier);
    }
};

QTEST_GUILESS_MAIN(SavedPathTest)
#include "tst_saved_path.moc"
