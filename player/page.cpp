#include "player/page.h"

#include <QLoggingCategory>
#include <QWebEngineFullScreenRequest>

namespace player {

namespace {
// Off unless asked for (QT_LOGGING_RULES="skerrow.player.page.debug=true").
Q_LOGGING_CATEGORY(pageLog, "skerrow.player.page", QtWarningMsg)

// What player.js logs when the engine has started a load's movie, followed by its number.
constexpr QLatin1String kStartedReport("skerrowPlayer started ");
} // namespace

Page::Page(QWebEngineProfile* profile, const QUrl& pageUrl, QObject* parent)
    : QWebEnginePage(profile, parent), pageUrl_(pageUrl),
      scriptUrl_(pageUrl.resolved(QUrl(QStringLiteral("player.js"))).toString()) {
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, Feature feature) {
                setFeaturePermission(origin, feature, PermissionDeniedByUser);
            });
    connect(this, &QWebEnginePage::fullScreenRequested, this,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
}

bool Page::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    // Each refusal makes the engine report one more failed load; the player ignores those.
    return url == pageUrl_;
}

QWebEnginePage* Page::createWindow(WebWindowType) {
    return nullptr;
}

QStringList Page::chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) {
    return {};
}

void Page::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                    int line, const QString& source) {
    qCDebug(pageLog) << line << message;
    if (level == InfoMessageLevel && source == scriptUrl_ && message.startsWith(kStartedReport)) {
        bool isNumber = false;
        const int generation = message.sliced(kStartedReport.size()).toInt(&isNumber);
        if (isNumber) {
            emit movieStarted(generation);
        }
        return;
    }
    // A trap ends as an uncaught RuntimeError, a Rust panic as "panicked at", and every later
    // call into the broken engine fails to lock it.
    if (level == ErrorMessageLevel &&
        (message.contains(QLatin1String("RuntimeError")) ||
         message.contains(QLatin1String("panicked at")) ||
         message.contains(QLatin1String("Unable to lock Ruffle core")))) {
        emit engineFaulted();
    }
}

} // namespace player
