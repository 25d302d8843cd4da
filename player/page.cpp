#include "page.h"

#include <QLoggingCategory>
#include <QWebEngineFullScreenRequest>

namespace player {

namespace {
// Off unless asked for (QT_LOGGING_RULES="skerrow.player.page.debug=true").
Q_LOGGING_CATEGORY(pageLog, "skerrow.player.page", QtWarningMsg)
} // namespace

Page::Page(QWebEngineProfile* profile, const QUrl& pageUrl, QObject* parent)
    : QWebEnginePage(profile, parent), pageUrl_(pageUrl) {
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

void Page::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                    const QString&) {
    qCDebug(pageLog) << line << message;
}

} // namespace player
