// bench-save-all [ROUNDS]: the demo server's files, each answer held back 50 ms as by a server
// across the internet, saved by Save All's engine, by `curl --parallel --parallel-max 4` and one
// after another by CopyURLToFile (the old way). Prints medians, ratios and peak memory, with a
// single Save's peak memory for comparison. Every saver runs as a child process.
//
// bench-save-all --rate-limited [seconds|date|none]: Save All's engine against the demo server
// as a web archive with a rate limit (kLimitRequests in any kLimitWindowMs, then 429s for a
// block that grows with every request during it; every kResetEveryTrips-th block resets
// connections instead), with the host gate's own policy, started at a web archive's pace as
// the program starts an archive root. Prints, for a first run and a second
// over the finished folder, the time against the least the limit allows, the trips, and the
// requests that arrived during blocks.
//
// The files are served from memory by a server of the benchmark's own with TCP_NODELAY: on a
// reused connection, a server that writes headers and body apart without it waits for the
// client's delayed acknowledgement (40 ms on Linux), which no server across the internet adds.

#include "demo/demo_server.h"

#include <httplib.h>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int kAnswerDelayMs = 50;

struct Run {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

// The high-water mark of a process's resident memory, in KiB; 0 when it cannot be read.
long residentPeakKiB(pid_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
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

// Runs argv to its end; the time is wall time from spawn to exit. The memory is the child's own
// high-water mark, read while it runs: the peak that wait4 reports also counts the memory of
// this process that the child shared until its exec.
Run runChild(const std::vector<std::string>& arguments, bool quiet) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    Run run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (quiet) { // curl draws its parallel progress meter even with -s
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return run;
    }
    int status = 0;
    for (;;) {
        // Zombie processes keep no memory figures: the last reading while it ran stands.
        run.peakKiB = std::max(run.peakKiB, residentPeakKiB(child));
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) {
            break;
        }
        if (ended < 0) {
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int filesUnder(const QString& folder) {
    int count = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        count += !path.endsWith(QLatin1String("SHA256SUMS"));
    }
    return count;
}

std::string runnerProgram() {
    return QFileInfo(QFile::symLinkTarget("/proc/self/exe")).absolutePath().toStdString() +
           "/bench-save-all-run";
}

// The limit as archives have it, and as the program was seen to trip over it: 40 requests in
// any 20 s, blocks of 15 s that every request during them extends by 5 s, every third block
// one that resets every connection for 20 s.
constexpr int kLimitRequests = 40;
constexpr int kLimitWindowMs = 20000;
constexpr int kLimitPauseMs = 15000;
constexpr int kLimitExtensionMs = 5000;
constexpr int kResetEveryTrips = 3;
constexpr int kResetMs = 20000;
// A request that arrives this soon after a block began was sent before the busy answer could
// reach the program: in flight beside it.
constexpr qint64 kInFlightMs = 100;

struct Figures {
    Run run;
    int saved = 0;
    int requests = 0;
    int trips = 0;
    long long inFlight = 0; // requests during blocks, sent before the program heard
    long long after = 0;    // requests during blocks, sent after
};

// One run of Save All's engine over the addresses into folder, and what the archive saw of it.
Figures saveOnce(demo::DemoServer& demo, const QString& root, const QString& folder,
                 const QString& addressFile) {
    const int requestsBefore = int(demo.requestLog().size());
    const int tripsBefore = demo.rateLimitPauses();
    const qsizetype arrivalsBefore = demo.pauseArrivals().size();
    Figures figures;
    figures.run = runChild({runnerProgram(), "archive", root.toStdString(), folder.toStdString(),
                            addressFile.toStdString()},
                           false);
    figures.saved = filesUnder(folder);
    figures.requests = int(demo.requestLog().size()) - requestsBefore;
    figures.trips = demo.rateLimitPauses() - tripsBefore;
    const QList<qint64> arrivals = demo.pauseArrivals().mid(arrivalsBefore);
    figures.inFlight =
        std::count_if(arrivals.begin(), arrivals.end(), [](qint64 ms) { return ms < kInFlightMs; });
    figures.after = arrivals.size() - figures.inFlight;
    return figures;
}

void printFigures(const char* name, const Figures& figures, int files) {
    // The least time, for the requests needed (one a file): kLimitRequests a window, the last
    // window's at once. Beside it the time at the limit's average rate, as a client that spreads
    // its requests evenly would take.
    const int windows = (files + kLimitRequests - 1) / kLimitRequests;
    const double bound = double(std::max(0, windows - 1)) * kLimitWindowMs / 1000;
    const double evenly = double(files) * kLimitWindowMs / kLimitRequests / 1000;
    std::printf("%s: %d of %d files on disk, %d requests, time %.1f s, bound %.1f s, ratio %.2f "
                "(%.2f to %.1f s at the limit's average rate), %d trips, %lld requests during "
                "blocks in flight beside the busy answer, %lld after it\n",
                name, figures.saved, files, figures.requests, figures.run.seconds, bound,
                bound > 0 ? figures.run.seconds / bound : 0.0, figures.run.seconds / evenly, evenly,
                figures.trips, figures.inFlight, figures.after);
}

// --rate-limited [seconds|date|none]: the form of the archive's Retry-After.
int rateLimited(const char* form) {
    using Form = demo::DemoServer::Options::RetryAfterForm;
    demo::DemoServer::Options options;
    options.archive = true;
    options.loadingMs = 0;
    options.rateLimitRequests = kLimitRequests;
    options.rateLimitWindowMs = kLimitWindowMs;
    options.rateLimitPauseMs = kLimitPauseMs;
    options.rateLimitRetryAfter = !std::strcmp(form, "date")   ? Form::Date
                                  : !std::strcmp(form, "none") ? Form::None
                                                               : Form::Seconds;
    options.rateLimitBusyDuringBlock = true;
    options.rateLimitBlockExtensionMs = kLimitExtensionMs;
    options.rateLimitResetEveryTrips = kResetEveryTrips;
    options.rateLimitResetMs = kResetMs;
    demo::DemoServer demo(options);
    if (!demo.start(0)) {
        std::fprintf(stderr, "bench-save-all: cannot bind 127.0.0.1\n");
        return 1;
    }
    // The exact capture of every file, as the capture index gives them: one request each.
    const QString root = demo.root() + QStringLiteral("/web/") +
                         QLatin1String(demo::kArchiveCapture) + QStringLiteral("id_/") +
                         QLatin1String(demo::kArchivedMediaRoot);
    QTemporaryDir work;
    const QString folder = work.filePath(QStringLiteral("saved"));
    const QString addressFile = work.filePath(QStringLiteral("addresses.txt"));
    const QStringList paths = demo.contentPaths();
    {
        QFile list(addressFile);
        if (!list.open(QIODevice::WriteOnly)) {
            return 1;
        }
        for (const QString& path : paths) {
            list.write((root + path + QLatin1Char('\n')).toUtf8());
        }
    }
    QDir().mkpath(folder);
    std::printf("%lld files from the demo archive on %s: %d requests in any %d s, blocks of %d s "
                "extended %d s per request, Retry-After %s, every %d-th block resetting "
                "connections for %d s\n",
                static_cast<long long>(paths.size()), qPrintable(demo.root()), kLimitRequests,
                kLimitWindowMs / 1000, kLimitPauseMs / 1000, kLimitExtensionMs / 1000, form,
                kResetEveryTrips, kResetMs / 1000);
    const int files = int(paths.size());
    const Figures first = saveOnce(demo, root, folder, addressFile);
    printFigures("first run", first, files);
    // The archive's window empties before the second run, as between two runs of a user.
    std::this_thread::sleep_for(std::chrono::milliseconds(kLimitWindowMs));
    const Figures second = saveOnce(demo, root, folder, addressFile);
    printFigures("second run over the finished folder", second, files);
    const bool ok = first.run.ok && second.run.ok && first.saved == files;
    if (!ok) {
        std::fprintf(stderr, "bench-save-all: a run failed, %d files saved\n", first.saved);
    }
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && !std::strcmp(argv[1], "--rate-limited")) {
        return rateLimited(argc > 2 ? argv[2] : "seconds");
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string runner = runnerProgram();

    std::map<std::string, std::string> files;
    QStringList paths;
    {
        demo::DemoServer demo;
        if (!demo.start(0)) {
            std::fprintf(stderr, "bench-save-all: cannot bind 127.0.0.1\n");
            return 1;
        }
        paths = demo.contentPaths();
        httplib::Client client("127.0.0.1", demo.port());
        for (const QString& path : paths) {
            const auto response = client.Get(path.toStdString());
            if (!response || response->status != 200) {
                return 1;
            }
            files[path.toStdString()] = response->body;
        }
    }
    httplib::Server server;
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    server.Get(".*", [&files](const httplib::Request& request, httplib::Response& response) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kAnswerDelayMs));
        const auto file = files.find(request.path);
        if (file == files.end()) {
            response.status = 404;
            return;
        }
        response.set_content(file->second, "application/x-shockwave-flash");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        return 1;
    }
    std::thread serving([&server] { server.listen_after_bind(); });
    const QString root = QStringLiteral("http://127.0.0.1:%1").arg(port);
    QTemporaryDir work;
    const std::string addressFile = work.filePath("addresses.txt").toStdString();
    {
        QFile list(QString::fromStdString(addressFile));
        if (!list.open(QIODevice::WriteOnly)) {
            return 1;
        }
        for (const QString& path : paths) {
            list.write((root + path + QLatin1Char('\n')).toUtf8());
        }
    }

    const auto oursIn = [&](const char* mode, const QString& folder) {
        return std::vector<std::string>{runner, mode, root.toStdString(), folder.toStdString(),
                                        addressFile};
    };
    const auto curlIn = [&](const QString& folder) {
        std::vector<std::string> arguments{"curl",           "-s", "--parallel",
                                           "--parallel-max", "4",  "--create-dirs"};
        for (const QString& path : paths) {
            arguments.push_back("-o");
            arguments.push_back((folder + path).toStdString());
            // Encoded as a browser sends it: curl refuses a space in an address.
            arguments.push_back(QUrl(root + path).toEncoded().toStdString());
        }
        return arguments;
    };

    std::printf("%d rounds, %lld files from the demo server on %s, each answer %d ms late\n",
                rounds, static_cast<long long>(paths.size()), qPrintable(root), kAnswerDelayMs);
    const char* const kinds[] = {"batch", "curl", "sequential", "single"};
    std::map<std::string, std::vector<double>> seconds;
    std::map<std::string, long> peaks;
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        // Alternate the order of the two parallel savers so neither always runs warmer.
        std::vector<std::string> order = round % 2 ? std::vector<std::string>{"curl", "batch"}
                                                   : std::vector<std::string>{"batch", "curl"};
        order.push_back("sequential");
        order.push_back("single");
        for (const std::string& kind : order) {
            const QString folder = work.filePath(
                QStringLiteral("r%1-%2").arg(round).arg(QString::fromStdString(kind)));
            QDir().mkpath(folder);
            const Run run = kind == "curl" ? runChild(curlIn(folder), true)
                                           : runChild(oursIn(kind.c_str(), folder), false);
            const int expected = kind == "single" ? 1 : static_cast<int>(paths.size());
            if (!run.ok || filesUnder(folder) != expected) {
                ++failures;
                std::fprintf(stderr, "%s: exit %s, %d files\n", kind.c_str(),
                             run.ok ? "ok" : "failed", filesUnder(folder));
            }
            seconds[kind].push_back(run.seconds);
            peaks[kind] = std::max(peaks[kind], run.peakKiB);
            QDir(folder).removeRecursively();
        }
    }
    server.stop();
    serving.join();

    std::printf("%-11s %10s %10s\n", "", "median s", "peak KiB");
    for (const char* kind : kinds) {
        std::printf("%-11s %10.3f %10ld\n", kind, median(seconds[kind]), peaks[kind]);
    }
    std::printf("batch / curl --parallel-max 4: %.3f\n",
                median(seconds["batch"]) / median(seconds["curl"]));
    std::printf("sequential / batch:            %.2f\n",
                median(seconds["sequential"]) / median(seconds["batch"]));
    std::printf("batch peak - single Save peak: %ld KiB\n", peaks["batch"] - peaks["single"]);
    if (failures) {
        std::fprintf(stderr, "bench-save-all: %d runs failed or saved too few files\n", failures);
    }
    return failures ? 1 : 0;
}
