// bench-index [ROUNDS]: `skerrow-downloader --list-index` reading an index of 1 000 000 rows in
// 200 pages of 5000 from a loopback capture index that writes each page as it is asked for.
// Two indexes of 50 000 files: one with 20 captures of each file in 4 versions (listed plain and
// with --all-versions), one with one capture of each given 20 times over. Prints the median wall
// time and the program's peak resident memory, read from /proc while it runs (the program's own,
// after its exec).

#include "cdx_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kPages = 200;
constexpr int kPageRows = 5000;
constexpr int kRowsPerFile = 20;
constexpr int kVersionsPerFile = 4; // of the distinct captures: digests taking turns

// The rows of one page: files in path order, each over kRowsPerFile rows in a row.
CdxServer::Answer pageOf(int page, bool distinctCaptures) {
    QList<QStringList> rows;
    rows.reserve(kPageRows);
    for (int i = 0; i < kPageRows; ++i) {
        const int row = page * kPageRows + i;
        const int capture = distinctCaptures ? row % kRowsPerFile : 0;
        rows.append(CdxServer::movieRow(
            QStringLiteral("play/v2/content/f%1.swf").arg(row / kRowsPerFile, 6, 10, QChar(u'0')),
            QStringLiteral("2017%1%2")
                    .arg(capture / 10 + 1, 2, 10, QChar(u'0'))
                    .arg(capture % 10 + 10) +
                QStringLiteral("120000"),
            QString(31, u'A') + QChar(u'A' + capture % kVersionsPerFile)));
    }
    const QString key = page + 1 < kPages ? QStringLiteral("key %1").arg(page + 1) : QString();
    return {CdxServer::page(rows, key)};
}

// The high-water mark of the process's resident memory in KiB, from its status file.
long peakKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray text = status.readAll();
    const qsizetype at = text.indexOf("VmHWM:");
    // "VmHWM:	   12345 kB"
    return at < 0 ? 0
                  : text.mid(at + 6, text.indexOf('\n', at) - at - 6)
                        .simplified()
                        .split(' ')
                        .value(0)
                        .toLong();
}

struct Listing {
    double seconds = 0;
    long peakKiB = 0;
    int lines = 0;
    bool ok = false;
};

Listing listIndex(const CdxServer& index, bool allVersions) {
    QProcess program;
    program.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    // The reading itself is measured, not an archive's pace.
    QStringList arguments{"--list-index",
                          "--media-root",
                          index.mediaRoot(),
                          "--index-url",
                          index.indexUrl(),
                          "--index-pace",
                          "0"};
    if (allVersions) {
        arguments.append("--all-versions");
    }
    program.start(QStringLiteral(SKERROW_PROGRAM), arguments);
    Listing listing;
    if (!program.waitForStarted()) {
        return listing;
    }
    const qint64 pid = program.processId();
    while (!program.waitForFinished(5)) {
        listing.peakKiB = std::max(listing.peakKiB, peakKiB(pid)); // gone once it has ended
        listing.lines += int(program.readAllStandardOutput().count('\n'));
    }
    listing.seconds = double(clock.nsecsElapsed()) / 1e9;
    listing.lines += int(program.readAllStandardOutput().count('\n'));
    listing.ok = program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
    if (!listing.ok) {
        std::fprintf(stderr, "%s", program.readAllStandardError().constData());
    }
    return listing;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::printf("--list-index of %d rows in %d pages, %d files; median of %d rounds\n",
                kPages * kPageRows, kPages, kPages * kPageRows / kRowsPerFile, rounds);
    struct Case {
        const char* name;
        bool distinct;
        bool allVersions;
    };
    for (const Case& run : {Case{"20 captures of each file:", true, false},
                            Case{"the same, --all-versions:", true, true},
                            Case{"one capture of each, 20 times:", false, false}}) {
        const bool distinct = run.distinct;
        const CdxServer index([distinct](int, const QString& key) {
            return pageOf(key.isEmpty() ? 0 : key.section(u' ', 1).toInt(), distinct);
        });
        std::vector<double> seconds;
        long peak = 0;
        const int files = kPages * kPageRows / kRowsPerFile;
        for (int round = 0; round < rounds; ++round) {
            const Listing listing = listIndex(index, run.allVersions);
            if (!listing.ok ||
                listing.lines != (run.allVersions ? files * kVersionsPerFile : files)) {
                std::fprintf(stderr, "bench-index: the listing failed (%d lines)\n", listing.lines);
                return 1;
            }
            seconds.push_back(listing.seconds);
            peak = std::max(peak, listing.peakKiB);
        }
        std::sort(seconds.begin(), seconds.end());
        std::printf("%-36s %7.2f s  peak %7.1f MiB\n", run.name, seconds[seconds.size() / 2],
                    double(peak) / 1024);
    }
    return 0;
}
