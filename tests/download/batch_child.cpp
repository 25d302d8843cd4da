// Runs one Save All batch in a process of its own, for the tests that kill it or send it a
// signal midway: batch_child <media root> <folder> <path>... It prints "ready" once every file
// but one has ended while that one is still arriving, and exits with 128 + the signal that
// cancelled it, or 0.

#include "download/batch_save.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace std::chrono_literals;

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() < 3) {
        return 2;
    }
    download::BatchSave::Options options;
    options.mediaRoot = arguments[0];
    options.folder = arguments[1];
    options.timeouts = {5s, 60s};
    options.retry = {1, 10ms, 10ms, 1s, 1s};
    options.cancelOnTerminationSignals = true;
    QStringList addresses;
    for (const QString& path : arguments.mid(2)) {
        addresses.append(options.mediaRoot + QLatin1Char('/') + path);
    }
    download::BatchSave batch(options, addresses);
    const int total = static_cast<int>(batch.files().size());

    QTimer watch;
    watch.setInterval(20);
    bool told = false;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!told && batch.finishedCount() == total - 1 && batch.inFlight().size() == 1 &&
            batch.bytesReceived() > 0) {
            told = true;
            std::printf("ready\n");
            std::fflush(stdout);
        }
    });
    QObject::connect(&batch, &download::BatchSave::finished, &app,
                     [&] { app.exit(batch.interruption() != 0 ? 128 + batch.interruption() : 0); });
    watch.start();
    batch.start();
    return batch.isFinished() ? 0 : app.exec();
}
