#pragma once
// What went wrong with one attempt of the player's transfers, in the program's one vocabulary
// (net/failure.h), and how the player reports it.

#include "player/player.h"

#include "net/failure.h"

#include <chrono>
#include <optional>

namespace player {

struct AttemptFailure {
    net::Cause cause;
    int status = 0; // for net::Cause::HttpStatus
    std::optional<std::chrono::seconds> retryAfter = std::nullopt;

    // How the player reports it.
    LoadFailure loadFailure() const;
};

} // namespace player
