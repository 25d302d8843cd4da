// The program writes no file but those the user saves: run as the program runs (the same
// process set-up, the real window against the demo server) with an empty home folder, which
// must still be empty afterwards.

#include "window_fixture.h"

#include <QDirIterator>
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
        // A session bus that does not exist: without any, D-Bus autolaunch would write
        // ~/.dbus/session-bus/ on a machine that has it installed, which is no file of ours.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildArgument)});
        QVERIFY(child.waitForStarted(kLongWaitMs));
        QVERIFY(child.waitForFinished(4 * kLongWaitMs));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0); // it previewed a movie, so OpenGL was probed and used
        QCOMPARE(filesUnder(home.path()), QStringList());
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
