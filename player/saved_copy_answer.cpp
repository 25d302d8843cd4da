/*
 * Decides whether a request is answered from a folder instead of the network, and builds that
 * answer. setSavedCopy() and localMovieAddress() register folders by root; answeredFromSavedCopy()
 * is the question to ask before a request, and standInForServer() the call after a failed
 * connection, which turns that question's answer to yes for a while. noteServerAnswered() ends
 * this early. All of it shares one process-wide state without a lock, so the calls belong on one
 * thread.
 */
#include "player/saved_copy_answer.h"
#include "collection/saved_copy.h"
#include "collection/saved_path.h"
#include "player/allowed_roots.h"

#include "swf/swf.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>

#include <vector>

namespace player {

namespace {

constexpr qint64 kMaxCopyBytes = swf::Limits{}.maxMovieBytes;

// After a failed connection the server's addresses come from the copy for this long before the
// network is tried again.
constexpr int kUnreachableMs = 30'000;

// The local movie's own root: no server, answered from its folder alone.
const QString kLocalMovieRoot = QStringLiteral("http://local-movie.skerrow.example");

struct CopyEntry {
    QString root;
    QString folder;
    bool always = false; // never the network for its addresses
};

struct CopyState {
    std::vector<CopyEntry> copies;
    bool offline = false;
    int answers = 0;                            // from the copies, this run
    bool lastFromCopy = false;                  // the latest answer came from a copy
    QHash<QString, QDeadlineTimer> unreachable; // by host:port
};

CopyState& state() {
    static CopyState copies;
    return copies;
}

struct Match {
    CopyEntry entry;
    QString path;
};

// The first registered copy whose root covers url wins. The entry is copied, so a Match stays
// valid when the list of copies changes.
std::optional<Match> matchOf(const QUrl& url) {
    for (const CopyEntry& entry : state().copies) {
        if (std::optional<QString> path = collection::savedPathOf(entry.root, url)) {
            return Match{entry, *path};
        }
    }
    return std::nullopt;
}

// Scheme and path take no part: host "Media" without a port gives "media:0", whichever file is
// asked for.
QString serverKey(const QUrl& url) {
    return url.host().toLower() + QLatin1Char(':') + QString::number(url.port(0));
}

bool knownUnreachable(const QUrl& url) {
    const auto found = state().unreachable.constFind(serverKey(url));
    // An expired entry may stay in the hash; it counts as reachable, so the network is tried
    // again.
    return found != state().unreachable.constEnd() && !found->hasExpired();
}

} // namespace

bool answeredFromSavedCopy(const QUrl& url) {
    // Offline this holds even for an address no copy covers: answerFromSavedCopy() then reports it
    // as not in the copy, and the network is not asked.
    if (state().offline) {
        return true;
    }
    const std::optional<Match> match = matchOf(url);
    return match && (match->entry.always || knownUnreachable(url));
}

bool standInForServer(const QUrl& url) {
    if (!matchOf(url)) {
        return false;
    }
    // Inserting again for the same server restarts the full 30 seconds.
    state().unreachable.insert(serverKey(url), QDeadlineTimer(kUnreachableMs));
    return true;
}

CopyAnswer answerFromSavedCopy(const QUrl& url) {
    const std::optional<Match> match = matchOf(url);
    using collection::SavedFile;
    // Without a match the default SavedFile says NotInCopy, so Found implies a match, and match
    // may be dereferenced after the switch.
    const SavedFile file = match ? collection::SavedCopy(match->entry.folder, kMaxCopyBytes)
                                       .readAddress(match->entry.root, url)
                                 : SavedFile{};
    switch (file.outcome) {
    case SavedFile::Outcome::Found:
        break;
    case SavedFile::Outcome::Damaged:
        return {LoadFailure{LoadFailure::Cause::DamagedCopy}, {}, {}};
    case SavedFile::Outcome::TooLarge:
        return {LoadFailure{LoadFailure::Cause::TooLarge}, {}, {}};
    case SavedFile::Outcome::NotInCopy:
        return {LoadFailure{LoadFailure::Cause::NotInSavedCopy}, {}, {}};
    }
    // Failed answers have returned by now, so only files really served are counted.
    ++state().answers;
    state().lastFromCopy = true;
    const QString type = QMimeDatabase()
                             .mimeTypeForFile(QFileInfo(match->path), QMimeDatabase::MatchExtension)
                             .name();
    return {std::nullopt, type.toUtf8(), file.bytes};
}

// Nothing means "ask the network"; a value with a failure set is the copy's final word.
std::optional<SavedCopyFile> savedCopyFileFor(const QUrl& address) {
    if (!answeredFromSavedCopy(address)) {
        return std::nullopt;
    }
    CopyAnswer answer = answerFromSavedCopy(address);
    return SavedCopyFile{std::move(answer.bytes), answer.failure};
}

void noteServerAnswered(const QUrl& url) {
    state().lastFromCopy = false;
    state().unreachable.remove(serverKey(url));
}

bool lastAnswerFromSavedCopy() {
    return state().lastFromCopy;
}

void setSavedCopy(const QString& root, const QString& folder) {
    std::vector<CopyEntry>& copies = state().copies;
    // Removing first keeps one entry per root, and makes an empty folder the way to take a copy
    // away.
    std::erase_if(copies, [&](const CopyEntry& entry) { return entry.root == root; });
    // This clears the deadlines of all servers, not just this root's.
    state().unreachable.clear(); // a new copy tries its server afresh
    if (!folder.isEmpty()) {
        copies.push_back(CopyEntry{root, folder, false});
    }
}

void setOffline(bool offline) {
    state().offline = offline;
}

int savedCopyAnswers() {
    return state().answers;
}

// For "/films/a.swf" the folder "/films" becomes the copy and the address ends in "/a.swf", so
// files beside the movie are found too. An earlier local movie's folder is replaced.
QString localMovieAddress(const QString& filePath) {
    const QFileInfo file(filePath);
    std::vector<CopyEntry>& copies = state().copies;
    std::erase_if(copies, [](const CopyEntry& entry) { return entry.root == kLocalMovieRoot; });
    copies.push_back(CopyEntry{kLocalMovieRoot, file.absolutePath(), true});
    allowRoot(kLocalMovieRoot);
    QUrl address(kLocalMovieRoot);
    // setPath() takes the name as decoded text, so a "#" or "%" in it stays part of the name and
    // is encoded in the result.
    address.setPath(QLatin1Char('/') + file.fileName());
    return address.toString(QUrl::FullyEncoded);
}

} // namespace player
