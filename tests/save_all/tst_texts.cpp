// Save All's question and summary read right for one file and for many, and name a checksum
// file that could not be written.

#include "save_all/save_all.h"

#include <QTest>

class TestSaveAllTexts : public QObject {
    Q_OBJECT
private slots:
    void question_data() {
        QTest::addColumn<bool>("programFolder");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        // One file needs its own wording in both sentences: no "All", "1 file" instead of "files",
        // and "it" instead of "them".
        QTest::newRow("one") << true << 1
                             << "1 file will be saved to the location of this program, in folders "
                                "like the server's!\r\nAre you sure you want to save it?";
        QTest::newRow("one, another folder")
            << false << 1
            << "1 file will be saved to /data/saves, in folders like the server's!\r\nAre you "
               "sure you want to save it?";
        QTest::newRow("many") << true << 103
                              << "All 103 files will be saved to the location of this program, in "
                                 "folders like the server's!\r\nAre you sure you want to save "
                                 "them?";
    }
    void question() {
        QFETCH(bool, programFolder);
        QFETCH(int, count);
        QFETCH(QString, text);
        // Each row passes the same /data/saves, so the rows with programFolder true also show that
        // the path is then left out of the text.
        QCOMPARE(ui::saveAllQuestion({QStringLiteral("/data/saves"), programFolder}, count), text);
    }

    void summary_data() {
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<int>("saved");
        QTest::addColumn<QString>("checksumError");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << false << 1 << ""
                             << "Saved 1 file, 0 unchanged, 2 not saved.";
        // Zero takes the plural, as in "0 files"; only exactly one file is singular.
        QTest::newRow("none") << false << 0 << ""
                              << "Saved 0 files, 0 unchanged, 2 not saved.";
        QTest::newRow("many") << false << 3 << ""
                              << "Saved 3 files, 0 unchanged, 2 not saved.";
        // The prefix changes the start of the sentence, so "saved" is in lower case here.
        QTest::newRow("cancelled") << true << 1 << ""
                                   << "Cancelled: saved 1 file, 0 unchanged, 2 not saved.";
        // An empty error, as in the rows above, adds nothing. Any other text goes behind the
        // counts, and the full stop moves to the end, after the error.
        QTest::newRow("checksums not written")
            << false << 3 << "Permission denied"
            << "Saved 3 files, 0 unchanged, 2 not saved; SHA256SUMS could not be written: "
               "Permission denied.";
    }
    void summary() {
        QFETCH(bool, cancelled);
        QFETCH(int, saved);
        QFETCH(QString, checksumError);
        QFETCH(QString, text);
        // The counts of unchanged and unsaved files are fixed at 0 and 2. They differ, so swapping
        // them would show in each row's text.
        QCOMPARE(ui::saveAllSummary(cancelled, saved, 0, 2, checksumError), text);
    }
};

QTEST_GUILESS_MAIN(TestSaveAllTexts)
#include "tst_texts.moc"
