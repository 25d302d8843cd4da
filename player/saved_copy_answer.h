#pragma once
// The players' saved copies: requests for addresses a saved copy holds (setSavedCopy()) are
// answered from its folder when the program runs offline, when the copy is a local movie's
// folder, or when the server cannot be reached; everything else goes to the network, or,
// offline, fails. The transfer treats a copy's answer as a server's whole answer, so the movie
// check, the bridge and the size limit treat its bytes the same.

#include "player/player.h"

#include <QByteArray>
#include <QUrl>

#include <optional>

namespace player {

// Whether a request for url is answered by a saved copy without asking its server: offline,
// a folder run as the copy, or a server found unreachable a moment ago.
bool answeredFromSavedCopy(const QUrl& url);
// Lets a saved copy stand in for url's server, which cannot be reached or refuses its
// connections: its requests are answered by the copy for a while. False when no copy holds
// url's root.
bool standInForServer(const QUrl& url);

// A server answered a request for url (any status): the copy no longer stands in for it.
void noteServerAnswered(const QUrl& url);

struct CopyAnswer {
    // The copy's own cause (not in the copy, damaged, too large); nothing when it has the file.
    std::optional<LoadFailure> failure;
    QByteArray contentType;
    QByteArray bytes;
};
// What the saved copy answers for url.
CopyAnswer answerFromSavedCopy(const QUrl& url);

} // namespace player
