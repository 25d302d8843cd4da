// Which movies the players were seen to load Save All Files keeps, at which address, and that
// each path under the folder is saved once.

#include "save_all/save_all.h"

#include <QTest>

namespace {

const QString kRoot = QStringLiteral("http://media.example");
// An archive root is the archive's prefix followed by the original root, so the original server's
// address can be read from its end.
const QString kArchiveRoot =
    QStringLiteral("http://archive.example/web/2017id_/http://media.example");

} // namespace

class TestSeenFiles : public QObject {
    Q_OBJECT
private slots:
    void seenFileAddress_data() {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("seen");
        QTest::addColumn<QString>("address"); // empty: not saved
        QTest::newRow("under the root") << kRoot << "http://media.example/play/parts/a.swf"
                                        << "http://media.example/play/parts/a.swf";
        // The query and fragment don't name another file on disk, so the address to save ends with
        // the path.
        QTest::newRow("query and fragment left off")
            << kRoot << "http://media.example/play/a.swf?v=2#top"
            << "http://media.example/play/a.swf";
        QTest::newRow("another host") << kRoot << "http://other.example/play/a.swf"
                                      << "";
        // The root is a plain text prefix of this address, so comparing beginnings alone would
        // wrongly accept it.
        QTest::newRow("a host that only starts like it")
            << kRoot << "http://media.example.other/play/a.swf"
            << "";
        QTest::newRow("another port") << kRoot << "http://media.example:8080/play/a.swf"
                                      << "";
        // The same trap within a path: /play is a prefix of /player, but the match has to end at a
        // slash.
        QTest::newRow("a root below its host") << "http://media.example/play"
                                               << "http://media.example/player/a.swf"
                                               << "";
        // One folder down and two up leads above the root, although the text begins with it.
        QTest::newRow("climbing out") << kRoot << "http://media.example/play/../../a.swf"
                                      << "";
        // Nothing is left after the root to name a file.
        QTest::newRow("the root itself") << kRoot << "http://media.example/"
                                         << "";
        // Players report the original server's address. The part after the original root,
        // /play/parts/a.swf, is put behind the whole archive root, which keeps the 2017id_ moment.
        QTest::newRow("archive: the original root's file, at the root's moment")
            << kArchiveRoot << "http://media.example/play/parts/a.swf"
            << "http://archive.example/web/2017id_/http://media.example/play/parts/a.swf";
        QTest::newRow("archive: another original server")
            << kArchiveRoot << "http://play.example/play/a.swf"
            << "";
        // Only the original server's addresses count under an archive root, even though this host
        // is the one the files are fetched from.
        QTest::newRow("archive: the archive's own address")
            << kArchiveRoot << "http://archive.example/play/a.swf"
            << "";
    }
    void seenFileAddress() {
        QFETCH(QString, root);
        QFETCH(QString, seen);
        QFETCH(QString, address);
        // An address that is not saved comes back as no value, which value_or turns into the empty
        // string of the table.
        QCOMPARE(ui::seenFileAddress(root, QUrl(seen)).value_or(QString()), address);
    }

    void withSeenFiles_data() {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QStringList>("seen");
        QTest::addColumn<QStringList>("files");
        const QString town = kRoot + QStringLiteral("/play/rooms/town.swf");
        const QString part = kRoot + QStringLiteral("/play/rooms/parts/stage.swf");
        const QString hostile = kRoot + QStringLiteral("/play/../x.swf"); // fails in the batch
        // The given addresses are passed on as they are, even one that climbs with "..". Only the
        // seen ones are checked against the root.
        QTest::newRow("nothing seen")
            << QStringList{town, hostile} << QStringList{} << QStringList{town, hostile};
        QTest::newRow("seen files after the others, in the order seen")
            << QStringList{town} << QStringList{part, kRoot + "/play/b.swf"}
            << QStringList{town, part, kRoot + "/play/b.swf"};
        QTest::newRow("a file already there is not added")
            << QStringList{town, part} << QStringList{town, part} << QStringList{town, part};
        // Three seen addresses add one file: town?v=1 is town, already listed, and both queries of
        // part reduce to the same path.
        QTest::newRow("one path once, whatever its queries")
            << QStringList{town} << QStringList{town + "?v=1", part + "?v=1", part + "?v=2"}
            << QStringList{town, part};
        QTest::newRow("outside the root left out")
            << QStringList{town} << QStringList{"http://other.example/play/rooms/parts/stage.swf"}
            << QStringList{town};
    }
    void withSeenFiles() {
        QFETCH(QStringList, addresses);
        QFETCH(QStringList, seen);
        QFETCH(QStringList, files);
        // Seen addresses are handed over as QUrl, the given ones as strings. Each row uses the
        // plain root; archive roots are covered by seenFileAddress.
        QList<QUrl> seenUrls;
        for (const QString& address : seen) {
            seenUrls.append(QUrl(address));
        }
        QCOMPARE(ui::withSeenFiles(kRoot, addresses, seenUrls), files);
    }
};

QTEST_GUILESS_MAIN(TestSeenFiles)
#include "tst_seen_files.moc"
