// The skerrow-downloader program's command line, run as a process without any display: help,
// version and refused lines are answered before a window or the engine could start, and the
// index is listed and saved without either.

#include "demo/demo_server.h"

#include "index_expectations.h"
#include "test_files.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#include <signal.h>

namespace {

// Two minutes, the upper limit for a whole run in run() and for each wait on the program in
// aSignalCancelsTheSave(). A run that ends sooner is not held up by it.
constexpr int kLongWaitMs = 120000;

// The defaults describe a run that did not finish: callers compare status with NormalExit first,
// so a time-out fails there without a flag of its own.
struct Run {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
    QString err;
};

} // namespace

// Qt Test calls a _data function once to build the rows, then init(), the test and cleanup() for
// each row. A test fills in its row's placeholders, starts a server if it needs one, runs the real
// program through run(), and compares exit status, both output channels and the files left under
// top_.
class TestProgram : public QObject {
    Q_OBJECT
private slots:
    // Each row gets a new folder; assigning it destroys the previous QTemporaryDir, which removes
    // that folder from the disk. If a check here fails, Qt Test skips the row's test function.
    void init() {
        top_ = std::make_unique<QTemporaryDir>();
        QVERIFY(top_->isValid());
        QVERIFY(QDir(top_->path()).mkpath(QStringLiteral("home")));
        QVERIFY(QDir(top_->path()).mkpath(QStringLiteral("work")));
        // Besides being the one file expected afterwards, it serves as a path where no folder can
        // be: as the save folder itself in refusesBadLines(), and as its parent in
        // indexCommandsThatFail().
        QVERIFY(testfiles::writeFile(top_->filePath(QStringLiteral("a-file")), "x"));
    }

    // The server must not outlive its row. The temporary folder stays until the next init() or the
    // end of the test object.
    void cleanup() { server_.reset(); }

    void answersHelpAndVersion_data();
    void answersHelpAndVersion();
    void refusesBadLines_data();
    void refusesBadLines();

    void withoutADisplayItSaysSo();
    void listsTheIndex();
    void savesTheIndex();
    void listsTheSavedCopyOffline_data();
    void listsTheSavedCopyOffline();
    void indexCommandsThatFail_data();
    void indexCommandsThatFail();
    void aSignalCancelsTheSave_data();
    void aSignalCancelsTheSave();

private:
    Run run(const QStringList& arguments) const;
    void prepare(QProcess& program) const;
    void startArchive(demo::DemoServer::Options options = {});
    // Nothing but the file the test put there.
    QStringList everythingWritten() const { return testfiles::allFiles(top_->path()); }

    std::unique_ptr<QTemporaryDir> top_;
    // Null until startArchive() is called, so a test must call that before it reads mediaRoot() or
    // hands the server to expectedListing().
    std::unique_ptr<demo::DemoServer> server_;
};

// The environment starts out empty instead of as a copy of the test's own, so the result does not
// depend on the session the tests are run from.
void TestProgram::prepare(QProcess& program) const {
    QProcessEnvironment environment;
    // No DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM: a window could not open. No proxy either.
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    // The home folder lies under top_, so a settings or cache file written there would show up in
    // everythingWritten().
    environment.insert(QStringLiteral("HOME"), top_->filePath(QStringLiteral("home")));
    program.setProcessEnvironment(environment);
    // Relative paths on the command line resolve here: "--save-folder saves" would make
    // work/saves, which refusesBadLines() looks for.
    program.setWorkingDirectory(top_->filePath(QStringLiteral("work")));
}

void TestProgram::startArchive(demo::DemoServer::Options options) {
    // Set whatever the caller passed, so callers fill in only what differs, such as indexPageRows
    // or archiveFirstByteDelayMs.
    options.archive = true;
    server_ = std::make_unique<demo::DemoServer>(options);
    QVERIFY(server_->start());
}

// Blocks until the program ends. waitForFinished() does not run the test's event loop, so a demo
// server used with it has to answer without that loop.
Run TestProgram::run(const QStringList& arguments) const {
    QProcess program;
    prepare(program);
    program.start(QStringLiteral(SKERROW_PROGRAM), arguments);
    Run result;
    // Also false when the program could not be started. The defaults of Run are then returned, and
    // the QProcess destructor kills a program that is still running.
    if (!program.waitForFinished(kLongWaitMs)) {
        return result;
    }
    result.exitCode = program.exitCode();
    result.status = program.exitStatus();
    // QProcess keeps the two channels apart and buffers them while it waits, so both can be read
    // whole after the end.
    result.out = QString::fromLocal8Bit(program.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(program.readAllStandardError());
    return result;
}

void TestProgram::answersHelpAndVersion_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("start");
    // Only the start is compared, so the engine's own version after "Ruffle " may change freely,
    // while a new program version has to be entered here.
    QTest::newRow("--version") << QStringList{"--version"}
                               << "skerrow-downloader 7 (engine Ruffle ";
    QTest::newRow("--help") << QStringList{"--help"}
                            << "Usage: skerrow-downloader [options] [FILE.swf]\n";
    // Qt's own options before -h must not be refused as unknown, and naming a platform must not
    // make the program open a display.
    QTest::newRow("-h with Qt's options") << QStringList{"-platform", "xcb", "-h"}
                                          << "Usage: skerrow-downloader [options] [FILE.swf]\n";
}

void TestProgram::answersHelpAndVersion() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, start);
    const Run result = run(arguments);
    QCOMPARE(result.status, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.startsWith(start), qPrintable(result.out));
    QCOMPARE(result.err, QString());
    QCOMPARE(everythingWritten(), QStringList{QStringLiteral("a-file")});
}

void TestProgram::refusesBadLines_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    // A placeholder, because this function runs before the init() of its rows: the folder that
    // will hold the file does not exist yet.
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
    // The two roots have opposite rules: a media root must not end in "/", as the row above shows,
    // and a play root must.
    QTest::newRow("play root without a trailing /")
        << QStringList{"--play-root", "http://127.0.0.1:9"}
        << "skerrow-downloader: --play-root: \"http://127.0.0.1:9\" does not end in \"/\"";
    QTest::newRow("unknown option") << QStringList{"--save-everything"}
                                    << "skerrow-downloader: --save-everything: unknown option";
    QTest::newRow("save folder is a file")
        << QStringList{"--save-folder", file}
        << "skerrow-downloader: --save-folder: \"" + file + "\" is a file, not a folder";
    QTest::newRow("listing and saving the index")
        << QStringList{"--list-index", "--save-index"}
        << "skerrow-downloader: --list-index and --save-index cannot be combined";
    QTest::newRow("saving the index offline")
        << QStringList{"--save-index", "--offline"}
        << "skerrow-downloader: --save-index: nothing can be fetched offline";
    QTest::newRow("listing the index and a file")
        << QStringList{"--list-index", "town.swf"}
        << "skerrow-downloader: --list-index cannot be combined with a file (\"town.swf\")";
    // The valid folder comes first on the line, so a program that made folders while still reading
    // its arguments would leave "saves" behind in the work folder.
    QTest::newRow("a good save folder does not hide a bad root")
        << QStringList{"--save-folder", "saves", "--media-root", "ftp://x"}
        << "skerrow-downloader: --media-root: \"ftp://x\" is not an http or https address";
}

void TestProgram::refusesBadLines() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const QString file = top_->filePath(QStringLiteral("a-file"));
    arguments.replaceInStrings(QStringLiteral("%FILE%"), file);
    error.replace(QStringLiteral("%FILE%"), file);
    const Run result = run(arguments);
    QCOMPARE(result.status, QProcess::NormalExit);
    // 2 stands for a refused command line; a line that is accepted but fails when carried out
    // gives 1, as in indexCommandsThatFail().
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.out, QString());
    // The whole text is compared, so exactly one error may be reported, followed by the hint.
    QCOMPARE(result.err, error + "\nTry \"skerrow-downloader --help\".\n");
    QCOMPARE(everythingWritten(), QStringList{QStringLiteral("a-file")});
    // everythingWritten() lists files only, so an empty new folder would escape it and is looked
    // for separately.
    QVERIFY(QDir(top_->filePath(QStringLiteral("work"))).isEmpty()); // no "saves" made
}

// No display to open: one line that says so and exit status 1, not Qt's abort.
void TestProgram::withoutADisplayItSaysSo() {
    const Run result = run({});
    QCOMPARE(result.status, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.startsWith(QLatin1String(
                 "skerrow-downloader: no display could be opened (platform xcb, DISPLAY not set)")),
             qPrintable(result.err));
    // Exactly one line end: a further message from Qt on standard error would fail here.
    QCOMPARE(result.err.count(QLatin1Char('\n')), 1);
}

void TestProgram::listsTheIndex() {
    demo::DemoServer::Options options;
    options.indexPageRows = 25; // several pages
    startArchive(options);
    const Run listed = run({"--list-index", "--media-root", server_->mediaRoot()});
    QCOMPARE(listed.status, QProcess::NormalExit);
    // Compared before the exit code, so that a failed run shows its error message in the test's
    // output and not just a number.
    QCOMPARE(testindex::withoutProgress(listed.err), QString());
    QCOMPARE(listed.exitCode, 0);
    // The output ends in a line end, so splitting it leaves an empty last element: "a\nb\n" gives
    // "a", "b" and "". The empty string appended to the expected list matches that.
    QCOMPARE(listed.out.split(u'\n'), testindex::expectedListing(*server_) << QString());
    QCOMPARE(everythingWritten(), QStringList{QStringLiteral("a-file")});
}

void TestProgram::savesTheIndex() {
    startArchive();
    const QString saves = top_->filePath(QStringLiteral("saves")); // made by the command
    const Run saved =
        run({"--save-index", "--media-root", server_->mediaRoot(), "--save-folder", saves});
    const QStringList listing = testindex::expectedListing(*server_);
    QCOMPARE(saved.status, QProcess::NormalExit);
    QCOMPARE(saved.exitCode, 0);
    // The save folder is new, so nothing can count as unchanged, and every file of the listing
    // must be saved.
    QCOMPARE(saved.out,
             QStringLiteral("Saved %1 files, 0 unchanged, 0 not saved.\n").arg(listing.size()));
    const QString fileLines = testindex::withoutProgress(saved.err);
    // A line per file, and the archive's pace from the start.
    QVERIFY2(fileLines.contains(QLatin1String("\npacing to 480 requests a minute\n")) ||
                 fileLines.startsWith(QLatin1String("pacing to 480 requests a minute\n")),
             qPrintable(saved.err));
    // One line for each file plus the one about pacing; any further message would make the count
    // too high.
    QCOMPARE(fileLines.count(u'\n'), listing.size() + 1);
    QVERIFY2(fileLines.contains(QStringLiteral("1/%1 ").arg(listing.size())),
             qPrintable(saved.err));
    QStringList expected{QStringLiteral("SHA256SUMS")};
    for (const QString& line : listing) {
        // The first tab-separated field of a listing line is the file's path, which is also its
        // place below the save folder: a line starting "play/a.swf\t" is expected as play/a.swf.
        expected.append(line.section(u'\t', 0, 0));
    }
    // QCOMPARE also compares the order, so the expected names are sorted to match the order
    // allFiles() returns.
    expected.sort();
    QCOMPARE(testfiles::allFiles(saves), expected);
    QVERIFY(testfiles::checksumsHold(saves));
}

void TestProgram::listsTheSavedCopyOffline_data() {
    QTest::addColumn<QStringList>("arguments"); // %COPY%: the copy's folder
    QTest::newRow("--offline, the copy in the save folder")
        << QStringList{"--list-index", "--offline", "--save-folder", "%COPY%"};
    // Without --offline: a folder as the media root is enough to list from the copy.
    QTest::newRow("--media-root DIR") << QStringList{"--list-index", "--media-root", "%COPY%"};
}

// The copy as its SHA256SUMS records it, with no request to any server.
void TestProgram::listsTheSavedCopyOffline() {
    QFETCH(QStringList, arguments);
    const QString copy = top_->filePath(QStringLiteral("copy"));
    const QByteArray hash(64, '0');
    // Only the record is written, not the two files it names, so the listing must come from
    // SHA256SUMS alone. The entries are in the order b, a, while the expected output has a first.
    QVERIFY(testfiles::writeFile(copy + "/SHA256SUMS",
                                 hash + "  play/b.swf\n" + hash + "  play/a.swf\n"));
    arguments.replaceInStrings(QStringLiteral("%COPY%"), copy);
    const Run listed = run(arguments);
    QCOMPARE(listed.status, QProcess::NormalExit);
    QCOMPARE(listed.err, QString());
    QCOMPARE(listed.exitCode, 0);
    QCOMPARE(listed.out,
             QStringLiteral("play/a.swf\t-\t%1/play/a.swf\t-\nplay/b.swf\t-\t%1/play/b.swf\t-\n")
                 .arg(copy));
}

void TestProgram::indexCommandsThatFail_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error"); // what standard error holds
    // The save folder is made before the index is asked, for an archive root only.
    QTest::addColumn<bool>("folderMade");
    // The placeholders are filled in by the test, since the folder and the servers' ports are
    // known only once a row runs.
    const QString saves = QStringLiteral("--save-folder=%TOP%/saves");
    const QString closedIndex = QStringLiteral("--index-url=%CLOSED%/cdx/search/cdx");
    for (const char* command : {"--list-index", "--save-index"}) {
        const QString name = QLatin1String(command);
        // Only --save-index makes the folder here: it does so before it asks the index, while
        // --list-index has no use for one.
        QTest::addRow("%s, index unreachable", command)
            << QStringList{name, "--media-root", "%ARCHIVE%", closedIndex, saves}
            << "could not connect to the server" << (name == QLatin1String("--save-index"));
        QTest::addRow("%s, no archive root", command)
            << QStringList{name, "--media-root", "http://127.0.0.1:9", saves}
            << "no index: http://127.0.0.1:9 is not a web archive root\n"
            << false;
    }
    // a-file is a file, so no folder can be made beneath it. The expected text stops after the
    // colon, leaving the system's reason open.
    QTest::newRow("--save-index, a folder that cannot be made")
        << QStringList{"--save-index", "--media-root", "%ARCHIVE%", "--save-folder",
                       "%TOP%/a-file/saves"}
        << "skerrow-downloader: The folder %TOP%/a-file/saves could not be created: " << false;
}

// Exit status 1 with the cause, and nothing written.
void TestProgram::indexCommandsThatFail() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QFETCH(bool, folderMade);
    startArchive();
    demo::DemoServer closed; // its port, with nothing listening there any more
    QVERIFY(closed.start());
    // The address is read while the server still runs; stopping it then frees the port, so a
    // connection to it is refused.
    const QString closedRoot = closed.root();
    closed.stop();
    const auto fill = [&](QString& text) {
        text.replace(QStringLiteral("%TOP%"), top_->path())
            .replace(QStringLiteral("%ARCHIVE%"), server_->mediaRoot())
            .replace(QStringLiteral("%CLOSED%"), closedRoot);
    };
    for (QString& argument : arguments) {
        fill(argument);
    }
    // The expected error may hold placeholders too, such as %TOP% in the row for the folder that
    // cannot be made.
    fill(error);
    const Run failed = run(arguments);
    QCOMPARE(failed.status, QProcess::NormalExit);
    QCOMPARE(failed.exitCode, 1);
    QCOMPARE(failed.out, QString());
    QVERIFY2(failed.err.contains(error), qPrintable(failed.err));
    QCOMPARE(everythingWritten(), QStringList{QStringLiteral("a-file")});
    QCOMPARE(QFileInfo::exists(top_->filePath(QStringLiteral("saves"))), folderMade);
    // The running archive's index must stay unasked: with an unreachable --index-url the program
    // may not fall back to the index of its media root.
    QCOMPARE(server_->requestCount(QLatin1String(demo::kIndexPath)), 0);
}

void TestProgram::aSignalCancelsTheSave_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl+C") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
}

// Cancelled as Cancel does: whole files only, and the status a shell gives an interrupted
// command.
void TestProgram::aSignalCancelsTheSave() {
    QFETCH(int, signal);
    demo::DemoServer::Options options;
    // Without the delay the save could be over before the signal arrives, and there would be
    // nothing left to cancel.
    options.archiveFirstByteDelayMs = 200; // each file takes a while
    startArchive(options);
    const QString saves = top_->filePath(QStringLiteral("saves"));
    QProcess program;
    prepare(program);
    QString err;
    // run() is no use here, as the signal has to be sent midway. Standard error is therefore
    // collected as it arrives, while QTRY_VERIFY_WITH_TIMEOUT below runs the event loop.
    connect(&program, &QProcess::readyReadStandardError,
            [&] { err += QString::fromLocal8Bit(program.readAllStandardError()); });
    program.start(QStringLiteral(SKERROW_PROGRAM),
                  {"--save-index", "--media-root", server_->mediaRoot(), "--save-folder", saves});
    // The index is in and the first files are saved; the others are on their way.
    QTRY_VERIFY_WITH_TIMEOUT(err.contains(QLatin1String(" saved\n")), kLongWaitMs);
    QCOMPARE(::kill(program.processId(), signal), 0);
    QVERIFY(program.waitForFinished(kLongWaitMs));
    // A program killed by the signal itself would be reported as CrashExit; NormalExit shows that
    // it handled the signal and ended on its own.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    // SIGINT is 2 and SIGTERM is 15, so the rows expect 130 and 143.
    QCOMPARE(program.exitCode(), 128 + signal);
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    QVERIFY2(out.startsWith(QLatin1String("Cancelled: saved ")), qPrintable(out));
    QVERIFY2(out.contains(QLatin1String(": The SWF file was not saved: the saving was "
                                        "cancelled.\n")),
             qPrintable(out));
    const QStringList files = testfiles::allFiles(saves);
    QVERIFY(files.size() < testindex::expectedListing(*server_).size());
    for (const QString& file : files) { // no temporary file left beside them
        QVERIFY2(file == QLatin1String("SHA256SUMS") || file.endsWith(QLatin1String(".swf")),
                 qPrintable(file));
    }
    // The checksum file is optional after a cancelled save, but if it is there, it must agree with
    // the files that were saved.
    if (files.contains(QStringLiteral("SHA256SUMS"))) {
        QVERIFY(testfiles::checksumsHold(saves));
    }
}

// A QCoreApplication is enough for the processes and the event loop, so the test needs no display
// either.
QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
