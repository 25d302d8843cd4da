// What a failed Save tells the user, for each kind of failure the download reports.

#include "ui/commands.h"

#include <QTest>

// Lets the result struct travel through the test table as a column type. The macro has to stand
// outside any namespace and ahead of the first use of the type as a column.
Q_DECLARE_METATYPE(download::CopyResult)

class TestSaveFailure : public QObject {
    Q_OBJECT
private slots:
    // The struct is filled by position: success, code, general error text, detailed cause, and a
    // flag for having no connection. A changed field order in the struct would have to be followed
    // in each row here.
    void messageNamesTheCause_data() {
        QTest::addColumn<download::CopyResult>("result");
        QTest::addColumn<QString>("message");
        const QString openFailed = "An error occurred calling InternetOpenUrl function";
        // The flag outranks the texts: with it set, the message is a fixed sentence, and neither
        // the general text nor the cause appears in it.
        QTest::newRow("no connection")
            << download::CopyResult{false, download::kOpenFailed, openFailed,
                                    "could not connect to the server (Couldn't connect).", true}
            << "you are not connected to the internet!";
        // Code and general text equal those of the row above; only the cause and the flag differ.
        // The message therefore cannot be chosen by the code alone.
        QTest::newRow("reset")
            << download::CopyResult{false, download::kOpenFailed, openFailed,
                                    "the server broke off the connection before it answered "
                                    "(Recv failure: Connection reset by peer).",
                                    false}
            << "The SWF file was not saved: the server broke off the connection before it "
               "answered (Recv failure: Connection reset by peer).";
        QTest::newRow("timeout")
            << download::CopyResult{false, download::kOpenFailed, openFailed,
                                    "the server did not answer in time (the server sent nothing "
                                    "for 30 seconds).",
                                    false}
            << "The SWF file was not saved: the server did not answer in time (the server sent "
               "nothing for 30 seconds).";
        QTest::newRow("error answer")
            << download::CopyResult{false, 404,
                                    "The server answered 404 Not Found instead of the file.",
                                    "The server answered 404 Not Found instead of the file.", false}
            << "The SWF file was not saved: The server answered 404 Not Found instead of the "
               "file.";
        // With an empty cause, the general error text takes its place after the prefix, so the
        // user still gets a reason.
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
};

QTEST_GUILESS_MAIN(TestSaveFailure)
#include "tst_save_failure.moc"
