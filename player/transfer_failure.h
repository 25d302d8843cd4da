#pragma once
// What went wrong with one of the player's transfers, read from the finished reply.

#include "player.h"

#include <QByteArray>
#include <QDateTime>

#include <optional>

class QNetworkReply;

namespace player {

// Nothing when the reply finished with a 2xx answer.
std::optional<LoadFailure> failureOf(const QNetworkReply& reply);

// Worth asking again soon: the server is busy (503, 429) or dropped the connection.
bool isTransient(const LoadFailure& failure);

// Retry-After in whole seconds from now: delta-seconds or an HTTP date; nothing when absent
// or unreadable. A date in the past gives 0.
std::optional<int> parseRetryAfter(const QByteArray& value, const QDateTime& now);

} // namespace player
