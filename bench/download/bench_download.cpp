// bench-download [ROUNDS]: times CopyURLToFile against `curl -s -o` on the same loopback server,
// for a 1 MiB and a 256 MiB file, and prints medians, their ratio and each one's peak memory.
// Both run as child processes: "process" is the wall time from start to exit, "transfer" the
// time each reports for the download alone; peak memory is the child's maximum resident size.

#include <httplib.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

// Starts an HTTP server on a background thread, then for each size lets the two downloaders fetch
// the same address by turns through runChild. A child's standard output goes to a report file, and
// its exit status, wall time and memory come back in a Run. The main loop checks the file that was
// left, collects the numbers per downloader and reduces them with median. The server must be
// stopped before its thread can be joined, so both happen after the last child has ended.
extern char** environ;

namespace {

constexpr std::size_t kBlockSize = 1 << 20;

struct Run {
    double seconds = 0;
    double transferSeconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

// Runs argv to its end; the time is wall time from spawn to exit, the memory its peak RSS. The
// child prints its transfer time, which lands in report.
Run runChild(const std::vector<std::string>& arguments, const std::string& report) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        // The pointers lead into arguments, which outlives the spawn; the cast is there because
        // posix_spawnp takes char* const[], though it does not write to the strings.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    Run run;
    const auto start = std::chrono::steady_clock::now();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC empties the report of the previous child, so one that prints nothing is read as 0
    // and not as its predecessor's time.
    posix_spawn_file_actions_addopen(&actions, 1, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return run;
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child; getrusage with RUSAGE_CHILDREN would give the
    // largest peak of all children so far.
    if (wait4(child, &status, 0, &usage) != child) {
        return run;
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKiB = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    QFile printed(QString::fromStdString(report));
    if (printed.open(QIODevice::ReadOnly)) {
        run.transferSeconds = printed.readAll().trimmed().toDouble();
    }
    return run;
}

// Takes a copy because it sorts. The list must not be empty: seven values give values[3], four
// give the mean of values[1] and values[2].
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, and max lifts that to 1, so median gets at least
    // one value.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string fetcher =
        QFileInfo(QFile::symLinkTarget("/proc/self/exe")).absolutePath().toStdString() +
        "/bench-download-fetch";

    std::string block(kBlockSize, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>((i * 31 + i / 256) & 0xff);
    }

    httplib::Server server;
    server.Get(
        R"(/file/(\d+))", [&block](const httplib::Request& request, httplib::Response& response) {
            const std::size_t size = std::stoull(request.matches[1]);
            response.set_content_provider(
                size, "application/x-shockwave-flash",
                [&block](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    // The provider is called again until size bytes are sent, and a call writes at
                    // most to the end of the block: at offset 0 of 256 MiB it offers 1 MiB, and at
                    // offset 1 MiB it starts at the block's first byte again. One block in memory
                    // thus serves both sizes.
                    const std::size_t at = offset % block.size();
                    return sink.write(block.data() + at, std::min(length, block.size() - at));
                });
        });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "bench-download: cannot bind 127.0.0.1\n");
        return 1;
    }
    // listen_after_bind blocks until stop(), hence the thread; the port is already bound, so its
    // number is known for the addresses.
    std::thread serving([&server] { server.listen_after_bind(); });

    QTemporaryDir folder;
    std::printf("%d rounds each, loopback server on 127.0.0.1:%d\n", rounds, port);
    std::printf("%-8s | %-26s | %-26s | %s\n", "", "process: median s, ratio",
                "transfer: median s, ratio", "peak RSS KiB");
    std::printf("%-8s | %8s %8s %8s | %8s %8s %8s | %8s %8s\n", "size", "ours", "curl", "ratio",
                "ours", "curl", "ratio", "ours", "curl");
    int failures = 0;
    for (const std::size_t size : {std::size_t(1) << 20, std::size_t(256) << 20}) {
        const std::string url =
            "http://127.0.0.1:" + std::to_string(port) + "/file/" + std::to_string(size);
        const std::string target = QDir(folder.path()).filePath("movie.swf").toStdString();
        const std::string report = QDir(folder.path()).filePath("time.txt").toStdString();
        std::vector<double> ours, theirs, oursTransfer, theirsTransfer;
        long oursPeak = 0, theirsPeak = 0;
        for (int round = 0; round < rounds; ++round) {
            // Alternate the order so that neither always runs on a warmer cache.
            for (int turn = 0; turn < 2; ++turn) {
                const bool oursNow = (round + turn) % 2 == 0;
                const Run run =
                    oursNow ? runChild({fetcher, url, target}, report)
                            : runChild({"curl", "-s", "-w", "%{time_total}", "-o", target, url},
                                       report);
                // curl without -f exits with 0 even on an HTTP error, so the size must match too.
                const bool complete = run.ok && QFileInfo(QString::fromStdString(target)).size() ==
                                                    static_cast<qint64>(size);
                if (!complete) {
                    ++failures;
                }
                // Without this, a child that writes nothing could pass the size check with the
                // file of the one before.
                QFile::remove(QString::fromStdString(target));
                (oursNow ? ours : theirs).push_back(run.seconds);
                (oursNow ? oursTransfer : theirsTransfer).push_back(run.transferSeconds);
                long& peak = oursNow ? oursPeak : theirsPeak;
                peak = std::max(peak, run.peakKiB);
            }
        }
        const double oursMedian = median(ours), theirsMedian = median(theirs);
        const double oursTransferMedian = median(oursTransfer);
        const double theirsTransferMedian = median(theirsTransfer);
        std::printf("%-8s | %8.4f %8.4f %8.3f | %8.4f %8.4f %8.3f | %8ld %8ld\n",
                    (std::to_string(size >> 20) + " MiB").c_str(), oursMedian, theirsMedian,
                    oursMedian / theirsMedian, oursTransferMedian, theirsTransferMedian,
                    oursTransferMedian / theirsTransferMedian, oursPeak, theirsPeak);
    }
    server.stop();
    serving.join();
    if (failures) {
        std::fprintf(stderr, "bench-download: %d downloads failed or came out short\n", failures);
    }
    return failures ? 1 : 0;
}
