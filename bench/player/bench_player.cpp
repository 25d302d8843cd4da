// Times a 2 MiB movie over loopback from setMovie() to percentLoaded() == 100 in our player
// against the engine alone in a plain page of the same browser engine, and measures the
// memory of three players: PSS, and beside it USS, the pages each process holds alone (private
// anonymous and file pages), which other programs sharing its libraries cannot lower.
//
//   xvfb-run -a -s "-screen 0 1400x800x24" bench-player [rounds] [movie KiB, 2048]

#include "engine_processes.h"
#include "movie_server.h"
#include "player/player.h"
#include "test_movies.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Measures memory first and speed second, all from the main thread: waitFor keeps Qt's events
// flowing while it polls a condition, which lets players, pages and script callbacks make
// progress. For memory, main builds three players twice and has pssMiB walk /proc for this process
// and its descendants. For speed, it keeps one player and one plain web page open and loads the
// same address in each by turns, timeOurs polling the player and timePlain asking the page through
// evaluate. A load that times out ends the run with status 1.
constexpr int kTimeoutMs = 60'000;

// Checks the condition before the clock, so one that already holds succeeds even with a timeout of
// 0. A condition may itself call waitFor, as evaluate does inside timePlain; the inner wait then
// has its own timeout, and the outer one is looked at only after it.
bool waitFor(const std::function<bool()>& condition, int timeout = kTimeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeout) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::optional<QVariant> evaluate(QWebEnginePage* page, const QString& script) {
    // The callback shares ownership of the result: after a timeout this function has returned, and
    // an answer that comes late still needs somewhere to go.
    auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [result](const QVariant& v) { *result = v; });
    if (!waitFor([&] { return result->has_value(); })) {
        return std::nullopt;
    }
    return **result;
}

// The engine's files and a page that only hosts it, served over the same loopback server.
void servePlainPage(MovieServer& server) {
    const QDir engine(PLAYER_ENGINE_DIR);
    for (const QString& name : engine.entryList({"*.js", "*.wasm"}, QDir::Files)) {
        QFile file(engine.filePath(name));
        file.open(QIODevice::ReadOnly);
        // The files sit beside plain.html, where its relative script address looks for them;
        // browsers compile WebAssembly while it streams in only when the type is application/wasm.
        server.serve("/" + name, file.readAll(), 0,
                     name.endsWith(".wasm") ? "application/wasm" : "text/javascript");
    }
    server.serve("/plain.html",
                 "<!DOCTYPE html><html><head><style>html,body{margin:0;height:100%}"
                 "ruffle-player{display:block;width:100%;height:100%}</style>"
                 "<script src=\"ruffle.js\"></script></head><body></body></html>",
                 0, "text/html");
}

// The function removes earlier players first: timePlain asks the first ruffle-player in the
// document, and an old one that is already loaded would end the wait at once.
const char* plainLoad = R"((url) => {
    document.querySelectorAll('ruffle-player').forEach((p) => p.remove());
    const p = window.RufflePlayer.newest().createPlayer();
    document.body.appendChild(p);
    p.ruffle().load({ url, autoplay: 'on', unmuteOverlay: 'hidden', splashScreen: false });
})";

struct Memory {
    double pssMiB = 0;
    double ussMiB = 0;
};

// Pss and Uss summed over this process and its engine processes, each process printed.
Memory memory() {
    Memory total;
    for (qint64 pid : processTree(QCoreApplication::applicationPid())) {
        const std::optional<ProcessMemory> used = processMemory(pid);
        if (!used) {
            continue;
        }
        // Anonymous memory is the process's own (heaps, the engine's WebAssembly memory and
        // compiled code); file-backed is mostly the browser engine's library, shared.
        std::printf("  %-10s PSS %6.0f MiB  (anonymous %.0f, file %.0f, shared memory %.0f)  "
                    "USS %6.0f MiB\n",
                    processType(pid).constData(), used->pss, used->anonymous, used->file,
                    used->shared, used->uss);
        total.pssMiB += used->pss;
        total.ussMiB += used->uss;
    }
    return total;
}

} // namespace

int main(int argc, char** argv) {
    player::prepareProcess();
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const int kib = argc > 2 ? std::max(0, atoi(argv[2])) : 2048;

    MovieServer server;
    player::setAllowedRoots({server.root()});
    testmovies::MovieOptions big;
    big.paddingBytes = kib * 1024;
    server.serve("/big.swf", testmovies::movie({}, big));
    server.serve("/small.swf", testmovies::movie({}));
    servePlainPage(server);

    // Memory first, with nothing else in the process: three players, each with a movie, first
    // as the window has them (its hidden loader in a renderer of its own), then all in one
    // renderer; the first is measured in a fresh process.
    for (const bool ownLoader : {true, false}) {
        std::vector<std::unique_ptr<player::FlashPlayer>> players;
        for (int i = 0; i < 3; ++i) {
            players.push_back(std::make_unique<player::FlashPlayer>(
                nullptr, ownLoader && i == 2 ? player::FlashPlayer::Renderer::OwnRenderer
                                             : player::FlashPlayer::Renderer::Shared));
            players.back()->resize(640, 480);
            players.back()->show();
            players.back()->setMovie(server.url("/small.swf"));
        }
        for (auto& p : players) {
            if (!waitFor([&] { return p->percentLoaded() == 100; })) {
                std::fprintf(stderr, "a player did not load its movie\n");
                return 1;
            }
        }
        waitFor([] { return false; }, 2000); // let the engine settle
        const char* layout = ownLoader ? "loader in its own renderer" : "one renderer";
        std::printf("three players, %s:\n", layout);
        const Memory used = memory();
        std::printf("three players, %s: PSS %.0f MiB, USS %.0f MiB\n", layout, used.pssMiB,
                    used.ussMiB);
        players.clear();
        waitFor([] { return false; }, 2000); // let the renderers end
    }

    player::FlashPlayer ours;
    ours.resize(640, 480);
    ours.show();
    QWebEngineProfile plainProfile;
    plainProfile.settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    QWebEngineView plain;
    plain.setPage(new QWebEnginePage(&plainProfile, &plain));
    plain.resize(640, 480);
    plain.show();
    plain.setUrl(QUrl(server.url("/plain.html")));
    if (!waitFor([&] {
            return evaluate(plain.page(), "!!window.RufflePlayer").value_or(false).toBool();
        })) {
        std::fprintf(stderr, "the plain page did not load\n");
        return 1;
    }

    auto timeOurs = [&](int round) {
        ours.setMovie("     ");
        QElapsedTimer clock;
        clock.start();
        ours.setMovie(server.url(QStringLiteral("/big.swf?r=%1").arg(round)));
        if (!waitFor([&] { return ours.percentLoaded() == 100; })) {
            return -1.0;
        }
        return clock.nsecsElapsed() / 1e6;
    };
    auto timePlain = [&](int round) {
        const QString url = server.url(QStringLiteral("/big.swf?r=%1").arg(round));
        QElapsedTimer clock;
        clock.start();
        plain.page()->runJavaScript(QStringLiteral("(%1)('%2')").arg(plainLoad, url));
        const char* ready = "document.querySelector('ruffle-player').ruffle().readyState === 2";
        if (!waitFor([&] { return evaluate(plain.page(), ready).value_or(false).toBool(); })) {
            return -1.0;
        }
        return clock.nsecsElapsed() / 1e6;
    };

    timeOurs(-1); // warm-up: the engine compiles its WebAssembly once per page
    timePlain(-1);
    std::vector<double> oursMs, plainMs;
    for (int round = 0; round < rounds; ++round) {
        oursMs.push_back(timeOurs(round));
        plainMs.push_back(timePlain(round));
        std::printf("round %d: ours %.1f ms, engine alone %.1f ms\n", round, oursMs.back(),
                    plainMs.back());
        if (oursMs.back() < 0 || plainMs.back() < 0) {
            std::fprintf(stderr, "a load did not finish\n");
            return 1;
        }
    }
    const double a = median(oursMs), b = median(plainMs);
    std::printf("%d KiB movie, setMovie -> 100%%, median of %d: ours %.1f ms, engine alone "
                "%.1f ms, ratio %.2f\n",
                kib, rounds, a, b, a / b);
    return 0;
}
