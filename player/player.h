#pragma once
// The player control: a Flash movie player widget hosting the Ruffle engine.

#include "net/retry.h"
#include "net/timeouts.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

namespace player {

// Call once in main() before the QApplication is constructed: registers the page's URL
// scheme and sets the process-wide engine switches (sandbox when root, renderer limit, no
// shader cache unless the user set MESA_SHADER_CACHE_DISABLE, no session bus autolaunched when
// there is none).
void prepareProcess();

// Nothing when the player's page and engine files are where the program was installed with
// them (or in its build folder), every file the page loads (ruffle.js, the core scripts and the
// WebAssembly modules it names) included; else a sentence for the user that names the first
// missing file.
std::optional<QString> missingEngineFiles();
// The engine's version as its files give it ("0.6.0"); nothing when they cannot be read.
std::optional<QString> engineVersion();
// The engine's licence: it may be used under either.
inline constexpr char kEngineLicence[] = "MIT or Apache-2.0";

// Movies may fetch only from these roots' hosts (scheme://host[:port]); everything else
// they ask for is refused. A root that is a web archive's prefix followed by an original root
// (collection/archive_root.h) also lets movies ask for the original server: they get the
// archive's captures and see the original addresses. Call before the first player loads a movie.
void setAllowedRoots(const QStringList& roots);

// A folder laid out as Save All writes it (each file at its path under root, and SHA256SUMS)
// answers the players' requests for addresses under root (for a web archive's root: under its
// original root too) when their server cannot be reached: name not resolved, connection
// refused, no route. A file the folder does not hold fails as "not in the saved copy"; one
// that differs from its SHA256SUMS line as "the saved copy is damaged". An empty folder drops
// root's copy.
void setSavedCopy(const QString& root, const QString& folder);
// Offline, no request of the players goes to the network: the saved copies answer what they
// hold, and everything else fails as not in the saved copy.
void setOffline(bool offline);
// How many answers of this run came from a saved copy.
int savedCopyAnswers();
// Whether the latest answer to a player came from a saved copy rather than from a server.
bool lastAnswerFromSavedCopy();
// The address under which the players play the movie file at filePath: its own, never on the
// network; the movie's relative loads are answered from the file's folder alone. Opening
// another local movie takes the place of this one.
QString localMovieAddress(const QString& filePath);

// How the players ask again when a server is busy (408, 429, 500, 502, 503, 504) or drops the
// connection: up to `retries` more times, after firstDelayMs, then twice that and so on; a
// Retry-After of at most maxRetryAfterMs is waited instead, a longer one ends the request (the
// program's one back-off, net/retry.h). A request that hears nothing for silenceMs, counted
// from its sending (not from when it was queued behind others to the same host) or from its
// last byte, counts as a dropped connection. Tests shorten these.
struct LoadRetryPolicy {
    int retries = 3;
    int firstDelayMs = 1000;
    int maxRetryAfterMs = int(std::chrono::milliseconds(net::kLongestRetryAfter).count());
    int silenceMs = int(std::chrono::milliseconds(net::kSilenceAllowed).count());
};
void setRetryPolicy(const LoadRetryPolicy& policy);

// How the players notice an engine that hangs, breaks or eats memory. A player whose page
// answers no ping for hangTimeoutMs while it has a movie, or whose renderer process holds more
// than rendererMemoryLimitBytes, has its renderer ended and is recovered as after a crash (its
// page and movie fetched again). A page whose engine panicked, trapped, or did not start a
// movie within startTimeoutMs of its last byte is loaded afresh before the next movie. A movie
// whose renderer is ended a second time since it was set is not fetched again: it fails with
// LoadFailure::Cause::EngineFault. Only an end that found it alone in its renderer counts for
// that: when a shared renderer is ended with several movies in it, the player whose movie was
// set last moves to a renderer of its own for good, so the next fault tells the movies apart.
// Tests shorten the limits.
struct FaultPolicy {
    int pingIntervalMs = 1000;
    int hangTimeoutMs = 8000;
    int startTimeoutMs = 30'000;
    qint64 rendererMemoryLimitBytes = qint64(1536) << 20;
};
void setFaultPolicy(const FaultPolicy& policy);

// Why the current movie could not be loaded.
struct LoadFailure {
    enum class Cause {
        HttpStatus,      // the server answered with a status other than 2xx
        CouldNotConnect, // name not resolved, connection refused, no route
        ConnectionLost,  // reset, closed or timed out before the whole movie arrived
        NotAMovie,       // the answer is not a Flash movie
        RefusedAddress,  // not an address movies may load, or a redirect to one
        TooLarge,        // longer than the largest movie the player reads (256 MiB)
        EngineFault,     // it hung its engine or outgrew the memory bound again after a recovery
        NotInSavedCopy,  // answered from a saved copy (setSavedCopy()) that does not hold it
        DamagedCopy,     // the saved copy's file differs from its line in SHA256SUMS
    };
    explicit LoadFailure(Cause why, int status = 0) : cause(why), httpStatus(status) {}

    Cause cause;
    int httpStatus; // for HttpStatus
    // The server's Retry-After, when it sent one.
    std::optional<std::chrono::seconds> retryAfter;

    // A short English phrase, e.g. "HTTP status 503" or "could not connect".
    QString description() const;
};

// What a saved copy gives for address when the players would take it from there rather than
// from its server (offline, or its server unreachable a moment ago): its bytes, checked as the
// players check them, or why it has none. Nothing when the server is to be asked.
struct SavedCopyFile {
    QByteArray bytes;
    std::optional<LoadFailure> failure;
};
std::optional<SavedCopyFile> savedCopyFileFor(const QUrl& address);

// None of these raises an error, in any state (no movie, a failed load, a bad address).
//
// Re-entrancy: getVariable() waits (at most 2 s) for the engine's answer in a local event
// loop that holds back user input but serves timers, network and engine events. So while
// one player's getVariable() waits, a timer tick of the window may run; in that tick every
// member of every player may be called (a nested getVariable() waits in its turn), and a
// player may even be deleted (its pending read then ends with nothing). What a tick must
// not assume is that the code it interrupted has finished: guard a tick that must not
// overlap with itself or with another handler by a flag. Waiting inside an engine callback
// would never end, and the players share one engine, so inside any player's callback every
// player's getVariable() gives nothing; movieLoaded and movieFailed are emitted queued,
// outside of them, so their slots can read.
//
// A hidden player keeps playing its movie (the window's hidden loader relies on that).
// Players made with OwnRenderer run in a renderer process of their own, so a movie that hangs
// or floods the other players' engine leaves them running (the window's hidden loader); the
// others share one process, which saves memory, until a fault moves one out (FaultPolicy).
//
// setBase() applies to movies set after it. setBackgroundColor() applies at once to the
// page and to the next movie; the current movie keeps its colour until then.
class FlashPlayer : public QWidget {
    Q_OBJECT
public:
    enum class Renderer { Shared, OwnRenderer };
    explicit FlashPlayer(QWidget* parent = nullptr, Renderer renderer = Renderer::Shared);
    ~FlashPlayer() override;

    // Drops the current movie and starts fetching and playing the one at url.
    // A blank url leaves the player empty.
    void setMovie(const QString& url);
    // Relative addresses used by the loaded movie are taken against base; with none set,
    // against the movie's own address.
    void setBase(const QString& url);
    // Halts playback of the current movie.
    void stop();
    // Whether the player asks again by itself for a movie whose server is busy or dropped the
    // connection (LoadRetryPolicy); on by default. A caller that asks again on its own turns it
    // off, so that its retries and the player's do not multiply. Applies to movies set after it.
    void setAsksAgain(bool asksAgain);
    // 0..100; exactly 100 once the whole current movie has arrived and started. 0 with no
    // movie and after a failed load. Cheap: no call into the engine.
    int percentLoaded() const;
    // Why the current movie failed to load; nothing while it loads, plays or there is none.
    // The engine then shows a plain background. Cheap: no call into the engine.
    std::optional<LoadFailure> loadFailure() const;
    // What the player's movies may be heard doing. Plays: as the movie asks (the default).
    // Silent: at volume 0, while the engine goes on timing their sounds, so a movie that waits
    // for a sound to end goes on. Off: the audio output suspended, so nothing is mixed any
    // more; sounds neither play nor complete. Applies at once and to movies set after it.
    enum class Sound { Plays, Silent, Off };
    void setSound(Sound sound);
    // How often the engine ticks the movie while the player is hidden: once every `frames` of
    // the movie's frames (1, the default: each frame). Each tick runs the frames (up to 5) and the
    // timers that came due since the last, so the movie keeps its pace, in runs of frames, for as
    // long as a frame takes less than 1/frames of a frame's time. Fewer ticks cost less CPU.
    // Applies at once and to movies set after it; a shown player draws each frame.
    void setFramesPerTick(int frames);
    // Six hex digits, e.g. "ffffff".
    void setBackgroundColor(const QString& hex);
    // Sets the variable at a dotted path in the running movie; a no-op when it cannot.
    void setVariable(const QString& path, const QString& value);
    // The variable's current value as text, or nothing when it cannot be read.
    std::optional<QString> getVariable(const QString& path);

    // Keyboard and mouse: the engine's view takes the focus only from a click, and Tab or
    // Shift+Tab in it moves the focus on to the window's next or previous control. Right clicks
    // (and the Menu key) in it reach the player as customContextMenuRequested when its
    // contextMenuPolicy() is Qt::CustomContextMenu; the engine shows no menu of its own. Files
    // dragged over it are the window's to take.
protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // The current movie has fully arrived and the engine has started it.
    void movieLoaded();
    // The current movie could not be loaded; loadFailure() says why.
    void movieFailed();

private:
    class Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace player
