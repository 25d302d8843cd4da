// skerrow-demo-server: serves the demo media on 127.0.0.1 until SIGINT or SIGTERM.

#include "demo/demo_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <string>

namespace {

// Prints the reason and the option summary to stderr and returns 2, so that main can leave with
// the result directly. Status 1 is what main returns when the port cannot be listened on, so a
// script can tell the two apart.
int usage(const char* why) {
    std::fprintf(stderr,
                 "skerrow-demo-server: %s\n"
                 "usage: skerrow-demo-server [--port N] [--loading-ms MS] [--slow]\n"
                 "       [--archive [--archive-busy N] [--first-byte-ms MS]\n"
                 "        [--rate-limit N [--rate-window-ms MS] [--rate-pause-ms MS]\n"
                 "         [--rate-retry-after none|seconds|date] [--rate-busy-during-block]\n"
                 "         [--rate-extend-ms MS] [--rate-reset-every N [--rate-reset-ms MS]]]]\n",
                 why);
    return 2;
}

// Accepts text that is one whole decimal number from low to high, both included; otherwise out
// keeps its value, so a default survives. strtol leaves end at the first character it could not
// use: "80x" stops at the x and an empty text does not move end at all, so both are refused. A
// number too large for a long comes back as LONG_MAX or LONG_MIN, which lies outside the ranges
// used here.
bool parseInt(const char* text, int low, int high, int& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) {
        return false;
    }
    out = int(v);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    demo::DemoServer::Options options;
    int port = 8127;
    for (int i = 1; i < argc; ++i) {
        // An option with a value matches only when another argument follows it, so a trailing
        // --port falls through to the last branch and is reported as unknown. In "--port --slow"
        // the second word is taken as the value, and parseInt refuses it.
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--port") && hasValue) {
            // 0: any free port; the first line logged names the one taken.
            if (!parseInt(argv[++i], 0, 65535, port)) {
                return usage("the port must be a number from 0 to 65535");
            }
        } else if (!std::strcmp(argv[i], "--loading-ms") && hasValue) {
            if (!parseInt(argv[++i], 0, 600000, options.loadingMs)) {
                return usage("the loading time must be a number of milliseconds");
            }
        } else if (!std::strcmp(argv[i], "--slow")) {
            options.slowContent = true;
        } else if (!std::strcmp(argv[i], "--archive")) {
            options.archive = true;
        } else if (!std::strcmp(argv[i], "--archive-busy") && hasValue) {
            if (!parseInt(argv[++i], 0, 1000, options.archiveBusyAnswers)) {
                return usage("the number of busy answers must be from 0 to 1000");
            }
        } else if (!std::strcmp(argv[i], "--first-byte-ms") && hasValue) {
            if (!parseInt(argv[++i], 0, 60000, options.archiveFirstByteDelayMs)) {
                return usage("the first-byte delay must be a number of milliseconds");
            }
        } else if (!std::strcmp(argv[i], "--rate-limit") && hasValue) {
            if (!parseInt(argv[++i], 0, 100000, options.rateLimitRequests)) {
                return usage("the rate limit must be a number of requests from 0 to 100000");
            }
        } else if (!std::strcmp(argv[i], "--rate-window-ms") && hasValue) {
            // The window must be at least 1 ms, while the other times may be 0.
            if (!parseInt(argv[++i], 1, 3600000, options.rateLimitWindowMs)) {
                return usage("the rate window must be a number of milliseconds");
            }
        } else if (!std::strcmp(argv[i], "--rate-pause-ms") && hasValue) {
            if (!parseInt(argv[++i], 0, 3600000, options.rateLimitPauseMs)) {
                return usage("the rate pause must be a number of milliseconds");
            }
        } else if (!std::strcmp(argv[i], "--rate-retry-after") && hasValue) {
            using Form = demo::DemoServer::Options::RetryAfterForm;
            const std::string form = argv[++i];
            if (form != "none" && form != "seconds" && form != "date") {
                return usage("the Retry-After form must be none, seconds or date");
            }
            // The form is one of the three words by now, so the last arm can only mean date.
            options.rateLimitRetryAfter = form == "none"      ? Form::None
                                          : form == "seconds" ? Form::Seconds
                                                              : Form::Date;
        } else if (!std::strcmp(argv[i], "--rate-busy-during-block")) {
            options.rateLimitBusyDuringBlock = true;
        } else if (!std::strcmp(argv[i], "--rate-extend-ms") && hasValue) {
            if (!parseInt(argv[++i], 0, 3600000, options.rateLimitBlockExtensionMs)) {
                return usage("the block's extension must be a number of milliseconds");
            }
        } else if (!std::strcmp(argv[i], "--rate-reset-every") && hasValue) {
            if (!parseInt(argv[++i], 0, 100000, options.rateLimitResetEveryTrips)) {
                return usage("the resetting blocks must be every N-th, N from 0 to 100000");
            }
        } else if (!std::strcmp(argv[i], "--rate-reset-ms") && hasValue) {
            if (!parseInt(argv[++i], 0, 3600000, options.rateLimitResetMs)) {
                return usage("the resetting block must be a number of milliseconds");
            }
        } else {
            return usage("unknown argument");
        }
    }

    // Checked after the loop, so that --rate-limit may stand before --archive on the command line.
    // A limit of 0 passes without --archive.
    if (options.rateLimitRequests > 0 && !options.archive) {
        return usage("--rate-limit is a web archive's: it needs --archive");
    }

    // Static, so that the lambda needs no capture and copies of options.log share one lock, which
    // keeps lines logged by different threads whole.
    static std::mutex outMutex;
    options.log = [](const QString& line) {
        const std::lock_guard lock(outMutex);
        std::printf("%s\n", line.toUtf8().constData());
        // Standard output is fully buffered when it goes to a pipe or a file; without the flush a
        // script waiting for the line with the port would not see it in time.
        std::fflush(stdout);
    };

    // Block the stop signals in every thread (the server's inherit the mask), then wait for one.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // This has to come before the server is constructed: a thread with the signals unblocked could
    // take one and end the process without the orderly stop below.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    demo::DemoServer server(options);
    if (!server.start(port)) {
        std::fprintf(stderr, "skerrow-demo-server: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    options.log(QStringLiteral("serving %1 (media root %2, play root %3)")
                    .arg(server.root(), server.mediaRoot(), server.playRoot()));

    int received = 0;
    // sigwait takes the signal without running a handler, so the shutdown is ordinary code on the
    // main thread, free to lock and print. A signal that arrived during start() stays pending and
    // ends the wait at once.
    sigwait(&stopSignals, &received);
    options.log(
        QStringLiteral("stopping (%1 analytics reports received)").arg(server.analyticsReports()));
    server.stop();
    return 0;
}
