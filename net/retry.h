#pragma once
// When to ask again: the server's Retry-After, and the program's one back-off.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace net {

// The longest wait the program takes from a server (its Retry-After, or a host's pause);
// a server asking for longer is not waited for.
inline constexpr std::chrono::seconds kLongestRetryAfter{300};

struct RetryPolicy {
    int retries = 3;                                // further attempts after the first
    std::chrono::milliseconds firstDelay{1000};     // doubled for each further retry
    std::chrono::milliseconds longestDelay{60'000}; // the doubling stops here
    std::chrono::seconds longestRetryAfter{kLongestRetryAfter};
    // All the waits of one request's retries together stay within this; a wait that would pass
    // it ends the retries, and the server's last answer is the failure. No limit unless set.
    std::chrono::milliseconds waitBudget = std::chrono::milliseconds::max();
};

// Retry-After: delta-seconds, or an HTTP date in any of its forms (IMF-fixdate, RFC 850,
// asctime), counted from now; a date in the past gives 0. Nothing when absent or unreadable.
std::optional<std::chrono::seconds> parseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now);
// Any HTTP date form, as a point in time; nothing when unreadable.
std::optional<std::chrono::system_clock::time_point> parseHttpDate(std::string_view text);
// The preferred HTTP date form, "Wed, 21 Oct 2015 07:28:00 GMT", whatever the locale.
std::string formatHttpDate(std::chrono::system_clock::time_point time);

// The wait before retry number `retry` (0 for the first) of a transient failure, after
// `waited` of earlier waits for the same request; nothing when no retry is left, the server
// asked for longer than policy.longestRetryAfter, or the wait would pass policy.waitBudget.
std::optional<std::chrono::milliseconds> nextDelay(const RetryPolicy& policy, int retry,
                                                   std::optional<std::chrono::seconds> retryAfter,
                                                   std::chrono::milliseconds waited = {});

} // namespace net
