#pragma once
// Calling the page's script and waiting for its answer, for the player's synchronous reads.

#include <QString>
#include <QVariant>

#include <optional>

class QWebEnginePage;

namespace player {

inline constexpr int scriptWaitTimeoutMs = 2000;

// Runs script in the page and returns its result, or nothing after scriptWaitTimeoutMs or
// when called from inside one of the player's own script callbacks (waiting there would
// never end). While waiting, timers, network and engine events are served; user input
// is held back until the wait ends.
std::optional<QVariant> evaluateAndWait(QWebEnginePage* page, const QString& script);

// Marks a script callback of the player for as long as it lives.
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
