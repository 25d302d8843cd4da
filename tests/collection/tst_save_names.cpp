// Which paths a file of the server may take under a local folder: one rule for Save All, the
// saved copy and the server index.

#include "collection/save_names.h"

#include <QTest>

// One table drives three functions. Safe and reserved are separate answers, and a path is savable
// when it is safe and its last part is not reserved.
class SaveNamesTest : public QObject {
    Q_OBJECT

private slots:
    void paths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("safe");     // every part may name a file or folder
        QTest::addColumn<bool>("reserved"); // its name is one the program keeps for itself
        QTest::newRow("a movie") << "play/v2/town.swf" << true << false;
        QTest::newRow("one part") << "town.swf" << true << false;
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("absolute") << "/etc/x.swf" << false << false;
        QTest::newRow("an empty part") << "play//x.swf" << false << false;
        // The slash at the end leaves an empty last part, so there is no file name.
        QTest::newRow("a folder") << "play/" << false << false;
        QTest::newRow("dot") << "play/./x.swf" << false << false;
        QTest::newRow("dot-dot") << "play/../../x.swf" << false << false;
        QTest::newRow("a backslash") << "play\\x.swf" << false << false;
        QTest::newRow("a drive mark") << "c:/x.swf" << false << false;
        QTest::newRow("a tab") << "play/a\tb.swf" << false << false;
        QTest::newRow("a newline") << "play/a\nb.swf" << false << false;
        // The NUL is added as a QChar, because a plain C string would end at it and the row would
        // test play/a instead.
        QTest::newRow("a NUL") << QStringLiteral("play/a") + QChar(0) + "b.swf" << false << false;
        QTest::newRow("DEL") << QStringLiteral("play/a") + QChar(0x7f) + "b.swf" << false << false;
        QTest::newRow("dots in a name") << "play/..x.swf" << true << false;
        QTest::newRow("the checksum file") << "SHA256SUMS" << true << true;
        // The name is compared without regard to case: on a file system that ignores case both
        // spellings are one file.
        QTest::newRow("the checksum file in a folder, lower case")
            << "play/v2/sha256sums" << true << true;
        QTest::newRow("a name that starts alike") << "play/SHA256SUMS.swf" << true << false;
        QTest::newRow("a temporary file") << "play/.x.swf.abc.part" << true << true;
        // The random part may be 3 or 7 lower-case letters and digits, as this row and the one
        // before show; with 8 the name is an ordinary one.
        QTest::newRow("a temporary file, 7 letters of random")
            << "play/.x.swf.1z2y3x4.part" << true << true;
        QTest::newRow("8 letters: not ours") << "play/.x.swf.1z2y3x4w.part" << true << false;
        QTest::newRow("no dot first: not ours") << "play/x.swf.abc.part" << true << false;
        QTest::newRow("upper case random: not ours") << "play/.x.swf.ABC.part" << true << false;
        // Only the last part is asked about, here x.swf, so a folder may have the shape of a
        // temporary name.
        QTest::newRow("a folder named like one") << "play/.x.abc.part/x.swf" << true << false;
    }

    void paths() {
        QFETCH(QString, path);
        QFETCH(bool, safe);
        QFETCH(bool, reserved);
        QCOMPARE(collection::isSafeRelativePath(path), safe);
        // The section at -1 is the text after the last slash, or the whole path when it has none.
        QCOMPARE(collection::isReservedFileName(path.section(u'/', -1)), reserved);
        // Worked out from the two columns: play/v2/sha256sums is safe and reserved, so it is not
        // savable.
        QCOMPARE(collection::isSavablePath(path), safe && !reserved);
    }
};

QTEST_GUILESS_MAIN(SaveNamesTest)

#include "tst_save_names.moc"
