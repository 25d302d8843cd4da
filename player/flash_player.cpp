#include "player/allowed_roots.h"
#include "player/page.h"
#include "player/page_addresses.h"
#include "player/player.h"
#include "player/process.h"
#include "player/renderer_tenants.h"
#include "player/scheme_handler.h"
#include "player/script_wait.h"

#include "net/address.h"

#include <QChildEvent>
#include <QColor>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <QFile>

#include <algorithm>
#include <utility>

#include <signal.h>

namespace player {

namespace {

// A movie whose renderer had to be ended this often (hung or past the memory bound) within one
// setMovie(), the last time alone in it, is not fetched again: the first time it is recovered,
// the second time it fails.
constexpr int kFaultsPerMovie = 2;

FaultPolicy& currentFaultPolicy() {
    static FaultPolicy policy;
    return policy;
}

// The resident size of a process, or 0 when it cannot be read. The kernel's VmRSS line is
// cheap to read, unlike the proportional sizes in smaps.
qint64 residentBytes(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
        }
    }
    return 0;
}

// The view, and each widget it makes inside itself (the one that takes its input among them):
// focus from a click only, no drops, their events seen by the player first.
void adoptWidget(QWidget* widget, QObject* player) {
    widget->setFocusPolicy(Qt::ClickFocus);
    widget->setAcceptDrops(false);
    widget->installEventFilter(player);
    for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        adoptWidget(child, player);
    }
}

// The page's call that makes its movies heard as `sound` says.
QString soundCall(FlashPlayer::Sound sound) {
    const char* mode = "plays";
    switch (sound) {
    case FlashPlayer::Sound::Plays:
        break;
    case FlashPlayer::Sound::Silent:
        mode = "silent";
        break;
    case FlashPlayer::Sound::Off:
        mode = "off";
        break;
    }
    return pageCall("setSound", {QString::fromLatin1(mode)});
}

QString nextPageHost() {
    static int count = 0;
    return QStringLiteral("p%1").arg(++count);
}

} // namespace

void setFaultPolicy(const FaultPolicy& policy) {
    currentFaultPolicy() = policy;
}

class FlashPlayer::Impl : public RootMovieObserver, public RendererTenant {
public:
    Impl(FlashPlayer* owner, Renderer renderer);
    ~Impl() override;

    void rootProgress(int generation, qint64 received, qint64 total) override;
    void rootFinished(int generation, const std::optional<LoadFailure>& failure,
                      Blank blank) override;
    bool holdsMovie() const override {
        return pageState == PageState::Ready &&
               (state == MovieState::HandedOver || state == MovieState::Started);
    }

    // The page's own life. Loading: a fresh page is on its way; Reloading: the page is loaded
    // again because its renderer died, and gets its movie again; Ready: it runs our script.
    enum class PageState { Loading, Ready, Reloading };
    // The current movie's life. Fetching: its bytes are on their way and the page has not
    // been told yet; HandedOver: the page loads it; Started: the engine plays it. Failed
    // holds its cause; the page then shows the blank movie, or nothing for a refused address.
    enum class MovieState { None, Fetching, HandedOver, Started, Failed };
    void changePageState(PageState next);
    void changeMovieState(MovieState next, std::optional<LoadFailure> why = std::nullopt);

    void setMovie(const QString& url);
    void makePage();
    void forgetLoad();
    void beginMovie();
    void handOver();
    QString loadCall() const;
    void run(const QString& script);
    void movieStarted(int startedGeneration);
    void watch();
    void ping();
    void endRenderer();
    void rendererEnded();
    void moveToOwnRenderer();
    bool endedByTheEngine() const;

    FlashPlayer* owner;
    // Released after the view is deleted (~Impl): the profile must outlive the page.
    std::shared_ptr<BrowserProfile> profile;
    QString host = nextPageHost();
    QUrl pageUrl;
    QWebEngineView* view = nullptr;
    QVBoxLayout* layout = nullptr;
    // A view left for one of our own renderers, and its profile: deleted soon after, the view
    // first.
    QPointer<QWebEngineView> retiredView;
    std::shared_ptr<BrowserProfile> retiredProfile;
    PageState pageState = PageState::Loading;

    MovieState state = MovieState::None;
    std::optional<LoadFailure> failure; // set exactly while Failed
    QString address;                    // as set, trimmed; empty: no movie
    QUrl upstream;                      // the address parsed; empty when refused

    QString base;
    bool asksAgain = true;
    QString background; // none until set: the movie's own shows
    Sound sound = Sound::Plays;
    int framesPerTick = 1;
    int generation = 0;
    qint64 received = 0;
    qint64 total = -1;

    // The watchdog: pings the page while it has a movie, and looks at its renderer's size.
    QTimer watchdog;
    QElapsedTimer pingClock; // running while a ping is unanswered
    int pingNumber = 0;
    // The engine panicked, trapped or never started a movie: the page is loaded afresh before
    // the next one.
    bool pageSpoilt = false;
    QElapsedTimer startClock; // since the current movie's last byte, until it starts

    // How often the current movie's renderer was ended for a fault since its setMovie(). A
    // movie fails only for a fault it was alone in its renderer for (RendererEnd).
    int faults = 0;
};

FlashPlayer::Impl::Impl(FlashPlayer* owner_, Renderer renderer)
    : owner(owner_), profile(renderer == Renderer::OwnRenderer ? BrowserProfile::own()
                                                               : BrowserProfile::shared()) {
    pageUrl = QUrl(QStringLiteral("%1://%2/player.html").arg(QLatin1String(kPageScheme), host));
    layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    makePage();

    watchdog.setInterval(currentFaultPolicy().pingIntervalMs);
    QObject::connect(&watchdog, &QTimer::timeout, owner, [this] { watch(); });
    watchdog.start();

    changePageState(PageState::Loading);
}

// The view and its page in the player's current profile, not yet loaded.
void FlashPlayer::Impl::makePage() {
    profile->tenants().join(this);
    profile->schemeHandler()->addPage(host, this);
    view = new QWebEngineView(owner);
    auto* page = new Page(profile->webEngineProfile(), pageUrl, view);
    page->setBackgroundColor(background.isEmpty() ? QColor(Qt::white) : QColor(background));
    view->setPage(page);
    view->setContextMenuPolicy(Qt::NoContextMenu); // the owner's menu comes from eventFilter
    adoptWidget(view, owner);
    layout->addWidget(view);

    // Every navigation the page refuses also ends in a failed load: only a success counts.
    QObject::connect(page, &QWebEnginePage::loadFinished, owner, [this](bool ok) {
        if (ok && pageState != PageState::Ready) {
            changePageState(PageState::Ready);
        }
    });
    // The engine's renderer died: load the page again and with it the current movie.
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, owner,
                     [this] { rendererEnded(); });
    QObject::connect(page, &Page::engineFaulted, owner, [this] { pageSpoilt = true; });
    QObject::connect(page, &Page::movieStarted, owner,
                     [this](int startedGeneration) { movieStarted(startedGeneration); });
}

FlashPlayer::Impl::~Impl() {
    profile->tenants().leave(this);
    profile->schemeHandler()->removePage(host);
    delete view; // before the profile, which `profile` may release right after
    delete retiredView;
}

// The page's life changes here alone, with what each state begins.
void FlashPlayer::Impl::changePageState(PageState next) {
    const PageState previous = std::exchange(pageState, next);
    switch (next) {
    case PageState::Loading:
    case PageState::Reloading:
        // A fresh page: unspoilt, and a late answer of the one it replaces means nothing.
        pageSpoilt = false;
        pingClock.invalidate();
        ++pingNumber;
        view->setUrl(pageUrl);
        return;
    case PageState::Ready:
        run(pageCall("configure", {pageAddressing(host)}));
        if (!background.isEmpty()) {
            run(pageCall("setBackground", {background}));
        }
        if (sound != Sound::Plays) {
            run(soundCall(sound)); // a fresh page plays and ticks each frame until told
        }
        if (framesPerTick != 1) {
            run(pageCall("setFramesPerTick", {framesPerTick}));
        }
        if (previous == PageState::Reloading && state != MovieState::None && !endedByTheEngine()) {
            beginMovie(); // the page lost the movie with its renderer: fetch it anew
        }
        handOver();
        return;
    }
}

// The movie's life changes here alone, with what each state begins; `why` goes with Failed.
void FlashPlayer::Impl::changeMovieState(MovieState next, std::optional<LoadFailure> why) {
    Q_ASSERT(why.has_value() == (next == MovieState::Failed));
    state = next;
    failure = std::move(why);
    switch (next) {
    case MovieState::None:
    case MovieState::HandedOver:
        return;
    case MovieState::Fetching:
        // Fetched now, while the engine starts, and handed to it when it asks.
        profile->schemeHandler()->fetchRoot(host, generation, upstream, asksAgain);
        return;
    case MovieState::Started:
        // Queued: a slot that reads variables must not run inside the page's signal.
        QMetaObject::invokeMethod(owner, &FlashPlayer::movieLoaded, Qt::QueuedConnection);
        return;
    case MovieState::Failed:
        QMetaObject::invokeMethod(owner, &FlashPlayer::movieFailed, Qt::QueuedConnection);
        return;
    }
}

void FlashPlayer::Impl::setMovie(const QString& url) {
    profile->tenants().movieSet(this);
    faults = 0;
    address = url.trimmed();
    beginMovie();
    if (pageState != PageState::Ready) {
        return; // the page hands the movie over once it has loaded
    }
    if (pageSpoilt) {
        changePageState(PageState::Loading); // a fresh page: the engine's memory is returned
    } else {
        handOver();
    }
}

void FlashPlayer::Impl::run(const QString& script) {
    if (pageState == PageState::Ready) {
        view->page()->runJavaScript(script);
    }
}

// Ends what the current load left running and numbers the next one, so that a late report of
// this one means nothing.
void FlashPlayer::Impl::forgetLoad() {
    ++generation;
    received = 0;
    total = -1;
    upstream.clear();
    startClock.invalidate();
    profile->schemeHandler()->dropRoot(host);
    profile->schemeHandler()->dropSubLoads(host);
}

void FlashPlayer::Impl::beginMovie() {
    forgetLoad();
    if (address.isEmpty()) {
        changeMovieState(MovieState::None);
        return;
    }
    // Written as a user or a list writes it: a space or a non-ASCII letter is encoded, as a
    // browser would, not refused.
    const std::optional<QUrl> parsed = net::parseAddress(address);
    const std::optional<QUrl> reachable = parsed ? reachableUpstream(*parsed) : std::nullopt;
    if (!reachable) {
        // Nothing the engine could fetch: leave the view plain, as after a failed load.
        changeMovieState(MovieState::Failed, LoadFailure{LoadFailure::Cause::RefusedAddress});
        return;
    }
    upstream = *reachable;
    changeMovieState(MovieState::Fetching);
}

void FlashPlayer::Impl::handOver() {
    if (state == MovieState::Fetching) {
        changeMovieState(MovieState::HandedOver);
    }
    run(upstream.isEmpty() ? pageCall("clear") : loadCall());
}

// The page's call that loads the current movie (or, after a failure, the blank in its place).
QString FlashPlayer::Impl::loadCall() const {
    // The movie sees the address it was made for (an archive's capture shows the original), and
    // its relative and host-relative addresses are taken against that, so they reach the same
    // server or archive. As a Flash player given no base, the base is the movie's own address
    // (the engine takes a base as a folder, so it gets the movie's).
    const QUrl shown = shownAddress(upstream);
    const QString shownBase =
        base.isEmpty()
            ? shown.adjusted(QUrl::RemoveFilename | QUrl::RemoveQuery | QUrl::RemoveFragment)
                  .toString(QUrl::FullyEncoded)
            : shownAddress(QUrl(base)).toString(QUrl::FullyEncoded);
    QVariantList parts;
    for (int part = 0; part < kRootParts; ++part) {
        parts.append(
            rootPartAddress(host, generation, part, upstream).toString(QUrl::FullyEncoded));
    }
    return pageCall("load", {generation,
                             rootAddress(host, generation, upstream).toString(QUrl::FullyEncoded),
                             shown.toString(QUrl::FullyEncoded), shownBase,
                             QVariantMap{{QStringLiteral("urls"), parts},
                                         {QStringLiteral("blockBytes"), kRootPartBlock}}});
}

void FlashPlayer::Impl::rootProgress(int generation_, qint64 received_, qint64 total_) {
    if (generation_ == generation) {
        received = received_;
        total = total_;
    }
}

void FlashPlayer::Impl::rootFinished(int generation_, const std::optional<LoadFailure>& rootFailure,
                                     Blank blank) {
    if (generation_ != generation) {
        return;
    }
    if (!rootFailure) {
        received = std::max(received, total);
        startClock.start();
        return;
    }
    if (blank == Blank::AskedAgain && state == MovieState::HandedOver) {
        // The page's load failed midway: it loads again and gets the blank, under a number
        // of its own, so that a late request of the failed load takes no part of it.
        const int failed = generation++;
        profile->schemeHandler()->renumberRoot(host, failed, generation);
        handOver();
    }
    changeMovieState(MovieState::Failed, *rootFailure);
}

// The page reports each movie the engine starts. One it cannot parse is never reported: it stays
// at 99, and past the watchdog's start timeout the page is loaded afresh before the next movie.
void FlashPlayer::Impl::movieStarted(int startedGeneration) {
    if (startedGeneration != generation || state != MovieState::HandedOver) {
        return; // an earlier load's, or the blank movie of a failed one
    }
    changeMovieState(MovieState::Started);
}

void FlashPlayer::Impl::watch() {
    const FaultPolicy& policy = currentFaultPolicy();
    if (pageState != PageState::Ready) {
        return;
    }
    if (residentBytes(view->page()->renderProcessPid()) > policy.rendererMemoryLimitBytes) {
        endRenderer();
        return;
    }
    if (!holdsMovie()) {
        pingClock.invalidate();
        return;
    }
    if (state == MovieState::HandedOver && startClock.isValid() &&
        startClock.elapsed() > policy.startTimeoutMs) {
        pageSpoilt = true;
    }
    if (!pingClock.isValid()) {
        ping();
    } else if (pingClock.elapsed() > policy.hangTimeoutMs) {
        endRenderer();
    }
}

// Asks the page whether its engine faulted; the answer's not coming in time is a hang.
void FlashPlayer::Impl::ping() {
    pingClock.start();
    const int number = ++pingNumber;
    QPointer<FlashPlayer> alive(owner);
    view->page()->runJavaScript(pageCall("faulted"), [this, alive, number](const QVariant& v) {
        ScriptCallbackScope scope;
        if (!alive || number != pingNumber) {
            return;
        }
        pingClock.invalidate();
        if (v.toBool()) {
            pageSpoilt = true;
        }
    });
}

// Recovers the page as after a crash: renderProcessTerminated loads it and its movie again,
// unless the movie has been ended too often.
void FlashPlayer::Impl::endRenderer() {
    const qint64 pid = view->page()->renderProcessPid();
    pingClock.invalidate();
    ++pingNumber; // a late answer of the dead page means nothing
    if (pid <= 0) {
        return;
    }
    // Every page of this profile lives in this renderer and ends with it.
    profile->tenants().endForFault();
    ::kill(pid_t(pid), SIGKILL);
}

// The page's renderer is gone: ended for a fault or crashed by itself. The page is loaded again
// and with it the movie, unless that movie has now been ended kFaultsPerMovie times.
void FlashPlayer::Impl::rendererEnded() {
    const RendererEnd end = profile->tenants().takeEnd(this);
    if (end != RendererEnd::NotForFault) {
        ++faults;
    }
    if (end == RendererEnd::FaultAlone && faults >= kFaultsPerMovie &&
        state != MovieState::Failed) {
        // Not fetched again: it would only hang or flood its renderer once more.
        forgetLoad();
        changeMovieState(MovieState::Failed, LoadFailure{LoadFailure::Cause::EngineFault});
    }
    if (end == RendererEnd::FaultSharedNewest) {
        moveToOwnRenderer();
    }
    changePageState(PageState::Reloading);
}

// A fresh view and page in a profile of this player's own, to be loaded and given the movie
// again like a page whose renderer died. The old view goes once its signal has returned, and its
// profile after it.
void FlashPlayer::Impl::moveToOwnRenderer() {
    profile->tenants().leave(this);
    profile->schemeHandler()->removePage(host); // and what it fetched for the page
    QObject::disconnect(view->page(), nullptr, owner, nullptr);
    layout->removeWidget(view);
    view->hide();
    delete retiredView; // one left from an earlier move, long idle
    retiredView = view;
    retiredProfile = std::exchange(profile, BrowserProfile::own());
    QMetaObject::invokeMethod(
        owner,
        [this] {
            delete retiredView;
            retiredProfile.reset();
        },
        Qt::QueuedConnection);
    makePage();
}

bool FlashPlayer::Impl::endedByTheEngine() const {
    return state == MovieState::Failed && failure &&
           failure->cause == LoadFailure::Cause::EngineFault;
}

bool FlashPlayer::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ChildAdded:
    case QEvent::ChildPolished:
        // The view makes the widget that takes its input when its page first shows, and sets
        // that one's focus policy itself: taken again each time.
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) {
            adoptWidget(child, this);
        }
        break;
    case QEvent::KeyPress: {
        // The engine would keep Tab for the movie's own controls, and the focus with it.
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool plain = !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
        if (plain && (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)) {
            const bool backwards =
                key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
            focusNextPrevChild(!backwards);
            return true;
        }
        break;
    }
    case QEvent::ContextMenu:
        if (contextMenuPolicy() == Qt::CustomContextMenu) {
            const auto* menu = static_cast<QContextMenuEvent*>(event);
            emit customContextMenuRequested(mapFromGlobal(menu->globalPos()));
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

FlashPlayer::FlashPlayer(QWidget* parent, Renderer renderer)
    : QWidget(parent), d_(std::make_unique<Impl>(this, renderer)) {}

FlashPlayer::~FlashPlayer() = default;

void FlashPlayer::setMovie(const QString& url) {
    d_->setMovie(url);
}

void FlashPlayer::setBase(const QString& url) {
    d_->base = url.trimmed();
}

void FlashPlayer::setAsksAgain(bool asksAgain) {
    d_->asksAgain = asksAgain;
}

void FlashPlayer::stop() {
    d_->run(pageCall("stop"));
}

int FlashPlayer::percentLoaded() const {
    switch (d_->state) {
    case Impl::MovieState::None:
    case Impl::MovieState::Failed:
        return 0;
    case Impl::MovieState::Started:
        return 100;
    case Impl::MovieState::Fetching:
    case Impl::MovieState::HandedOver:
        break;
    }
    if (d_->total <= 0) {
        return 0;
    }
    return int(std::min<qint64>(99, d_->received * 100 / d_->total));
}

std::optional<LoadFailure> FlashPlayer::loadFailure() const {
    return d_->failure;
}

void FlashPlayer::setBackgroundColor(const QString& hex) {
    static const QRegularExpression kSixHexDigits(QStringLiteral("^[0-9A-Fa-f]{6}$"));
    if (!kSixHexDigits.match(hex).hasMatch()) {
        return;
    }
    const QString color = QLatin1Char('#') + hex.toLower();
    if (color == d_->background) {
        return; // the window repeats this every 500 ms
    }
    d_->background = color;
    d_->view->page()->setBackgroundColor(QColor(color));
    d_->run(pageCall("setBackground", {color}));
}

void FlashPlayer::setSound(Sound sound) {
    d_->sound = sound;
    d_->run(soundCall(sound));
}

void FlashPlayer::setFramesPerTick(int frames) {
    d_->framesPerTick = std::max(1, frames);
    d_->run(pageCall("setFramesPerTick", {d_->framesPerTick}));
}

void FlashPlayer::setVariable(const QString& path, const QString& value) {
    if (d_->state != Impl::MovieState::None) {
        d_->run(pageCall("setVar", {path, value}));
    }
}

std::optional<QString> FlashPlayer::getVariable(const QString& path) {
    if (d_->pageState != Impl::PageState::Ready || d_->state == Impl::MovieState::None) {
        return std::nullopt;
    }
    QPointer<FlashPlayer> alive(this);
    const std::optional<QVariant> value =
        evaluateAndWait(d_->view->page(), pageCall("getVar", {path}));
    if (!alive || !value || value->typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return value->toString();
}

} // namespace player
