// What a failed Save tells the user, for each kind of failure the download reports.

#include "ui_base/save_reports.h"

#include <QTest>

// Checks the wording a user gets when a movie cannot be saved, using hand-built inputs and no
// window. Each test slot has a _data partner that fills a table; Qt Test runs the slot once per
// row, and QFETCH reads the columns by name, so names and types must agree in both. One pair turns
// download results into text, the other starts from addresses. The metatype declaration lets a
// CopyResult travel in a table column.
Q_DECLARE_METATYPE(download::CopyResult)

class TestSaveFailure : public QObject {
    Q_OBJECT
private slots:
    void messageNamesTheCause_data() {
        QTest::addColumn<download::CopyResult>("result");
        QTest::addColumn<QString>("message");
        const QString openFailed = "An error occurred calling InternetOpenUrl function";
        // The true flag at the end picks this fixed sentence, which repeats neither of the two
        // texts. The next row has the same code with false, so the code alone must not decide.
        QTest::newRow("no connection")
            << download::CopyResult{false, download::kOpenFailed, openFailed,
                                    "could not connect to the server (connection refused).", true}
            << "you are not connected to the internet!";
        QTest::newRow("reset")
            << download::CopyResult{false, download::kOpenFailed, openFailed,
                                    "the server broke off the connection before it answered.",
                                    false}
            << "The SWF file was not saved: the server broke off the connection before it "
               "answered.";
        QTest::newRow("timeout")
            << download::CopyResult{false, download::kOpenFailed, openFailed,
                                    "the server did not answer in time (the server sent nothing "
                                    "for 60 seconds).",
                                    false}
            << "The SWF file was not saved: the server did not answer in time (the server sent "
               "nothing for 60 seconds).";
        // Both texts are the same here and the message holds them once, so they must not be
        // joined.
        QTest::newRow("error answer")
            << download::CopyResult{false, 404,
                                    "The server answered 404 Not Found instead of the file.",
                                    "The server answered 404 Not Found instead of the file.", false}
            << "The SWF file was not saved: The server answered 404 Not Found instead of the "
               "file.";
        // With a null cause, the general text takes its place after the prefix.
        QTest::newRow("no cause given")
            << download::CopyResult{false, download::kWriteFailed, "The file x could not be saved.",
                                    QString(), false}
            << "The SWF file was not saved: The file x could not be saved.";
    }
    void messageNamesTheCause() {
        QFETCH(download::CopyResult, result);
        QFETCH(QString, message);
        QCOMPARE(ui::saveFailureText(result), message);
    }

    // An address that names no file to save: why, naming the folder in use unless it is the
    // program's own.
    void noFileNameNamesWhyAndTheFolder_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("programFolder");
        QTest::addColumn<QString>("message");
        const QString rooms = "http://media.skerrow.example/play/v2/content/global/rooms/";
        QTest::newRow("checksum file") << rooms + "SHA256SUMS" << true
                                       << "SHA256SUMS is a name this program keeps for its own "
                                          "files.";
        // The reserved name matches whatever its case, but the message keeps the address's own
        // spelling.
        QTest::newRow("checksum file, other case, in another folder")
            << rooms + "sha256sums" << false
            << "sha256sums is a name this program keeps for its own files.";
        QTest::newRow("a temporary file's name")
            << rooms + ".town.swf.k3j9.part" << true
            << ".town.swf.k3j9.part is a name this program keeps for its own files.";
        // A name of dots is not quoted back; here the flag decides whether the folder is called
        // the program's or given by its path.
        QTest::newRow("dots, the program's folder")
            << rooms + ".." << true
            << "its address names no file that can be saved in this program's folder.";
        QTest::newRow("dots, another folder")
            << rooms + ".." << false
            << "its address names no file that can be saved in /home/u/Saves.";
    }
    void noFileNameNamesWhyAndTheFolder() {
        QFETCH(QString, address);
        QFETCH(bool, programFolder);
        QFETCH(QString, message);
        // The text is meant for addresses SaveTarget refuses, so the row must first prove to be
        // one.
        QVERIFY(!download::SaveTarget("/home/u/Saves", address));
        QCOMPARE(ui::noFileNameText(address, {"/home/u/Saves", programFolder}), message);
    }
};

QTEST_GUILESS_MAIN(TestSaveFailure)
#include "tst_save_failure.moc"
