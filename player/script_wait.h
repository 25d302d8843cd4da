#pragma once
// Calling the page's script and waiting for its answer, for the player's synchronous reads.

#include <QString>
#include <QVariant>

#include <optional>

class QWebEnginePage;

namespace player {

inline constexpr int kScriptWaitTimeoutMs = 2000;

// Runs script in the page and returns its result, or nothing after kScriptWaitTimeoutMs or
// when called from inside a script callback of any player: the players share one engine,
// whose answers wait until that callback returns, so waiting there would never end. While waiting,
// timers, network and engine events are served; user input is held back until the wait ends.
std::optional<QVariant> evaluateAndWait(QWebEnginePage* page, const QString& script);

// Marks a script callback of a player for as long as it lives (counted for the whole process).
class ScriptCallbackScope {
public:
    ScriptCallbackScope();
    ~ScriptCallbackScope();
    ScriptCallbackScope(const ScriptCallbackScope&) = delete;
    ScriptCallbackScope& operator=(const ScriptCallbackScope&) = delete;
};

// A call of the page's API object: skerrowPlayer.<function>(<arguments as JSON>).
QString pageCall(const char* function, const QVariantList& arguments = {});

} // namespace player
