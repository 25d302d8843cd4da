#include "page.h"
#include "player.h"
#include "process.h"
#include "proxy.h"
#include "scheme_handler.h"
#include "script_wait.h"

#include <QColor>
#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <algorithm>

namespace player {

namespace {

// How often the page is asked whether the engine has started a movie whose bytes it has: often
// at first, so the window sees 100 soon, then slowly but for as long as the movie is current,
// since a busy machine can take many seconds to start one (a movie the engine cannot parse stays
// at 99).
constexpr int startedPollFastMs = 2;
constexpr int startedPollSlowMs = 200;
constexpr int startedPollFastForMs = 2'000;

QString nextPageHost() {
    static int count = 0;
    return QStringLiteral("p%1").arg(++count);
}

} // namespace

class FlashPlayer::Impl : public RootMovieObserver {
public:
    explicit Impl(FlashPlayer* owner);
    ~Impl() override;

    void rootProgress(int generation, qint64 received, qint64 total) override;
    void rootFinished(int generation, bool ok) override;

    void pageLoaded(bool ok);
    void beginMovie();
    void handOver();
    void run(const QString& script);
    void pollStarted();

    FlashPlayer* owner;
    // Released after the view is deleted (~Impl): the profile must outlive the page.
    std::shared_ptr<Engine> engine = Engine::shared();
    QString host = nextPageHost();
    QUrl pageUrl;
    QWebEngineView* view = nullptr;
    bool pageReady = false;

    QString movieUrl; // trimmed; empty: no movie
    QString base;
    QString background; // none until set: the movie's own shows
    int generation = 0;
    qint64 received = 0;
    qint64 total = -1;
    bool refused = false; // an address the engine may not fetch: never handed over
    bool handedOver = false;
    bool rootFailed = false;
    bool started = false;
    QTimer startedPoll;
    QElapsedTimer startedPollClock;
    bool pollInFlight = false;
};

FlashPlayer::Impl::Impl(FlashPlayer* owner_) : owner(owner_) {
    pageUrl = QUrl(QStringLiteral("%1://%2/player.html").arg(QLatin1String(pageScheme), host));
    engine->schemeHandler()->addPage(host, this);

    view = new QWebEngineView(owner);
    auto* page = new Page(engine->profile(), pageUrl, view);
    page->setBackgroundColor(Qt::white);
    view->setPage(page);
    view->setContextMenuPolicy(Qt::NoContextMenu); // the engine draws its own menu
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);

    QObject::connect(page, &QWebEnginePage::loadFinished, owner,
                     [this](bool ok) { pageLoaded(ok); });
    // The engine's renderer died: load the page again and with it the current movie.
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, owner, [this] {
        pageReady = false;
        pollInFlight = false;
        view->setUrl(pageUrl);
    });
    startedPoll.setInterval(startedPollFastMs);
    QObject::connect(&startedPoll, &QTimer::timeout, owner, [this] { pollStarted(); });

    view->setUrl(pageUrl);
}

FlashPlayer::Impl::~Impl() {
    engine->schemeHandler()->removePage(host);
    delete view; // before the profile, which `engine` may release right after
}

void FlashPlayer::Impl::pageLoaded(bool ok) {
    // Every navigation the page refuses also ends in a failed load: only a success counts.
    if (!ok || pageReady) {
        return;
    }
    pageReady = true;
    if (!background.isEmpty()) {
        run(pageCall("setBackground", {background}));
    }
    if (handedOver) {
        beginMovie(); // the page was loaded again (its renderer died): fetch the movie anew
    }
    handOver();
}

void FlashPlayer::Impl::run(const QString& script) {
    if (pageReady) {
        view->page()->runJavaScript(script);
    }
}

void FlashPlayer::Impl::beginMovie() {
    ++generation;
    received = 0;
    total = -1;
    refused = false;
    handedOver = false;
    rootFailed = false;
    started = false;
    startedPoll.stop();
    engine->schemeHandler()->dropRoot(host);
    if (movieUrl.isEmpty()) {
        return;
    }
    const QUrl upstream(movieUrl, QUrl::StrictMode);
    if (!upstream.isValid() || !isAllowedUpstream(upstream)) {
        // Nothing the engine could fetch: leave the view plain, as after a failed load.
        refused = true;
        rootFailed = true;
        return;
    }
    // Fetched now, while the engine starts, and handed to it when it asks.
    engine->schemeHandler()->fetchRoot(host, generation, upstream);
}

void FlashPlayer::Impl::handOver() {
    handedOver = true;
    if (movieUrl.isEmpty() || refused) {
        run(pageCall("clear"));
        return;
    }
    const QUrl upstream(movieUrl, QUrl::StrictMode);
    run(pageCall(
        "load",
        {generation, rootAddress(host, generation, upstream).toString(QUrl::FullyEncoded), base}));
}

void FlashPlayer::Impl::rootProgress(int generation_, qint64 received_, qint64 total_) {
    if (generation_ == generation) {
        received = received_;
        total = total_;
    }
}

void FlashPlayer::Impl::rootFinished(int generation_, bool ok) {
    if (generation_ != generation) {
        return;
    }
    rootFailed = !ok;
    if (ok) {
        received = std::max(received, total);
        startedPollClock.start();
        startedPoll.start(startedPollFastMs);
    }
}

void FlashPlayer::Impl::pollStarted() {
    if (pollInFlight) {
        return;
    }
    if (startedPoll.interval() == startedPollFastMs &&
        startedPollClock.elapsed() > startedPollFastForMs) {
        startedPoll.setInterval(startedPollSlowMs);
    }
    if (!pageReady || !handedOver) {
        return;
    }
    pollInFlight = true;
    QPointer<FlashPlayer> alive(owner);
    const int polled = generation;
    view->page()->runJavaScript(
        pageCall("loaded", {polled}), [this, alive, polled](const QVariant& v) {
            ScriptCallbackScope scope;
            if (!alive) {
                return;
            }
            pollInFlight = false;
            if (polled != generation || !v.toBool() || started) {
                return;
            }
            started = true;
            startedPoll.stop();
            // Queued: a slot that reads variables must not run inside this callback.
            QMetaObject::invokeMethod(owner, &FlashPlayer::movieLoaded, Qt::QueuedConnection);
        });
}

FlashPlayer::FlashPlayer(QWidget* parent) : QWidget(parent), d(std::make_unique<Impl>(this)) {}

FlashPlayer::~FlashPlayer() = default;

void FlashPlayer::setMovie(const QString& url) {
    d->movieUrl = url.trimmed();
    d->beginMovie();
    if (d->pageReady) {
        d->handOver(); // otherwise the page does once it has loaded
    }
}

void FlashPlayer::setBase(const QString& url) {
    d->base = url.trimmed();
}

void FlashPlayer::stop() {
    d->run(pageCall("stop"));
}

int FlashPlayer::percentLoaded() const {
    if (d->movieUrl.isEmpty() || d->rootFailed) {
        return 0;
    }
    if (d->started) {
        return 100;
    }
    if (d->total <= 0) {
        return 0;
    }
    return int(std::min<qint64>(99, d->received * 100 / d->total));
}

void FlashPlayer::setBackgroundColor(const QString& hex) {
    static const QRegularExpression sixHexDigits(QStringLiteral("^[0-9A-Fa-f]{6}$"));
    if (!sixHexDigits.match(hex).hasMatch()) {
        return;
    }
    const QString color = QLatin1Char('#') + hex.toLower();
    if (color == d->background) {
        return; // the window repeats this every 500 ms
    }
    d->background = color;
    d->view->page()->setBackgroundColor(QColor(color));
    d->run(pageCall("setBackground", {color}));
}

void FlashPlayer::setVariable(const QString& path, const QString& value) {
    if (!d->movieUrl.isEmpty()) {
        d->run(pageCall("setVar", {path, value}));
    }
}

std::optional<QString> FlashPlayer::getVariable(const QString& path) {
    if (!d->pageReady || d->movieUrl.isEmpty()) {
        return std::nullopt;
    }
    QPointer<FlashPlayer> alive(this);
    const std::optional<QVariant> value =
        evaluateAndWait(d->view->page(), pageCall("getVar", {path}));
    if (!alive || !value || value->typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return value->toString();
}

} // namespace player
