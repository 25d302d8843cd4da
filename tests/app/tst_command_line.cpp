// The command line and the save-folder rule, read without any window.

#include "app/command_line.h"
#include "app/run_settings.h"
#include "net/host_gate.h"
#include "ui_base/config.h"
#include "ui_base/save_folder.h"

#include "test_files.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using Action = ui::CommandLine::Action;
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// An address whose path holds a second address. It has no "/" at the end, because a media root
// ending in one is refused; the play root derived from it is this text plus "/".
const QString kArchiveMedia =
    QStringLiteral("http://127.0.0.1:9/web/2017id_/http://media.skerrow.example");

QStringList line(const QStringList& options) {
    return QStringList{QStringLiteral("/opt/x/bin/skerrow-downloader")} + options;
}

} // namespace

// Table-driven checks of the way from the argument list through parseCommandLine() to
// runSettings(), and of the functions that choose, prepare and name the save folder. The tests
// share folder_; those that create something in it use names of their own, so leftovers do not
// change another test's result.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs this before the first test and skips the tests if it fails. The file has to
    // exist before the tables are built, since file() serves there both as a movie file that is
    // accepted and as a path that cannot be a folder.
    void initTestCase() {
        QVERIFY(folder_.isValid());
        QVERIFY(testfiles::writeFile(file(), "not a folder"));
    }

    void readsGoodLines_data();
    void readsGoodLines();
    void refusesBadLines_data();
    void refusesBadLines();
    void readsOfflineAndLocalLines_data();
    void readsOfflineAndLocalLines();
    void helpNamesEveryOption();
    void theWindowTakesTheLinesRootsAndFolder();

    void choosesTheSaveFolder_data();
    void choosesTheSaveFolder();
    void tellsAnInstalledProgram_data();
    void tellsAnInstalledProgram();
    void preparesTheSaveFolder();
    void refusesAFolderThatCannotBeMade_data();
    void refusesAFolderThatCannotBeMade();
    void questionsNameTheFolderUnlessItIsTheProgramsOwn();
    void aWebArchiveStartsPaced_data();
    void aWebArchiveStartsPaced();

private:
    // The name has no .swf ending, and the rows with a movie file accept it all the same.
    QString file() const { return folder_.filePath(QStringLiteral("a-file")); }
    QTemporaryDir folder_;
};

void TestCommandLine::readsGoodLines_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<Action>("action");
    QTest::addColumn<std::optional<QString>>("mediaRoot");
    QTest::addColumn<std::optional<QString>>("playRoot");
    QTest::addColumn<std::optional<QString>>("saveFolder");
    const std::optional<QString> none;
    const QString local = QStringLiteral("http://127.0.0.1:8127");
    QTest::newRow("nothing") << QStringList{} << Action::Run << none << none << none;
    // The play root is derived when it is not given: the local root on port 8127 comes back with
    // the slash that a play root needs and a media root must not have.
    QTest::newRow("media root alone: the play root follows it")
        << QStringList{"--media-root", local} << Action::Run << std::optional(local)
        << std::optional(local + "/") << none;
    // The slash goes after the embedded address, at the very end of the text, so the derived play
    // root lies in the same archive as the media root.
    QTest::newRow("archive media root: the play root keeps the prefix")
        << QStringList{"--media-root", kArchiveMedia} << Action::Run << std::optional(kArchiveMedia)
        << std::optional(kArchiveMedia + "/") << none;
    QTest::newRow("both roots, https, one with =")
        << QStringList{"--media-root=https://media.example", "--play-root",
                       "https://play.example/game/"}
        << Action::Run << std::optional<QString>("https://media.example")
        << std::optional<QString>("https://play.example/game/") << none;
    QTest::newRow("play root alone")
        << QStringList{"--play-root", "http://play.example/"} << Action::Run << none
        << std::optional<QString>("http://play.example/") << none;
    // The path is resolved against the current folder, ".." is folded and the last slash dropped:
    // from /w, "some/../saves/" gives /w/saves. The test creates neither folder, so parsing must
    // not depend on them.
    QTest::newRow("save folder made absolute and clean")
        << QStringList{"--save-folder", "some/../saves/"} << Action::Run << none << none
        << std::optional(QDir::current().absoluteFilePath(QStringLiteral("saves")));
    QTest::newRow("help") << QStringList{"--help"} << Action::ShowHelp << none << none << none;
    QTest::newRow("-h") << QStringList{"-h"} << Action::ShowHelp << none << none << none;
    QTest::newRow("version") << QStringList{"--version"} << Action::ShowVersion << none << none
                             << none;
    QTest::newRow("list the index") << QStringList{"--list-index", "--media-root", kArchiveMedia,
                                                   "--index-url", "http://127.0.0.1:9/index"}
                                    << Action::ListIndex << std::optional(kArchiveMedia)
                                    << std::optional(kArchiveMedia + "/") << none;
    QTest::newRow("save the index")
        << QStringList{"--save-index", "--save-folder", "saves"} << Action::SaveIndex << none
        << none << std::optional(QDir::current().absoluteFilePath(QStringLiteral("saves")));
    QTest::newRow("help before the index")
        << QStringList{"--save-index", "--help"} << Action::ShowHelp << none << none << none;
    // --bogus passes because it follows --webEngineArgs; alone it is refused as unknown, as
    // refusesBadLines_data() shows. --media-root between Qt's options is still read, together with
    // its value.
    QTest::newRow("Qt's own options are Qt's")
        << QStringList{"-platform",    "offscreen", "--style=fusion",  "-reverse",
                       "--media-root", local,       "--webEngineArgs", "--bogus"}
        << Action::Run << std::optional(local) << std::optional(local + "/") << none;
}

void TestCommandLine::readsGoodLines() {
    QFETCH(QStringList, options);
    QFETCH(Action, action);
    QFETCH(std::optional<QString>, mediaRoot);
    QFETCH(std::optional<QString>, playRoot);
    QFETCH(std::optional<QString>, saveFolder);
    const ui::CommandLine parsed = ui::parseCommandLine(line(options));
    // The errors are compared first: QCOMPARE leaves the function on a mismatch, so a failing row
    // shows the parser's messages instead of just a wrong action.
    QCOMPARE(parsed.errors, QStringList());
    QCOMPARE(parsed.action, action);
    QCOMPARE(parsed.mediaRoot, mediaRoot);
    QCOMPARE(parsed.playRoot, playRoot);
    QCOMPARE(parsed.saveFolder, saveFolder);
}

// Each row expects one whole message, program name included, so a reworded message has to be
// changed here too.
void TestCommandLine::refusesBadLines_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("error");
    const QString p = QStringLiteral("skerrow-downloader: ");
    QTest::newRow("not http") << QStringList{"--media-root", "ftp://x"}
                              << p + "--media-root: \"ftp://x\" is not an http or https address";
    QTest::newRow("relative") << QStringList{"--play-root", "media.example/"}
                              << p + "--play-root: \"media.example/\" is not an http or https "
                                     "address";
    QTest::newRow("no host") << QStringList{"--media-root", "http://"}
                             << p + "--media-root: \"http://\" is not an http or https address";
    // The two roots have opposite rules for the last character: a media root must not end in "/",
    // a play root must. Deriving the one from the other therefore adds a slash.
    QTest::newRow("media root ends in /")
        << QStringList{"--media-root", "http://m.example/"}
        << p + "--media-root: \"http://m.example/\" ends in \"/\"";
    QTest::newRow("play root without /")
        << QStringList{"--play-root", "http://p.example"}
        << p + "--play-root: \"http://p.example\" does not end in \"/\"";
    QTest::newRow("user name in a root")
        << QStringList{"--media-root", "http://me@m.example"}
        << p + "--media-root: \"http://me@m.example\" holds a user name, a query or a fragment";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << p + "--bogus: unknown option";
    // The option is named without its value and with its dash as typed: "-bogus=1" is reported as
    // "-bogus".
    QTest::newRow("unknown single-dash option")
        << QStringList{"-bogus=1"} << p + "-bogus: unknown option";
    QTest::newRow("missing value")
        << QStringList{"--media-root"} << p + "Missing value after '--media-root'.";
    QTest::newRow("a second movie file")
        << QStringList{file(), "b.swf"} << p + "\"b.swf\": unexpected argument";
    // A folder is accepted as a media root if it exists. This one is not created, so the same text
    // is judged as a web address and fails.
    QTest::newRow("a missing folder as the media root")
        << QStringList{"--media-root", folder_.filePath("none")}
        << p + "--media-root: \"" + folder_.filePath("none") + "\" is not an http or https address";
    QTest::newRow("empty save folder")
        << QStringList{"--save-folder", ""} << p + "--save-folder: \"\" names no folder";
    QTest::newRow("save folder is a file")
        << QStringList{"--save-folder", file()}
        << p + "--save-folder: \"" + file() + "\" is a file, not a folder";
    // After "--", "-platform" is a plain argument and takes the one place for a file. "xcb" is
    // then the second argument, which is why the message names it.
    QTest::newRow("after --, Qt's options are arguments")
        << QStringList{"--", "-platform", "xcb"} << p + "\"xcb\": unexpected argument";
    QTest::newRow("index address not http")
        << QStringList{"--index-url", "ftp://x/cdx"}
        << p + "--index-url: \"ftp://x/cdx\" is not an http or https address";
    QTest::newRow("index address with a query")
        << QStringList{"--index-url", "http://a.example/cdx?url=x"}
        << p + "--index-url: \"http://a.example/cdx?url=x\" holds a user name, a query or a "
               "fragment";
    QTest::newRow("listing and saving the index")
        << QStringList{"--save-index", "--list-index"}
        << p + "--list-index and --save-index cannot be combined";
    // The line holds two mistakes and one message is expected: the ftp root, refused in the first
    // row, is not reported once the index is combined with a file.
    QTest::newRow("the index and a file, which alone is the mistake")
        << QStringList{"--list-index", "town.swf", "--media-root", "ftp://x"}
        << p + "--list-index cannot be combined with a file (\"town.swf\")";
    QTest::newRow("saving the index offline") << QStringList{"--offline", "--save-index"}
                                              << p + "--save-index: nothing can be fetched offline";
    // A folder as the media root makes the run offline without --offline, so the refusal is the
    // same as in the row above.
    QTest::newRow("saving the index of a saved copy")
        << QStringList{"--save-index", "--media-root", folder_.path()}
        << p + "--save-index: nothing can be fetched offline";
    // Zero is a valid number here and stands for no pace, which is not the same as leaving the
    // option out; see aWebArchiveStartsPaced_data().
    QTest::newRow("a pace that is no number") << QStringList{"--index-pace", "fast"}
                                              << p + "--index-pace: \"fast\" is not a number of "
                                                     "0 or more";
    QTest::newRow("every version of no index") << QStringList{"--all-versions"}
                                               << p + "--all-versions needs --list-index or "
                                                      "--save-index";
    QTest::newRow("saving the index and a file")
        << QStringList{"--save-index", "a", "b"}
        << p + "--save-index cannot be combined with a file (\"a\")";
    // Mistakes outrank --help: the action must be Refuse here, not ShowHelp.
    QTest::newRow("help does not hide a mistake")
        << QStringList{"--help", "--play-root", "http://p.example"}
        << p + "--play-root: \"http://p.example\" does not end in \"/\"";
}

void TestCommandLine::refusesBadLines() {
    QFETCH(QStringList, options);
    QFETCH(QString, error);
    const ui::CommandLine parsed = ui::parseCommandLine(line(options));
    QCOMPARE(parsed.action, Action::Refuse);
    QCOMPARE(parsed.errors, QStringList{error});
}

// The parser tells a folder from a mistyped address by what is on the disk, so the rows use paths
// that exist under folder_.
void TestCommandLine::readsOfflineAndLocalLines_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("offline");
    QTest::addColumn<std::optional<QString>>("copyFolder");
    QTest::addColumn<std::optional<QString>>("movieFile");
    QTest::addColumn<std::optional<QString>>("playRoot");
    const std::optional<QString> none;
    const QString folder = folder_.path();
    // With a folder as the media root, the play root is built from kMediaRoot plus "/" and not
    // from the folder's path.
    const std::optional<QString> builtInPlay = ui::text(ui::kMediaRoot) + QStringLiteral("/");
    QTest::newRow("offline") << QStringList{"--offline"} << true << none << none << none;
    // The extra "/./" has to be cleaned away: /tmp/t/./ must come out as /tmp/t, the text of
    // folder_.path().
    QTest::newRow("a folder as the media root")
        << QStringList{"--media-root", folder + "/./"} << true << std::optional(folder) << none
        << builtInPlay;
    QTest::newRow("a file: address of a folder as the media root")
        << QStringList{"--media-root", QUrl::fromLocalFile(folder).toString()} << true
        << std::optional(folder) << none << builtInPlay;
    QTest::newRow("a movie file") << QStringList{file()} << false << none << std::optional(file())
                                  << none;
    QTest::newRow("a movie file's file: address")
        << QStringList{QUrl::fromLocalFile(file()).toString()} << false << none
        << std::optional(file()) << none;
}

void TestCommandLine::readsOfflineAndLocalLines() {
    QFETCH(QStringList, options);
    QFETCH(bool, offline);
    QFETCH(std::optional<QString>, copyFolder);
    QFETCH(std::optional<QString>, movieFile);
    QFETCH(std::optional<QString>, playRoot);
    const ui::CommandLine parsed = ui::parseCommandLine(line(options));
    QCOMPARE(parsed.errors, QStringList());
    QCOMPARE(parsed.offline, offline);
    QCOMPARE(parsed.copyFolder, copyFolder);
    QCOMPARE(parsed.movieFile, movieFile);
    QCOMPARE(parsed.playRoot, playRoot);
    QCOMPARE(parsed.mediaRoot, std::optional<QString>());
    // The window answers from that folder, else from the save folder.
    const ui::Form1::Settings settings = ui::runSettings(parsed);
    QCOMPARE(settings.offline, offline);
    QCOMPARE(settings.savedCopyFolder, copyFolder.value_or(settings.saveFolder));
}

void TestCommandLine::helpNamesEveryOption() {
    const QString help = ui::helpText();
    QVERIFY2(help.startsWith(QStringLiteral("Usage: skerrow-downloader [options] [FILE.swf]\n")),
             qPrintable(help));
    // The value names are part of the text looked for, so renaming DIR in the help fails this test
    // as well.
    for (const char* option : {"-h, --help", "--version", "--media-root <URL>", "--play-root <URL>",
                               "--save-folder <DIR>", "--offline", "FILE.swf", "--index-url <URL>",
                               "--list-index", "--save-index"}) {
        QVERIFY2(help.contains(QLatin1String(option)), option);
    }
    QCOMPARE(ui::versionText(),
             QStringLiteral("skerrow-downloader 7 (engine Ruffle %1)\n").arg(ui::kEngineVersion));
    // Two or more groups of digits joined by dots: 0.1.0 matches, while a bare 7 or 0.1.0-beta
    // does not.
    const QRegularExpression engineVersion(QStringLiteral("^[0-9]+(\\.[0-9]+)+$"));
    QVERIFY2(engineVersion.match(QString::fromLatin1(ui::kEngineVersion)).hasMatch(),
             ui::kEngineVersion);
}

void TestCommandLine::theWindowTakesTheLinesRootsAndFolder() {
    const QString saves = folder_.filePath(QStringLiteral("saves"));
    const QString index = QStringLiteral("http://127.0.0.1:9/cdx");
    // The index address is passed on as given, while the play root, which the line does not name,
    // arrives derived from the media root.
    const ui::Form1::Settings given = ui::runSettings(ui::parseCommandLine(
        line({"--media-root", kArchiveMedia, "--save-folder", saves, "--index-url", index})));
    QCOMPARE(given.mediaRoot, kArchiveMedia);
    QCOMPARE(given.indexUrl, index);
    QCOMPARE(given.playRoot, kArchiveMedia + "/");
    QCOMPARE(given.saveFolder, saves);
    QVERIFY(!given.saveFolderIsProgramFolder);

    // This test's own folder is writable: the program's folder, as before.
    const ui::Form1::Settings builtIn = ui::runSettings(ui::parseCommandLine(line({})));
    QCOMPARE(builtIn.mediaRoot, ui::text(ui::kMediaRoot));
    QCOMPARE(builtIn.playRoot, ui::text(ui::kPlayRoot));
    QCOMPARE(builtIn.indexUrl, QString()); // the archive's common place
    QCOMPARE(builtIn.saveFolder, QCoreApplication::applicationDirPath());
    QVERIFY(builtIn.saveFolderIsProgramFolder);
}

// The inputs are asked in a fixed order. A given folder wins; without one, an installed program
// gets the Downloads subfolder; whether the program's folder is writable counts when neither
// applies.
void TestCommandLine::choosesTheSaveFolder_data() {
    QTest::addColumn<std::optional<QString>>("given");
    QTest::addColumn<bool>("programFolderWritable");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("isProgramFolder");
    const std::optional<QString> none;
    const QString downloads = QStringLiteral("/home/u/Downloads/Skerrow File Downloader");
    QTest::newRow("writable program folder") << none << true << false << "/opt/x/bin" << true;
    QTest::newRow("unwritable program folder") << none << false << false << downloads << false;
    // Run as root, or installed into a prefix the user owns (~/.local): never into bin/.
    QTest::newRow("installed, writable") << none << true << true << downloads << false;
    QTest::newRow("installed, unwritable") << none << false << true << downloads << false;
    QTest::newRow("given folder wins")
        << std::optional<QString>("/srv/saves") << true << false << "/srv/saves" << false;
    QTest::newRow("given folder wins when installed")
        << std::optional<QString>("/srv/saves") << true << true << "/srv/saves" << false;
}

void TestCommandLine::choosesTheSaveFolder() {
    QFETCH(std::optional<QString>, given);
    QFETCH(bool, programFolderWritable);
    QFETCH(bool, installed);
    QFETCH(QString, path);
    QFETCH(bool, isProgramFolder);
    const ui::ProgramPlace program{QStringLiteral("/opt/x/bin"), programFolderWritable, installed};
    const ui::SaveFolder folder = ui::chooseSaveFolder(given, program, "/home/u/Downloads");
    QCOMPARE(folder.path, path);
    QCOMPARE(folder.isProgramFolder, isProgramFolder);
}

// Two things make a program installed: its folder is named bin, and its data folder exists at the
// given path from there. The rows share one temporary folder and what they make stays, so each row
// has a top folder of its own, a to g.
void TestCommandLine::tellsAnInstalledProgram_data() {
    QTest::addColumn<QStringList>("made");
    QTest::addColumn<QString>("programFolder");
    QTest::addColumn<QString>("dataFromBin");
    QTest::addColumn<bool>("installed");
    const QString share = QStringLiteral("../share/skerrow-downloader");
    QTest::newRow("a prefix's bin with share/ beside it")
        << QStringList{"a/bin", "a/share/skerrow-downloader"} << "a/bin" << share << true;
    QTest::newRow("the same, named with a trailing /")
        << QStringList{"b/bin", "b/share/skerrow-downloader"} << "b/bin/" << share << true;
    QTest::newRow("an install with its data under share/games")
        << QStringList{"c/bin", "c/share/games/skerrow-downloader"} << "c/bin"
        << "../share/games/skerrow-downloader" << true;
    QTest::newRow("bin/ without share/") << QStringList{"d/bin"} << "d/bin" << share << false;
    QTest::newRow("bin/ with a share/ of other programs")
        << QStringList{"e/bin", "e/share/other"} << "e/bin" << share << false;
    // The build folder: the program in ui/, the staged share/ at the top.
    QTest::newRow("the build folder's layout")
        << QStringList{"f/ui", "f/share/skerrow-downloader"} << "f/ui" << share << false;
    // From g/cabin the data folder is found, so the name has to decide: the whole name is compared
    // with "bin", not its ending.
    QTest::newRow("a folder whose name only ends in bin")
        << QStringList{"g/cabin", "g/share/skerrow-downloader"} << "g/cabin" << share << false;
}

void TestCommandLine::tellsAnInstalledProgram() {
    QFETCH(QStringList, made);
    QFETCH(QString, programFolder);
    QFETCH(QString, dataFromBin);
    QFETCH(bool, installed);
    const QDir top(folder_.path());
    for (const QString& folder : made) {
        QVERIFY(top.mkpath(folder));
    }
    QCOMPARE(ui::isInstalledIn(top.filePath(programFolder), QStringLiteral("bin"), dataFromBin),
             installed);
}

// prepareSaveFolder() returns a problem or nothing. Downloads does not exist either at first, so
// the call has to make two levels; a second call on the finished folder must succeed too.
void TestCommandLine::preparesTheSaveFolder() {
    const QString deep = folder_.filePath(QStringLiteral("Downloads/Skerrow File Downloader"));
    QCOMPARE(ui::prepareSaveFolder({deep, false}), std::optional<QString>());
    QVERIFY(QFileInfo(deep).isDir());
    QCOMPARE(ui::prepareSaveFolder({deep, false}), std::optional<QString>()); // already there
    // Whatever the calls do to check the folder, they must leave no file in it.
    QVERIFY(QDir(deep).isEmpty());
    // The program's own folder is never made: it holds the program.
    const QString gone = folder_.filePath(QStringLiteral("gone"));
    // No problem reported does not mean that the folder exists: with the flag true the path is
    // left as it is, and it is still missing afterwards.
    QCOMPARE(ui::prepareSaveFolder({gone, true}), std::optional<QString>());
    QVERIFY(!QFileInfo::exists(gone));
}

// The target is once a file itself and once a path with a file as its parent. Creating a folder
// fails in both cases whatever rights the test runs with.
void TestCommandLine::refusesAFolderThatCannotBeMade_data() {
    QTest::addColumn<QString>("relative");
    QTest::newRow("a file") << QStringLiteral("a-file");
    QTest::newRow("under a file") << QStringLiteral("a-file/saves");
}

void TestCommandLine::refusesAFolderThatCannotBeMade() {
    QFETCH(QString, relative);
    const QString target = folder_.filePath(relative);
    const std::optional<QString> problem = ui::prepareSaveFolder({target, false});
    QVERIFY(problem);
    // The beginning is compared and the reason after the colon is left open.
    QVERIFY2(
        problem->startsWith(QStringLiteral("The folder %1 could not be created: ").arg(target)),
        qPrintable(*problem));
    QCOMPARE(testfiles::readFile(file()), QByteArray("not a folder"));
}

// The flag decides the wording: own has a path too, yet the text does not show it. For other the
// path is put in as it is, with the "!" or the comma directly after it.
void TestCommandLine::questionsNameTheFolderUnlessItIsTheProgramsOwn() {
    const ui::SaveFolder own{QStringLiteral("/opt/x/bin"), true};
    const ui::SaveFolder other{QStringLiteral("/home/u/Downloads/Skerrow File Downloader"), false};
    QCOMPARE(ui::saveQuestion(own),
             QStringLiteral("The SWF file will be saved to the location of this program!\r\n"
                            "Are you sure you want to save this SWF file?"));
    QCOMPARE(ui::saveQuestion(other),
             QStringLiteral("The SWF file will be saved to /home/u/Downloads/Skerrow File "
                            "Downloader!\r\nAre you sure you want to save this SWF file?"));
    QCOMPARE(ui::saveAllQuestion(own, 12),
             QStringLiteral("All 12 files will be saved to the location of this program, in "
                            "folders like the server's!\r\nAre you sure you want to save them?"));
    QCOMPARE(ui::saveAllQuestion(other, 12),
             QStringLiteral("All 12 files will be saved to /home/u/Downloads/Skerrow File "
                            "Downloader, in folders like the server's!\r\nAre you sure you want "
                            "to save them?"));
}

// An empty indexUrl leaves the index's place to be worked out from the root. In given, -1 stands
// for an option that was left out, because 0 is a value of its own.
void TestCommandLine::aWebArchiveStartsPaced_data() {
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("indexUrl");
    QTest::addColumn<QString>("index"); // where its index is asked; empty for a plain root
    QTest::addColumn<int>("given");     // --index-pace; -1 for none
    QTest::addColumn<int>("indexPace"); // the index's requests a minute; 0 for no pace
    // The index is expected on the archive's own host and port, so its pace has to be kept apart
    // from the captures'. The query ?x=1 shows that the pace holds for a request with a query, not
    // just for the bare address.
    QTest::newRow("archive") << kArchiveMedia << QString()
                             << QStringLiteral("http://127.0.0.1:9/cdx/search/cdx?x=1") << -1 << 24;
    QTest::newRow("archive, index elsewhere")
        << kArchiveMedia << QStringLiteral("http://127.0.0.1:10/cdx")
        << QStringLiteral("http://127.0.0.1:10/cdx?x=1") << -1 << 24;
    // 120 replaces the default of 24 for the index; the captures stay at 8 a second.
    QTest::newRow("archive, index pace given")
        << kArchiveMedia << QString() << QStringLiteral("http://127.0.0.1:9/cdx/search/cdx?x=1")
        << 120 << 120;
    // A given 0 switches off the index's pace alone. Left out, the option would give 24.
    QTest::newRow("archive, no index pace")
        << kArchiveMedia << QString() << QStringLiteral("http://127.0.0.1:9/cdx/search/cdx?x=1")
        << 0 << 0;
    QTest::newRow("plain root") << QStringLiteral("http://127.0.0.1:9/media") << QString()
                                << QString() << -1 << 0;
}

// Before any refusal: the captures at 8 a second per host, the capture index apart from
// them at 24 a minute; a plain server unpaced.
void TestCommandLine::aWebArchiveStartsPaced() {
    using namespace std::chrono_literals;
    QFETCH(QString, root);
    QFETCH(QString, indexUrl);
    QFETCH(QString, index);
    QFETCH(int, given);
    QFETCH(int, indexPace);
    // The gate is one object for the whole process. Without this reset a pace set by an earlier
    // row could still be there, and the plain root would fail for that reason.
    net::HostGate& gate = net::HostGate::instance();
    gate.reset();
    // Turns -1 into "not given"; 0 is passed on as a real value.
    ui::paceWebArchive(root, indexUrl, given < 0 ? std::nullopt : std::optional(given));
    const auto capture = gate.pace(QUrl(root + QStringLiteral("/play/a.swf")));
    const auto paced = gate.pace(QUrl(index));
    // The reset comes before the checks, because a failed check leaves the function at once and
    // would skip it. capture and paced hold their own values and stay valid.
    gate.reset();
    // An empty index marks the plain root: its files must have no pace, and the answer for the
    // empty address is not looked at.
    if (index.isEmpty()) {
        QVERIFY(!capture);
        return;
    }
    QVERIFY(capture);
    QCOMPARE(capture->requests, 8);
    QCOMPARE(capture->window, std::chrono::milliseconds(1s));
    QCOMPARE(paced.has_value(), indexPace > 0); // with none, not the captures' pace either
    if (paced) {
        QCOMPARE(paced->requests, indexPace);
        QCOMPARE(paced->window, std::chrono::milliseconds(60s));
    }
}

// Runs with a QCoreApplication and so without a display; applicationDirPath() above needs such an
// application object.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
