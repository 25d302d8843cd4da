#pragma once
// The players' network: requests for addresses a saved copy holds (setSavedCopy()) are answered
// from its folder when the program runs offline, when the copy is a local movie's folder, or
// when the server cannot be reached; everything else goes to the network as usual, or, offline,
// fails. An answer from a copy looks to its transfer like a server's, so the movie check, the
// bridge and the size limit treat its bytes the same.

#include "player/player.h"

#include <QNetworkAccessManager>

#include <optional>

namespace player {

class SavedCopyNetwork : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;
};

// Whether a request for url is answered by a saved copy without asking its server: offline,
// a folder run as the copy, or a server found unreachable a moment ago.
bool answeredFromSavedCopy(const QUrl& url);
// Lets a saved copy stand in for url's server, which refuses its connections: its requests
// are answered by the copy for a while. False when no copy holds url's root.
bool standInForServer(const QUrl& url);

// The copy's own cause of a failed answer (not in the copy, damaged, too large) instead of
// failure, which the transfer read from the reply as a server's 404.
std::optional<LoadFailure> savedCopyCause(const QNetworkReply* reply,
                                          std::optional<LoadFailure> failure);

} // namespace player
