// The skerrow-downloader program's command line, run as a process without any display: help,
// version and refused lines are answered before a window or the engine could start.

#include "test_files.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The defaults describe a run that never finished. Both -1 and CrashExit differ from what the
// tests expect, so such a run fails them without a separate flag.
struct Run {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
    QString err;
};

} // namespace

class TestProgram : public QObject {
    Q_OBJECT
private slots:
    // Runs for each data row, so the list of files written always starts from a-file alone. The
    // two folders become the program's home and working folder in run().
    void init() {
        top_ = std::make_unique<QTemporaryDir>();
        QVERIFY(top_->isValid());
        QVERIFY(QDir(top_->path()).mkpath(QStringLiteral("home")));
        QVERIFY(QDir(top_->path()).mkpath(QStringLiteral("work")));
        QVERIFY(testfiles::writeFile(top_->filePath(QStringLiteral("a-file")), "x"));
    }

    void answersHelpAndVersion_data();
    void answersHelpAndVersion();
    void refusesBadLines_data();
    void refusesBadLines();

private:
    Run run(const QStringList& arguments) const;
    // Nothing but the file the test put there.
    QStringList everythingWritten() const { return testfiles::allFiles(top_->path()); }

    // A pointer, so that init() can replace the folder; the assignment removes the previous one
    // with its contents.
    std::unique_ptr<QTemporaryDir> top_;
};

// Starts the program, waits for its end and gathers what it printed. On a failed start or after 30
// seconds the default Run is returned, and the QProcess destructor kills a program that is still
// running.
Run TestProgram::run(const QStringList& arguments) const {
    QProcess program;
    // Starts empty and is not copied from the test's own environment, so the program gets just the
    // two variables inserted here.
    QProcessEnvironment environment;
    // No DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM: a window could not open.
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    // Home lies inside top_, so that a settings or cache file written there shows up in
    // everythingWritten().
    environment.insert(QStringLiteral("HOME"), top_->filePath(QStringLiteral("home")));
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(top_->filePath(QStringLiteral("work")));
    // The macro has to expand to a string literal, which is all that QStringLiteral accepts.
    program.start(QStringLiteral(SKERROW_PROGRAM), arguments);
    Run result;
    if (!program.waitForFinished(30000))
        return result;
    result.exitCode = program.exitCode();
    result.status = program.exitStatus();
    result.out = QString::fromLocal8Bit(program.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(program.readAllStandardError());
    return result;
}

void TestProgram::answersHelpAndVersion_data() {
    QTest::addColumn<QStringList>("arguments");
    // Only the beginning is compared, since the help goes on after its first line. The newline in
    // the version text still matters: without it, version 70 would match 7.
    QTest::addColumn<QString>("start");
    QTest::newRow("--version") << QStringList{"--version"} << "skerrow-downloader 7\n";
    QTest::newRow("--help") << QStringList{"--help"}
                            << "Usage: skerrow-downloader [options] [FILE.swf]\n";
    // The xcb platform needs a display and none is passed on, so this row works only if help is
    // answered before Qt's window system starts.
    QTest::newRow("-h with Qt's options") << QStringList{"-platform", "xcb", "-h"}
                                          << "Usage: skerrow-downloader [options] [FILE.swf]\n";
}

void TestProgram::answersHelpAndVersion() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, start);
    const Run result = run(arguments);
    // Checked before the exit code, which means something only after a normal exit.
    QCOMPARE(result.status, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.startsWith(start), qPrintable(result.out));
    QCOMPARE(result.err, QString());
    QCOMPARE(everythingWritten(), QStringList{QStringLiteral("a-file")});
}

void TestProgram::refusesBadLines_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    // A placeholder, because Qt Test calls this function before init() has made the row's folder.
    // The test puts the real path in.
    const QString file = QStringLiteral("%FILE%");
    QTest::newRow("media root not http")
        << QStringList{"--media-root", "ftp://x"}
        << "skerrow-downloader: --media-root: \"ftp://x\" is not an http or https address";
    QTest::newRow("play root not absolute")
        << QStringList{"--play-root", "play/"}
        << "skerrow-downloader: --play-root: \"play/\" is not an http or https address";
    QTest::newRow("media root with a trailing /")
        << QStringList{"--media-root", "http://127.0.0.1:9/"}
        << "skerrow-downloader: --media-root: \"http://127.0.0.1:9/\" ends in \"/\"";
    QTest::newRow("play root without a trailing /")
        << QStringList{"--play-root", "http://127.0.0.1:9"}
        << "skerrow-downloader: --play-root: \"http://127.0.0.1:9\" does not end in \"/\"";
    QTest::newRow("unknown option") << QStringList{"--save-everything"}
                                    << "skerrow-downloader: --save-everything: unknown option";
    QTest::newRow("save folder is a file")
        << QStringList{"--save-folder", file}
        << "skerrow-downloader: --save-folder: \"" + file + "\" is a file, not a folder";
    // The relative folder would be made in the working folder, which the test checks to be empty.
    QTest::newRow("a good save folder does not hide a bad root")
        << QStringList{"--save-folder", "saves", "--media-root", "ftp://x"}
        << "skerrow-downloader: --media-root: \"ftp://x\" is not an http or https address";
}

void TestProgram::refusesBadLines() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const QString file = top_->filePath(QStringLiteral("a-file"));
    // The path goes into the arguments and the expected error alike, as the program quotes it
    // back.
    arguments.replaceInStrings(QStringLiteral("%FILE%"), file);
    error.replace(QStringLiteral("%FILE%"), file);
    const Run result = run(arguments);
    QCOMPARE(result.status, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.out, QString());
    // The whole of the error output is compared, so a second complaint or a warning from Qt would
    // fail the row.
    QCOMPARE(result.err, error + "\nTry \"skerrow-downloader --help\".\n");
    QCOMPARE(everythingWritten(), QStringList{QStringLiteral("a-file")});
    // Needed beside the list of files, which leaves folders out: home and work do not appear in it
    // either.
    QVERIFY(QDir(top_->filePath(QStringLiteral("work"))).isEmpty()); // no "saves" made
}

// Gives the test a QCoreApplication, so the test itself runs without a display as well.
QTEST_GUILESS_MAIN(TestProgram)
#include "test_program.moc"
