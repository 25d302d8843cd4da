// bench-checksums: how long Save All takes to bring a large SHA256SUMS up to date after a batch
// of 100 files, and the memory that costs. A 60 MiB file of 600,000 lines (10,000 of them for
// files that are there) is merged; a 100 MiB one, past the bound, is left as it is.

#include "download/checksums.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

namespace {

constexpr int kBatchFiles = 100;
constexpr int kPresentOthers = 10000;

long residentPeakKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return 0;
}

long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return 0;
}

// Lets the next peak start from what is resident now.
void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Lines of other paths up to size bytes; the first kPresentOthers have their files.
bool writeSums(const QString& folder, qint64 size) {
    QFile sums(folder + QStringLiteral("/SHA256SUMS"));
    if (!sums.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QByteArray digest(64, 'a');
    QByteArray chunk;
    qint64 written = 0;
    for (int n = 0; written < size; ++n) {
        const QByteArray line = digest + "  old/d" + QByteArray::number(n % 1000) + "/file" +
                                QByteArray::number(n) + ".swf\n";
        chunk += line;
        if (chunk.size() > (1 << 20)) {
            written += sums.write(chunk);
            chunk.clear();
        }
    }
    return sums.write(chunk) == chunk.size();
}

void measure(const char* what, qint64 size) {
    QTemporaryDir dir;
    const QString folder = dir.path();
    // Files the batch found unchanged without a line: each is read, hashed and checked as a
    // movie (an uncompressed one of 20000 bytes).
    std::vector<download::ChecksumEntry> batch;
    for (int i = 0; i < kBatchFiles; ++i) {
        batch.push_back({QStringLiteral("rooms/room%1.swf").arg(i), {}, true});
        QByteArray movie(20000, char(i));
        movie.replace(0, 8, QByteArray("FWS\x0a\x20\x4e\x00\x00", 8));
        writeFile(folder + QLatin1Char('/') + batch.back().path, movie);
    }
    for (int n = 0; n < kPresentOthers; ++n) {
        writeFile(folder + QStringLiteral("/old/d%1/file%2.swf").arg(n % 1000).arg(n), "x");
    }
    if (!writeSums(folder, size)) {
        std::printf("%s: could not write the checksum file\n", what);
        return;
    }
    resetPeak();
    const long before = residentKiB();
    const auto start = std::chrono::steady_clock::now();
    const download::ChecksumUpdate update = download::UpdateChecksums(folder, batch, true);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = residentPeakKiB();
    std::printf("%-28s %8.3f s  peak +%6ld KiB  %s%s\n", what, seconds, peak - before,
                update.written ? "written" : "not written: ", qPrintable(update.error));
}

} // namespace

int main() {
    measure("60 MiB, 10,000 files there", 60LL * 1024 * 1024);
    measure("100 MiB (past the bound)", 100LL * 1024 * 1024);
    return 0;
}
