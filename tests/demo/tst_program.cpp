// The skerrow-demo-server program: serves on the port it is given, logs, stops on a signal.

#include "demo/demo_server.h"

#include <httplib.h>

#include <QProcess>
#include <QTest>

#include <csignal>

namespace {

// A port that was free a moment ago: bound by a server of ours and released again.
int freePort() {
    // The port is read before the probe is destroyed on return, which frees it for the program. 0
    // means that the probe could not start. Another process could still take the port in between.
    demo::DemoServer probe;
    return probe.start() ? probe.port() : 0;
}

} // namespace

// Runs the built program as a child process and judges it by its output, its HTTP answers and its
// exit status.
class TestDemoProgram : public QObject {
    Q_OBJECT

private slots:
    void servesLogsAndStopsOnSignal_data();
    void servesLogsAndStopsOnSignal();
    void refusesBadArguments_data();
    void refusesBadArguments();
};

void TestDemoProgram::servesLogsAndStopsOnSignal_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestDemoProgram::servesLogsAndStopsOnSignal() {
    QFETCH(int, signal);
    const int port = freePort();
    QVERIFY(port > 0);
    QProcess program;
    program.start(QStringLiteral(DEMO_SERVER_PROGRAM), {"--port", QString::number(port)});
    QVERIFY(program.waitForStarted(10000));
    const QString root = QStringLiteral("http://127.0.0.1:%1").arg(port);
    // peek() leaves the text in the buffer, so the full output can still be read at the end. The
    // printed address is the cue to send requests.
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(program.peek(4096)).contains(root), 10000);

    httplib::Client client("127.0.0.1", port);
    const auto movie = client.Get(demo::kClientPath);
    QVERIFY(movie);
    QCOMPARE(movie->status, 200);
    const auto report = client.Get("/analytics?report=7");
    QVERIFY(report);
    QCOMPARE(report->status, 200);
    QCOMPARE(client.Get("/nothing/here")->status, 404);

    ::kill(pid_t(program.processId()), signal);
    QVERIFY(program.waitForFinished(10000));
    // A process killed by a signal it does not handle is reported as a crash, so a normal exit
    // with code 0 shows that the program caught the signal and shut down itself.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    QVERIFY2(out.contains(QStringLiteral("GET %1 -> 200").arg(demo::kClientPath)), qPrintable(out));
    // The 1 is the server's own count of reports, while the 7 is just what the request carried.
    QVERIFY2(out.contains(QStringLiteral("analytics report 1: /analytics?report=7")),
             qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("GET /nothing/here -> 404")), qPrintable(out));
}

void TestDemoProgram::refusesBadArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("port not a number") << QStringList{"--port", "http"};
    // Ports end at 65535.
    QTest::newRow("port out of range") << QStringList{"--port", "70000"};
    QTest::newRow("port missing") << QStringList{"--port"};
    QTest::newRow("unknown option") << QStringList{"--public"};
    // The rate options depend on others: a limit needs the archive, and a window must be longer
    // than 0 ms.
    QTest::newRow("rate limit without archive") << QStringList{"--rate-limit", "30"};
    QTest::newRow("rate window of 0 ms")
        << QStringList{"--archive", "--rate-limit", "30", "--rate-window-ms", "0"};
}

void TestDemoProgram::refusesBadArguments() {
    QFETCH(QStringList, arguments);
    QProcess program;
    program.start(QStringLiteral(DEMO_SERVER_PROGRAM), arguments);
    // Refused arguments make the program end by itself. Had it accepted them, it would go on
    // serving and this wait would time out.
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 2);
    QVERIFY(program.readAllStandardError().contains("usage:"));
}

// No window is needed, so the test also runs without a display.
QTEST_GUILESS_MAIN(TestDemoProgram)
#include "tst_program.moc"
