// bench-ui: how long the program takes from process start to "Please Select A File!" against
// the demo server, next to the engine's own start for a bare page with one movie; how much CPU
// the program uses idling with a movie fully loaded, and its memory then (PSS and USS of all its
// processes); and whether a hidden loader runs at all.
// Each measurement runs in a child process of this program, started afresh for every round.
// "bench-ui idle [rounds]" measures only the idle CPU, rounds times each (7); "bench-ui start"
// only the start. The idle cases take turns within each round, and the program is judged by
// its ratio to the bare page of the same round: the median of the rounds, with their spread.

#include "demo/demo_server.h"
#include "engine_processes.h"
#include "filelist/game_client.h"
#include "player/player.h"
#include "ui/form1.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <optional>

#include <unistd.h>

namespace {

constexpr int kRounds = 3;
constexpr int kIdleRounds = 7;
constexpr int kIdleSeconds = 10;
const QString kTownPath = QStringLiteral("/play/v2/content/global/rooms/town.swf");

void say(const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// ---- children ----

ui::Form1* openWindow(const QString& root) {
    ui::Form1::Settings settings;
    settings.mediaRoot = root;
    settings.playRoot = root + QLatin1Char('/');
    settings.saveFolder = QDir::tempPath();
    auto* window = new ui::Form1(settings);
    window->show();
    return window;
}

// Since the child's main() began, about when its process started.
QElapsedTimer& sinceStart() {
    static QElapsedTimer clock;
    return clock;
}

// Reports "started T" when the client's movie runs, "client T" when it has hidden its loading
// screen (looked at every 10 ms) and "ready T" at "Please Select A File!", T in ms since start.
int childWindow(const QString& root) {
    ui::Form1* window = openWindow(root);
    auto* status = window->findChild<QLineEdit*>(QStringLiteral("txtLoad"));
    auto* loader = window->findChild<player::FlashPlayer*>(QStringLiteral("swfSkerrowLoad"));
    const auto at = [](const char* what) {
        say(QStringLiteral("%1 %2").arg(QLatin1String(what)).arg(sinceStart().elapsed()));
    };
    QObject::connect(loader, &player::FlashPlayer::movieLoaded, [=] { at("started"); });
    auto* watch = new QTimer(window);
    QObject::connect(watch, &QTimer::timeout, [=] {
        if (loader->getVariable(QLatin1String(filelist::kLoadingVisiblePath)) ==
            QStringLiteral("false")) {
            watch->stop();
            at("client");
        }
    });
    watch->start(10);
    QObject::connect(status, &QLineEdit::textChanged, [=](const QString& text) {
        if (text == QLatin1String("Please Select A File!")) {
            at("ready");
            QCoreApplication::exit(0);
        }
    });
    return QApplication::exec();
}

// A plain player with one movie; it ends once the movie runs unless it is to stay for idling.
int childBarePage(const QString& root, bool stay) {
    player::setAllowedRoots({root});
    auto* bare = new player::FlashPlayer;
    bare->resize(560, 297);
    QObject::connect(bare, &player::FlashPlayer::movieLoaded, [stay] {
        say(stay ? QStringLiteral("loaded")
                 : QStringLiteral("ready %1").arg(sinceStart().elapsed()));
        if (!stay) {
            QCoreApplication::exit(0);
        }
    });
    bare->setMovie(root + kTownPath);
    bare->show();
    return QApplication::exec();
}

// How the program idles once its list is built: as built, its hidden client's audio output off
// and the client ticked every few frames; with the client ticked each frame (EachFrame); or as
// the program had it before it did either (Before): the client's output live and at full volume
// as the preview's is, and the client ticked each frame.
enum class IdleWay { AsBuilt, EachFrame, Before };

// The program previewing "Town", idling in the given way.
int childIdle(const QString& root, IdleWay way) {
    ui::Form1* window = openWindow(root);
    auto* list = window->findChild<QListWidget*>(QStringLiteral("List"));
    auto* status = window->findChild<QLineEdit*>(QStringLiteral("txtLoad"));
    // The status reads "Please Select A File!" just before the list is built: wait for the list.
    auto* waitForList = new QTimer(window);
    QObject::connect(waitForList, &QTimer::timeout, [=] {
        if (list->count() == 107) {
            waitForList->stop();
            list->setCurrentRow(1); // "Town"
        }
    });
    waitForList->start(50);
    QObject::connect(status, &QLineEdit::textChanged, [=](const QString& text) {
        if (text != QLatin1String("Fully Loaded! Please Select Another File!")) {
            return;
        }
        auto* loader = window->findChild<player::FlashPlayer*>(QStringLiteral("swfSkerrowLoad"));
        if (way != IdleWay::AsBuilt) {
            loader->setFramesPerTick(1);
        }
        if (way == IdleWay::Before) {
            loader->setSound(player::FlashPlayer::Sound::Plays);
        }
        say(QStringLiteral("loaded %1")
                .arg(loader->findChild<QWebEngineView*>()->page()->renderProcessPid()));
    });
    return QApplication::exec();
}

// The game client in a player that is placed in a given way; reports when it is running,
// that is, when its loading screen has been hidden by its own timeline.
int childHiddenLoader(const QString& root, const QString& way) {
    player::setAllowedRoots({root});
    QWidget window;
    window.resize(400, 300);
    auto* loader = new player::FlashPlayer(&window);
    loader->resize(105, 89);
    if (way == QLatin1String("outside")) {
        loader->move(16, 360); // below the window's client area, as in the program
    } else {
        loader->move(16, 16);
    }
    if (way == QLatin1String("never shown")) {
        loader->hide();
    }
    window.show();
    if (way == QLatin1String("hidden")) {
        loader->hide();
    }
    loader->setBase(root + QLatin1Char('/'));
    loader->setMovie(root + QString::fromLatin1(demo::kClientPath));
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (loader->getVariable(QLatin1String(filelist::kLoadingVisiblePath)) ==
            QStringLiteral("false")) {
            say(QStringLiteral("ready %1").arg(clock.elapsed()));
            QCoreApplication::exit(0);
        } else if (clock.elapsed() > 15000) {
            say(QStringLiteral("never"));
            QCoreApplication::exit(0);
        }
    });
    poll.start(20);
    return QApplication::exec();
}

// ---- the parent ----

struct Child {
    QProcess process;
    QElapsedTimer clock;

    bool start(const QStringList& arguments) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        clock.start();
        process.start(QCoreApplication::applicationFilePath(), arguments);
        return process.waitForStarted(10000);
    }
    // The next line the child prints, or nothing after timeoutMs.
    std::optional<QString> line(int timeoutMs) {
        QElapsedTimer waited;
        waited.start();
        while (!process.canReadLine()) {
            if (waited.elapsed() > timeoutMs || process.state() == QProcess::NotRunning) {
                return std::nullopt;
            }
            process.waitForReadyRead(100);
        }
        return QString::fromUtf8(process.readLine()).trimmed();
    }
    void end() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000)) {
                process.kill();
                process.waitForFinished(5000);
            }
        }
    }
};

// utime + stime in clock ticks of one process, or nothing when it is gone.
std::optional<long long> cpuTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 13) {
        return std::nullopt;
    }
    return fields[11].toLongLong() + fields[12].toLongLong();
}

// The machine's load averages over 1, 5 and 15 minutes, as uptime shows them.
QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("unknown");
    }
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

// "median M (low to high; each value)" of measurements, with `decimals` decimals.
QString spread(QList<double> values, int decimals) {
    if (values.isEmpty()) {
        return QStringLiteral("-");
    }
    std::sort(values.begin(), values.end());
    QStringList each;
    for (double value : values) {
        each << QString::number(value, 'f', decimals);
    }
    const qsizetype n = values.size();
    const double middle = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return QStringLiteral("median %1 (%2 to %3; %4)")
        .arg(QString::number(middle, 'f', decimals), each.first(), each.last(),
             each.join(QStringLiteral(", ")));
}

QString median(QList<qint64> values) {
    if (values.isEmpty()) {
        return QStringLiteral("-");
    }
    std::sort(values.begin(), values.end());
    return QString::number(values[values.size() / 2]);
}

// In per cent of one core: all of a child's processes, and its hidden client's renderer; and
// their memory at the end, in MiB.
struct IdleUse {
    double all = 0;
    std::optional<double> client;
    ProcessMemory memory;
    std::optional<ProcessMemory> clientMemory;
};

// CPU used by the child and by all of it over kIdleSeconds once it reports "loaded", and their
// memory at the end. A child may name its hidden client's renderer ("loaded <pid>").
std::optional<IdleUse> measureIdle(const QString& root, const QString& mode, const QString& what) {
    Child idle;
    idle.start({mode, root});
    const QStringList loaded = idle.line(60000).value_or(QString()).split(u' ');
    const qint64 clientRenderer = loaded.value(1).toLongLong();
    if (loaded.first() != QLatin1String("loaded")) {
        say(QStringLiteral("idle %1: the movie never loaded").arg(what));
        idle.end();
        return std::nullopt;
    }
    QThread::sleep(1); // let the first frames settle
    const long hz = sysconf(_SC_CLK_TCK);
    const qint64 pid = idle.process.processId();
    const QList<qint64> tree = processTree(pid);
    QList<long long> before;
    for (qint64 member : tree) {
        before.append(cpuTicks(member).value_or(0));
    }
    QElapsedTimer clock;
    clock.start();
    QThread::sleep(kIdleSeconds);
    const double seconds = clock.elapsed() / 1000.0;
    long long mainUsed = 0;
    long long treeUsed = 0;
    IdleUse use;
    QStringList parts;
    for (int i = 0; i < tree.size(); ++i) {
        const long long used = cpuTicks(tree[i]).value_or(before[i]) - before[i];
        treeUsed += used;
        if (tree[i] == pid) {
            mainUsed = used;
        }
        if (tree[i] == clientRenderer) {
            use.client = 100.0 * used / hz / seconds;
        }
        parts << QStringLiteral("%1 %2")
                     .arg(tree[i] == clientRenderer ? QStringLiteral("client's renderer")
                                                    : QString::fromLatin1(processType(tree[i])))
                     .arg(100.0 * used / hz / seconds, 0, 'f', 1);
    }
    say(QStringLiteral("idle %1 s, %2, a movie loaded: its process %3 % of one core, with "
                       "its %4 engine processes %5 %")
            .arg(seconds, 0, 'f', 1)
            .arg(what)
            .arg(100.0 * mainUsed / hz / seconds, 0, 'f', 2)
            .arg(tree.size() - 1)
            .arg(100.0 * treeUsed / hz / seconds, 0, 'f', 2));
    say(QStringLiteral("  by process: %1").arg(parts.join(QStringLiteral(", "))));
    for (qint64 member : tree) {
        if (const std::optional<ProcessMemory> memory = processMemory(member)) {
            use.memory.pss += memory->pss;
            use.memory.uss += memory->uss;
            if (member == clientRenderer) {
                use.clientMemory = memory;
            }
        }
    }
    say(QStringLiteral("  memory: PSS %1 MiB, USS %2 MiB")
            .arg(use.memory.pss, 0, 'f', 0)
            .arg(use.memory.uss, 0, 'f', 0));
    idle.end();
    use.all = 100.0 * treeUsed / hz / seconds;
    return use;
}

int parent(bool startTimes, int idleRounds) {
    demo::DemoServer server;
    if (!server.start(0)) {
        say(QStringLiteral("the demo server did not start"));
        return 1;
    }
    const QString root = server.root();
    say(QStringLiteral("demo server at %1; %2 rounds of the start, %3 of idling; load %4")
            .arg(root)
            .arg(startTimes ? kRounds : 0)
            .arg(idleRounds)
            .arg(loadAverage()));

    if (startTimes) {
        // Each child's report lines by their first word: its own times since its start. The
        // window and the bare page take turns.
        QHash<QString, QList<qint64>> window;
        QHash<QString, QList<qint64>> bare;
        const auto run = [&](const QString& mode, QHash<QString, QList<qint64>>& times) {
            Child child;
            if (!child.start({mode, root})) {
                return;
            }
            while (const std::optional<QString> line = child.line(60000)) {
                const QStringList words = line->split(u' ');
                times[words.first()].append(words.value(1).toLongLong());
                if (words.first() == QLatin1String("ready")) {
                    times[QStringLiteral("total")].append(child.clock.elapsed());
                    break;
                }
            }
            child.end();
        };
        for (int round = 0; round < kRounds; ++round) {
            run(QStringLiteral("--window"), window);
            run(QStringLiteral("--bare"), bare);
        }
        const auto list = [](const QList<qint64>& v) {
            QStringList s;
            for (qint64 x : v) {
                s << QString::number(x);
            }
            return s.join(QStringLiteral(", "));
        };
        say(QStringLiteral("start -> \"Please Select A File!\": median %1 ms (%2)")
                .arg(median(window[QStringLiteral("total")]),
                     list(window[QStringLiteral("total")])));
        say(QStringLiteral("  in the program, since its main(): client's movie started %1 ms, "
                           "client ready %2 ms, list filled %3 ms; list after client: %4 ms")
                .arg(median(window[QStringLiteral("started")]),
                     median(window[QStringLiteral("client")]),
                     median(window[QStringLiteral("ready")]), [&] {
                         QList<qint64> gaps;
                         const QList<qint64>& client = window[QStringLiteral("client")];
                         const QList<qint64>& ready = window[QStringLiteral("ready")];
                         for (int i = 0; i < std::min(client.size(), ready.size()); ++i) {
                             gaps.append(ready[i] - client[i]);
                         }
                         return median(gaps) + QStringLiteral(" (") + list(gaps) + QLatin1Char(')');
                     }()));
        say(QStringLiteral("bare page with one movie -> movie started: median %1 ms (%2); "
                           "%3 ms since its main()")
                .arg(median(bare[QStringLiteral("total")]), list(bare[QStringLiteral("total")]),
                     median(bare[QStringLiteral("ready")])));

        for (const QString& way :
             {QStringLiteral("outside"), QStringLiteral("hidden"), QStringLiteral("never shown")}) {
            Child child;
            child.start({QStringLiteral("--loader"), root, way});
            say(QStringLiteral("client in a loader placed %1: %2")
                    .arg(way, child.line(30000).value_or(QStringLiteral("no answer"))));
            child.end();
        }
    }

    // The idle cases take turns, so that the machine's other load falls on each alike.
    const QList<std::pair<QString, QString>> idleCases{
        {QStringLiteral("--idle"), QStringLiteral("the program")},
        {QStringLiteral("--idle-each-frame"),
         QStringLiteral("the program, its client's output off, ticked each frame")},
        {QStringLiteral("--idle-before"),
         QStringLiteral("the program, its client's output on, ticked each frame (as before)")},
        {QStringLiteral("--bare-idle"), QStringLiteral("a bare page")},
    };
    const int bareCase = int(idleCases.size()) - 1;
    // Per case, what each round measured; a round a case failed in counts for no ratio.
    QList<QList<std::optional<IdleUse>>> idle(idleCases.size());
    for (int round = 0; round < idleRounds; ++round) {
        say(QStringLiteral("round %1, load %2").arg(round + 1).arg(loadAverage()));
        for (int k = 0; k < idleCases.size(); ++k) {
            idle[k].append(measureIdle(root, idleCases[k].first, idleCases[k].second));
        }
    }
    for (int k = 0; k < idleCases.size() && idleRounds > 0; ++k) {
        QList<double> used, client, pss, uss, clientPss, clientUss;
        for (const std::optional<IdleUse>& each : idle[k]) {
            if (each) {
                used.append(each->all);
                pss.append(each->memory.pss);
                uss.append(each->memory.uss);
            }
            if (each && each->client) {
                client.append(*each->client);
            }
            if (each && each->clientMemory) {
                clientPss.append(each->clientMemory->pss);
                clientUss.append(each->clientMemory->uss);
            }
        }
        say(QStringLiteral("idle, %1: %2 % of one core").arg(idleCases[k].second, spread(used, 1)));
        say(QStringLiteral("  memory: PSS %1 MiB; USS %2 MiB").arg(spread(pss, 0), spread(uss, 0)));
        if (!client.isEmpty()) {
            say(QStringLiteral("  its hidden client's renderer: %1 %; PSS %2 MiB; USS %3 MiB")
                    .arg(spread(client, 1), spread(clientPss, 0), spread(clientUss, 0)));
        }
    }
    for (int k = 0; k < bareCase && idleRounds > 0; ++k) {
        QList<double> ratios;
        for (int round = 0; round < idleRounds; ++round) {
            if (idle[k][round] && idle[bareCase][round] && idle[bareCase][round]->all > 0) {
                ratios.append(idle[k][round]->all / idle[bareCase][round]->all);
            }
        }
        say(QStringLiteral("idle, %1 against the bare page of its round: %2x")
                .arg(idleCases[k].second, spread(ratios, 2)));
    }
    say(QStringLiteral("load at the end %1").arg(loadAverage()));
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    sinceStart().start();
    player::prepareProcess();
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString mode = args.value(1);
    const QString root = args.value(2);
    if (mode == QLatin1String("--window")) {
        return childWindow(root);
    }
    if (mode == QLatin1String("--bare")) {
        return childBarePage(root, false);
    }
    if (mode == QLatin1String("--bare-idle")) {
        return childBarePage(root, true);
    }
    if (mode == QLatin1String("--idle")) {
        return childIdle(root, IdleWay::AsBuilt);
    }
    if (mode == QLatin1String("--idle-each-frame")) {
        return childIdle(root, IdleWay::EachFrame);
    }
    if (mode == QLatin1String("--idle-before")) {
        return childIdle(root, IdleWay::Before);
    }
    if (mode == QLatin1String("--loader")) {
        return childHiddenLoader(root, args.value(3));
    }
    // bench-ui [idle [rounds] | start]: only the idle CPU, rounds times (7), or only the start.
    if (mode == QLatin1String("start")) {
        return parent(true, 0);
    }
    const bool idleOnly = mode == QLatin1String("idle");
    return parent(!idleOnly, idleOnly && !root.isEmpty() ? std::max(1, root.toInt()) : kIdleRounds);
}
