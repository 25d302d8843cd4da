// The program writes no file but those the user saves, and leaves no process behind: run as the
// program runs (the same process set-up, the real window against the demo server) with an
// empty home folder and no session bus, the home folder must still be empty afterwards and no
// process of the run (a D-Bus daemon autolaunched for it, say) may outlive it.

#include "window_fixture.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

using namespace uitest;

namespace {

constexpr char kChildArgument[] = "--run-window-in-empty-home";

// The child: start up, fill the list, preview a room fully, then quit.
int runWindow() {
    WindowFixture fixture;
    fixture.start();
    if (!fixture.waitForList() || !fixture.previewFully(roomItem(QStringLiteral("Town")))) {
        return 1;
    }
    fixture.stop();
    return 0;
}

QStringList filesUnder(const QString& folder) {
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        found.append(it.next());
    }
    return found;
}

// The processes whose environment holds the line, such as "HOME=/tmp/x": this run's own, as
// every process the program starts inherits its home folder.
QStringList processesWith(const QByteArray& line) {
    QStringList found;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& pid : pids) {
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!environ.open(QIODevice::ReadOnly)) {
            continue;
        }
        if (environ.readAll().split('\0').contains(line)) {
            QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
            const QByteArray name = command.open(QIODevice::ReadOnly) ? command.readAll() : "";
            found.append(pid + QLatin1Char(' ') +
                         QString::fromLocal8Bit(name.split('\0').value(0)));
        }
    }
    return found;
}

} // namespace

class TestNoFiles : public QObject {
    Q_OBJECT
private slots:
    void homeStaysEmpty() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                 "XDG_STATE_HOME", "MESA_SHADER_CACHE_DISABLE"}) {
            env.remove(QString::fromLatin1(name));
        }
        // No session bus: where D-Bus can autolaunch one (dbus-x11 installed, a display), it
        // would write ~/.dbus/session-bus/ and leave a daemon running.
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
            env.remove(QString::fromLatin1(name));
        }
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildArgument)});
        QVERIFY(child.waitForStarted(kLongWaitMs));
        QVERIFY(child.waitForFinished(4 * kLongWaitMs));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0); // it previewed a movie, so OpenGL was probed and used
        QCOMPARE(filesUnder(home.path()), QStringList());
        // The engine's helper processes end with the program, if a little after it.
        const QByteArray homeLine = "HOME=" + QFile::encodeName(home.path());
        QTRY_COMPARE_WITH_TIMEOUT(processesWith(homeLine), QStringList(), kLongWaitMs);
    }
};

int main(int argc, char* argv[]) {
    player::prepareProcess();
    QApplication app(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], kChildArgument) == 0) {
        return runWindow();
    }
    TestNoFiles test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_no_files.moc"
