// The name a download is saved under, and the refusal of names that leave the folder.

#include "download/download.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

// Checks which part of an address becomes the file name and whether that name may be joined to a
// folder. Each table row is run once by nameAndTarget, which asks download::SaveName for the name
// and then download::SaveTarget for the full path. A refused name is still returned by SaveName,
// while SaveTarget answers with an empty optional. The root folder has its own test because there
// the folder already ends in a slash.
class TestSaveName : public QObject {
    Q_OBJECT

private slots:
    void nameAndTarget_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("hasTarget");

        const QString media = "http://media.skerrow.example/play/v2/content/";
        QTest::newRow("room") << media + "global/rooms/town.swf"
                              << "town.swf" << true;
        QTest::newRow("several folders") << media + "global/news/2024/05/paper.swf"
                                         << "paper.swf" << true;
        QTest::newRow("no slash at all") << "town.swf"
                                         << "town.swf" << true;
        QTest::newRow("query kept") << media + "town.swf?v=2&x=1"
                                    << "town.swf?v=2&x=1" << true;
        QTest::newRow("spaces kept") << media + "my town.swf"
                                     << "my town.swf" << true;
        // Percent escapes stay as they are: decoding %2F would turn this one name into a/../b.swf,
        // which has folder steps in it.
        QTest::newRow("escapes kept") << media + "a%2F..%2Fb.swf"
                                      << "a%2F..%2Fb.swf" << true;
        QTest::newRow("non-ASCII kept")
            << media + QString::fromUtf8("straße.swf") << QString::fromUtf8("straße.swf") << true;
        // Dots are refused only when the whole name is one dot or two, so a test for two dots
        // anywhere would wrongly turn away this row and the next.
        QTest::newRow("three dots") << media + "..."
                                    << "..." << true;
        QTest::newRow("dots inside") << media + "a..b"
                                     << "a..b" << true;
        QTest::newRow("leading dot") << media + ".hidden"
                                     << ".hidden" << true;

        QTest::newRow("empty address") << ""
                                       << "" << false;
        QTest::newRow("trailing slash") << media + "global/rooms/"
                                        << "" << false;
        QTest::newRow("one dot") << media + "."
                                 << "." << false;
        QTest::newRow("two dots") << media + ".."
                                  << ".." << false;
        QTest::newRow("bare two dots") << ".."
                                       << ".." << false;
        // A backslash and a colon are ordinary characters to the split at slashes but mark folders
        // or drives on Windows, so names with them are refused.
        QTest::newRow("backslash") << "a\\b"
                                   << "a\\b" << false;
        QTest::newRow("backslashes up") << media + "news\\..\\..\\evil.swf"
                                        << "news\\..\\..\\evil.swf" << false;
        QTest::newRow("drive mark") << "c:x"
                                    << "c:x" << false;
        QTest::newRow("scheme only") << "http:"
                                     << "http:" << false;
        // The NUL is added as a QChar because a string made from a char literal would end at it,
        // leaving just "a".
        QTest::newRow("NUL") << media + QString("a") + QChar(u'\0') + "b"
                             << QString("a") + QChar(u'\0') + "b" << false;
    }
    void nameAndTarget() {
        QFETCH(QString, address);
        QFETCH(QString, name);
        QFETCH(bool, hasTarget);
        const QString folder = "/opt/skerrow";

        QCOMPARE(download::SaveName(address), name);
        const std::optional<QString> target = download::SaveTarget(folder, address);
        QCOMPARE(target.has_value(), hasTarget);
        if (target) {
            QCOMPARE(*target, folder + "/" + name);
            QCOMPARE(QFileInfo(*target).absolutePath(), folder);
        }
    }

    void targetInTheRootFolder() {
        // A plain join of folder, slash and name would give //town.swf here.
        QCOMPARE(download::SaveTarget("/", "http://h/town.swf"),
                 std::optional<QString>("/town.swf"));
    }
};

QTEST_GUILESS_MAIN(TestSaveName)
#include "tst_savename.moc"
