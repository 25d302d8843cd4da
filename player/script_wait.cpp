#include "player/script_wait.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <memory>

namespace player {

namespace {
// Process-wide, not per player: every player's page answers through the one engine.
int callbackDepth = 0;
} // namespace

ScriptCallbackScope::ScriptCallbackScope() {
    ++callbackDepth;
}

ScriptCallbackScope::~ScriptCallbackScope() {
    --callbackDepth;
}

std::optional<QVariant> evaluateAndWait(QWebEnginePage* page, const QString& script) {
    if (callbackDepth > 0) {
        return std::nullopt;
    }
    // Shared with the callback, which may run after this wait gave up.
    struct Answer {
        std::optional<QVariant> value;
        QEventLoop* loop = nullptr;
    };
    auto answer = std::make_shared<Answer>();
    page->runJavaScript(script, QWebEngineScript::MainWorld, [answer](const QVariant& value) {
        answer->value = value;
        if (answer->loop) {
            answer->loop->quit();
        }
    });
    if (!answer->value) {
        QEventLoop loop;
        QTimer::singleShot(kScriptWaitTimeoutMs, &loop, &QEventLoop::quit);
        answer->loop = &loop;
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        answer->loop = nullptr;
    }
    return answer->value;
}

QString pageCall(const char* function, const QVariantList& arguments) {
    // JSON text is a valid script literal, so no argument can break out of its string.
    const QByteArray list =
        QJsonDocument(QJsonArray::fromVariantList(arguments)).toJson(QJsonDocument::Compact);
    return QStringLiteral("skerrowPlayer.%1(...%2)")
        .arg(QLatin1String(function), QString::fromUtf8(list));
}

} // namespace player
