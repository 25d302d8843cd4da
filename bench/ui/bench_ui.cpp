// bench-ui: how long the program takes from process start to "Please Select A File!" against
// the demo server, next to the engine's own start for a bare page with one movie; how much CPU
// the program uses idling with a movie fully loaded; and whether a hidden loader runs at all.
// Each measurement runs in a child process of this program, started afresh for every round.

#include "demo/demo_server.h"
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

#include <cstdio>
#include <optional>

#include <unistd.h>

namespace {

constexpr int kRounds = 3;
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

int childWindow(const QString& root) {
    ui::Form1* window = openWindow(root);
    auto* status = window->findChild<QLineEdit*>(QStringLiteral("txtLoad"));
    QObject::connect(status, &QLineEdit::textChanged, [](const QString& text) {
        if (text == QLatin1String("Please Select A File!")) {
            say(QStringLiteral("ready"));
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
        say(stay ? QStringLiteral("loaded") : QStringLiteral("ready"));
        if (!stay)
            QCoreApplication::exit(0);
    });
    bare->setMovie(root + kTownPath);
    bare->show();
    return QApplication::exec();
}

// The program previewing "Town"; with quiet, its own timers stop once the movie is loaded, so
// that the difference to the program shows what the ticks cost.
int childIdle(const QString& root, bool quiet) {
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
        if (text != QLatin1String("Fully Loaded! Please Select Another File!"))
            return;
        if (quiet)
            for (QTimer* timer : window->findChildren<QTimer*>())
                timer->stop();
        say(QStringLiteral("loaded"));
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
    if (way == QLatin1String("outside"))
        loader->move(16, 360); // below the window's client area, as in the program
    else
        loader->move(16, 16);
    if (way == QLatin1String("never shown"))
        loader->hide();
    window.show();
    if (way == QLatin1String("hidden"))
        loader->hide();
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
            if (waited.elapsed() > timeoutMs || process.state() == QProcess::NotRunning)
                return std::nullopt;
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
std::optional<long long> cpuTicks(qint64 pid, qint64* parent = nullptr) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    if (parent)
        *parent = fields[1].toLongLong();
    return fields[11].toLongLong() + fields[12].toLongLong();
}

// The process and every process below it, by walking /proc.
QList<qint64> processTree(qint64 root) {
    QHash<qint64, qint64> parents;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        qint64 parent = 0;
        if (number && cpuTicks(pid, &parent))
            parents.insert(pid, parent);
    }
    QList<qint64> tree{root};
    for (int i = 0; i < tree.size(); ++i)
        for (auto it = parents.cbegin(); it != parents.cend(); ++it)
            if (it.value() == tree[i])
                tree.append(it.key());
    return tree;
}

long long treeTicks(const QList<qint64>& tree) {
    long long sum = 0;
    for (qint64 pid : tree)
        sum += cpuTicks(pid).value_or(0);
    return sum;
}

QString median(QList<qint64> values) {
    if (values.isEmpty())
        return QStringLiteral("-");
    std::sort(values.begin(), values.end());
    return QString::number(values[values.size() / 2]);
}

// CPU used by the child and by all of it over kIdleSeconds once it reports "loaded".
void measureIdle(const QString& root, const QString& mode, const QString& what) {
    Child idle;
    idle.start({mode, root});
    if (idle.line(60000) != QStringLiteral("loaded")) {
        say(QStringLiteral("idle %1: the movie never loaded").arg(what));
        idle.end();
        return;
    }
    QThread::sleep(1); // let the first frames settle
    const long hz = sysconf(_SC_CLK_TCK);
    const qint64 pid = idle.process.processId();
    const QList<qint64> tree = processTree(pid);
    const long long mainBefore = cpuTicks(pid).value_or(0);
    const long long treeBefore = treeTicks(tree);
    QElapsedTimer clock;
    clock.start();
    QThread::sleep(kIdleSeconds);
    const double seconds = clock.elapsed() / 1000.0;
    const long long mainUsed = cpuTicks(pid).value_or(0) - mainBefore;
    const long long treeUsed = treeTicks(tree) - treeBefore;
    say(QStringLiteral("idle %1 s, %2 with a movie loaded: its process %3 % of one core, with "
                       "its %4 engine processes %5 %")
            .arg(seconds, 0, 'f', 1)
            .arg(what)
            .arg(100.0 * mainUsed / hz / seconds, 0, 'f', 2)
            .arg(tree.size() - 1)
            .arg(100.0 * treeUsed / hz / seconds, 0, 'f', 2));
    idle.end();
}

int parent() {
    demo::DemoServer server;
    if (!server.start(0)) {
        say(QStringLiteral("the demo server did not start"));
        return 1;
    }
    const QString root = server.root();
    say(QStringLiteral("demo server at %1; %2 rounds each").arg(root).arg(kRounds));

    const auto timeToReady = [&](const QString& mode) {
        QList<qint64> times;
        for (int round = 0; round < kRounds; ++round) {
            Child child;
            if (!child.start({mode, root}))
                continue;
            if (child.line(60000) == QStringLiteral("ready"))
                times.append(child.clock.elapsed());
            child.end();
        }
        return times;
    };
    const QList<qint64> window = timeToReady(QStringLiteral("--window"));
    const QList<qint64> bare = timeToReady(QStringLiteral("--bare"));
    const auto list = [](const QList<qint64>& v) {
        QStringList s;
        for (qint64 x : v)
            s << QString::number(x);
        return s.join(QStringLiteral(", "));
    };
    say(QStringLiteral("start -> \"Please Select A File!\": median %1 ms (%2)")
            .arg(median(window), list(window)));
    say(QStringLiteral("bare page with one movie -> movie started: median %1 ms (%2)")
            .arg(median(bare), list(bare)));

    for (const QString& way :
         {QStringLiteral("outside"), QStringLiteral("hidden"), QStringLiteral("never shown")}) {
        Child child;
        child.start({QStringLiteral("--loader"), root, way});
        say(QStringLiteral("client in a loader placed %1: %2")
                .arg(way, child.line(30000).value_or(QStringLiteral("no answer"))));
        child.end();
    }

    measureIdle(root, QStringLiteral("--idle"), QStringLiteral("the program"));
    measureIdle(root, QStringLiteral("--idle-quiet"),
                QStringLiteral("the program with its timers stopped"));
    measureIdle(root, QStringLiteral("--bare-idle"), QStringLiteral("a bare page"));
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    player::prepareProcess();
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString mode = args.value(1);
    const QString root = args.value(2);
    if (mode == QLatin1String("--window"))
        return childWindow(root);
    if (mode == QLatin1String("--bare"))
        return childBarePage(root, false);
    if (mode == QLatin1String("--bare-idle"))
        return childBarePage(root, true);
    if (mode == QLatin1String("--idle"))
        return childIdle(root, false);
    if (mode == QLatin1String("--idle-quiet"))
        return childIdle(root, true);
    if (mode == QLatin1String("--loader"))
        return childHiddenLoader(root, args.value(3));
    return parent();
}
