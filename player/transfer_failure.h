#pragma once
// What went wrong with one attempt of the player's transfers, read from the finished reply in
// the program's one vocabulary (net/failure.h).

#include "player/player.h"

#include "net/failure.h"

#include <chrono>
#include <optional>

class QNetworkReply;

namespace player {

struct AttemptFailure {
    net::Cause cause;
    int status = 0; // for net::Cause::HttpStatus
    std::optional<std::chrono::seconds> retryAfter = std::nullopt;

    // How the player reports it.
    LoadFailure loadFailure() const;
};

// Nothing when the reply finished with a 2xx answer.
std::optional<AttemptFailure> failureOf(const QNetworkReply& reply);

} // namespace player
