#include "player/process.h"
#include "player/player.h"
#include "player/scheme_handler.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlScheme>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace player {

namespace {

// Three players with a movie each, PSS summed over all processes (bench-player): about
// 850 MiB by default (one renderer per player), 500-550 MiB with one shared renderer, and
// 60 MiB less again when the engine's 14 MB of WebAssembly is compiled only as it runs. The
// limit holds for each profile: a player with a profile of its own gets its own renderer.
// Site isolation is not needed: every page is ours, and movies reach the network only
// through our handler.
constexpr char kEngineFlags[] = "--renderer-process-limit=1 --disable-site-isolation-trials "
                                "--js-flags=--wasm-lazy-compilation";

void appendEnvironmentFlags(const char* name, const QByteArray& flags) {
    QByteArray value = qgetenv(name);
    if (!value.isEmpty()) {
        value += ' ';
    }
    qputenv(name, value + flags);
}

// Whether OpenGL here runs on a graphics processor rather than a software rasteriser.
bool openGlIsHardware() {
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface)) {
        return false;
    }
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const QByteArray renderer = QByteArray(name).toLower();
    context.doneCurrent();
    return !renderer.isEmpty() && !renderer.contains("llvmpipe") &&
           !renderer.contains("softpipe") && !renderer.contains("swiftshader") &&
           !renderer.contains("software");
}

// Without a graphics processor, composing the engine's frames through software OpenGL costs
// about half a core for an idle movie; Qt Quick's own software renderer costs a fifth of that
// (bench-ui). Machines with a real GPU keep OpenGL; a backend the user chose stands.
void chooseCompositor() {
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || openGlIsHardware()) {
        return;
    }
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

// Without a session bus in the environment, D-Bus looks for the user's bus in XDG_RUNTIME_DIR
// and, without that too, autolaunches one (dbus-x11 under X11): a daemon that outlives the
// program and ~/.dbus/ in the user's home, for a program that needs no bus at all. An address
// that connects nowhere keeps Qt and the engine from it; a user's bus is left to be found.
void keepFromAutolaunchedBus() {
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) {
        return;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"))) {
        return;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null");
}

} // namespace

// The engine's processes allocate with the C library's malloc, which keeps freed memory for
// reuse. A renderer allocates and frees some 90 MiB while its engine starts and its movies warm
// up, and malloc kept nearly all of it, unused but resident, for as long as the renderer lived
// (bench-player: three players 530-650 MiB PSS before, 310-360 with this). From 32 KiB on, a
// block is now mapped for itself and unmapped when freed. Idle CPU is the same; a renderer's
// first engine start takes about 150 ms longer (bench-ui start: a bare page's movie starts at
// 610 ms, not 450; the list comes as soon as before, the client's own loading being longer).
// 64 KiB would cost 30 ms and keep 470 MiB.
QByteArray engineTunables(const QByteArray& users) {
    constexpr char kThreshold[] = "glibc.malloc.mmap_threshold";
    if (users.contains(kThreshold)) {
        return users; // the user's own choice stands
    }
    const QByteArray ours = QByteArray(kThreshold) + "=32768";
    return users.isEmpty() ? ours : users + ':' + ours;
}

void prepareProcess() {
    // Set before the engine starts its processes, it reaches them (and whatever else the program
    // starts), not this one: malloc read its settings when this process started.
    qputenv("GLIBC_TUNABLES", engineTunables(qgetenv("GLIBC_TUNABLES")));
    keepFromAutolaunchedBus();
    // Mesa fills ~/.cache/mesa_shader_cache whenever OpenGL is probed or used; the program
    // writes no file but those the user saves.
    if (!qEnvironmentVariableIsSet("MESA_SHADER_CACHE_DISABLE")) {
        qputenv("MESA_SHADER_CACHE_DISABLE", "true");
    }
    // Chromium refuses to start as root without this; ordinary users keep their sandbox.
#ifdef Q_OS_UNIX
    if (geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
#endif
    appendEnvironmentFlags("QTWEBENGINE_CHROMIUM_FLAGS", kEngineFlags);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    // Not LocalAccessAllowed: with it a movie could read local files.
    QWebEngineUrlScheme scheme(kPageScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

std::shared_ptr<BrowserProfile> BrowserProfile::own() {
    // Here and not in prepareProcess(): probing OpenGL needs the application object, which
    // prepareProcess() precedes, and the choice must be made before the first view exists.
    static const bool compositorChosen = (chooseCompositor(), true);
    Q_UNUSED(compositorChosen);
    return std::shared_ptr<BrowserProfile>(new BrowserProfile);
}

std::shared_ptr<BrowserProfile> BrowserProfile::shared() {
    static std::weak_ptr<BrowserProfile> current;
    std::shared_ptr<BrowserProfile> profile = current.lock();
    if (!profile) {
        profile = own();
        current = profile;
    }
    return profile;
}

BrowserProfile::BrowserProfile()
    : profile_(new QWebEngineProfile), handler_(new SchemeHandler(profile_)) {
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile_->installUrlSchemeHandler(kPageScheme, handler_);
    QWebEngineSettings* settings = profile_->settings();
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
}

BrowserProfile::~BrowserProfile() {
    delete profile_; // also deletes the handler, its child
}

} // namespace player
