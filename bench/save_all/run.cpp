// bench-save-all-run MODE ROOT FOLDER ADDRESSES [BUSY_PAUSE_MS]: one way of saving the addresses
// (one a line in the file ADDRESSES) under FOLDER at their paths below ROOT, in a process of its
// own so that the benchmark reads the peak memory of that alone. Prints the seconds it took.
//   batch       Save All's engine: four at a time on one session
//   archive     the same, the host started at a web archive's pace for its captures, as the
//               program starts a web archive root
//   sequential  CopyURLToFile for one address after the other, as Save did them
//   single      CopyURLToFile of the first address only: the memory of a single Save
// BUSY_PAUSE_MS shortens the host gate's pauses (after a busy answer, after refused
// connections), as a shortened rate limit of the server needs.

#include "download/batch_save.h"
#include "download/download.h"
#include "net/host_gate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr,
                     "usage: bench-save-all-run batch|archive|sequential|single ROOT FOLDER "
                     "ADDRESSES [BUSY_PAUSE_MS]\n");
        return 2;
    }
    if (argc == 6) {
        net::GatePolicy gate;
        gate.busyPause = gate.refusedPause = gate.shortestWindow =
            std::chrono::milliseconds(std::atol(argv[5]));
        net::setGatePolicy(gate);
    }
    QCoreApplication app(argc, argv);
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString root = QString::fromLocal8Bit(argv[2]);
    const QString folder = QString::fromLocal8Bit(argv[3]);
    QFile list(QString::fromLocal8Bit(argv[4]));
    if (!list.open(QIODevice::ReadOnly)) {
        return 2;
    }
    const QStringList addresses =
        QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);

    const auto start = std::chrono::steady_clock::now();
    int failures = 0;
    if (mode == QLatin1String("archive")) {
        net::HostGate::instance().startPaced(QUrl(root), net::kArchiveCapturesPace);
    }
    if (mode == QLatin1String("batch") || mode == QLatin1String("archive")) {
        download::BatchSave::Options options;
        options.mediaRoot = root;
        options.folder = folder;
        download::BatchSave batch(options, addresses);
        QObject::connect(&batch, &download::BatchSave::finished, &app, &QCoreApplication::quit);
        batch.start();
        if (!batch.isFinished()) {
            app.exec();
        }
        failures = batch.count(download::BatchFile::State::Failed);
    } else {
        const QStringList chosen =
            mode == QLatin1String("single") ? addresses.mid(0, 1) : addresses;
        for (const QString& address : chosen) {
            const QString target = folder + QLatin1Char('/') + address.mid(root.size() + 1);
            QDir().mkpath(QFileInfo(target).absolutePath());
            failures += !download::CopyURLToFile(address, target).ok;
        }
    }
    std::printf("%f",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return failures == 0 ? 0 : 1;
}
