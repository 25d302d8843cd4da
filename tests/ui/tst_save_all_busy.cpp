// Save All Files against a web archive that rate-limits the program: the progress dialog says
// the server is busy and counts the pause down, then the batch goes on and saves every file.

#include "window_fixture.h"

#include "net/host_gate.h"

#include <QProgressDialog>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

using namespace uitest;

namespace {

constexpr int kPauseSeconds = 3;

QString shownText(const QList<int>& seconds) {
    QStringList out;
    for (const int s : seconds) {
        out.append(QString::number(s));
    }
    return out.join(QStringLiteral(", "));
}

} // namespace

class TestSaveAllBusy : public QObject {
    Q_OBJECT

    WindowFixture fixture_;
    std::atomic<bool> batchRunning_ = false;

private slots:
    void init() {
        demo::DemoServer::Options options = WindowFixture::quickServer();
        options.archive = true;
        // Reached near the middle of the batch (two requests a file: the root's timestamp
        // redirects), so that much saving follows the pause; a second pause comes near the end.
        // The client reports once only, so however long the window took to start, it asked for
        // few files before the batch.
        options.analyticsIntervalMs = 600000;
        options.rateLimitRequests = 100;
        options.rateLimitWindowMs = 600000;
        options.rateLimitPauseMs = kPauseSeconds * 1000;
        // Once the batch runs, each file takes a while, so the saving between two pauses lasts
        // many of the dialog's refreshes even on a busy machine.
        options.beforeContent = [this](const QString&) {
            if (batchRunning_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        };
        fixture_.start(options);
        // After the fixture's own short policy: the gate waits as long as the archive.
        net::GatePolicy gate;
        gate.busyPause = std::chrono::seconds(kPauseSeconds);
        gate.shortestWindow = gate.busyPause;
        net::setGatePolicy(gate);
    }
    void cleanup() {
        batchRunning_ = false;
        fixture_.stop(); // resets the gate's policy too
        net::setGatePolicy({});
    }

    void serverBusyIsCountedDownThenTheBatchGoesOn() {
        QVERIFY(fixture_.waitForList());
        QVERIFY(fixture_.waitForClientParts()); // saved with the rest: 105 files

        const QRegularExpression busy(QStringLiteral(
            R"(^Server busy, waiting (\d+) s\.\.\.\nSaving \d+ of 105 files \(.+ received\)\.\.\.\n)"));
        // Under the count once the busy answer paced the host.
        const QRegularExpression pacing(QStringLiteral(
            R"(^Saving \d+ of 105 files \(.+ received\)\.\.\.\nPacing to \d+ requests a minute(\n|$))"));
        QList<int> shown; // the seconds shown, in order, once each
        bool savingAfterBusy = false;
        bool pacedAfterBusy = false;
        QStringList faults;
        ModalWatcher progress([&](QWidget* modal) {
            auto* dialog = qobject_cast<QProgressDialog*>(modal);
            if (!dialog || !dialog->isVisible()) {
                return;
            }
            const QString label = dialog->labelText();
            const QRegularExpressionMatch match = busy.match(label);
            if (match.hasMatch()) {
                const int seconds = match.captured(1).toInt();
                if (shown.isEmpty() || shown.last() != seconds) {
                    shown.append(seconds);
                }
            } else if (label.startsWith(QLatin1String("Saving "))) {
                savingAfterBusy = !shown.isEmpty();
                pacedAfterBusy =
                    pacedAfterBusy || (savingAfterBusy && pacing.match(label).hasMatch());
            } else {
                faults << label;
            }
        });
        BoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Ok});
        fixture_.window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fixture_.window()));
        batchRunning_ = true;
        QTest::keyClick(fixture_.window(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);

        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
        QCOMPARE(answerer.seen.size(), 2);
        QCOMPARE(answerer.seen[1].text,
                 QStringLiteral("Saved 105 files, 0 unchanged, 0 not saved."));
        QVERIFY(fixture_.server().rateLimitPauses() >= 1);
        // The whole pause, counted down, then the saving again.
        QVERIFY2(shown.size() >= 2 && shown.first() == kPauseSeconds,
                 qPrintable(QStringLiteral("seconds shown: %1").arg(shownText(shown))));
        // Or the next pause: soon after the last one it is twice as long.
        for (qsizetype i = 1; i < shown.size(); ++i) {
            QVERIFY2(shown[i] < shown[i - 1] || shown[i] >= kPauseSeconds,
                     qPrintable(QStringLiteral("%1 after %2").arg(shown[i]).arg(shown[i - 1])));
        }
        QVERIFY(savingAfterBusy);
        QVERIFY(pacedAfterBusy);
    }
};

SKERROW_GUI_TEST_MAIN(TestSaveAllBusy)
#include "tst_save_all_busy.moc"
