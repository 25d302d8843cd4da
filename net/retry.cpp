/*
 * Works out how long to wait before a request is sent again. The value of a Retry-After header
 * goes through parseRetryAfter, which leaves its date form to parseHttpDate, and the seconds it
 * gives take the place of the doubling back-off in nextDelay. Nothing is remembered between calls:
 * the retry number and the time already waited come in as arguments.
 */
#include "net/retry.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <string>

namespace net {

// The names come from tables because strftime would take them from the locale. Their order
// matters: tm_wday counts from Sunday and tm_mon from January, both from 0.
std::string formatHttpDate(std::chrono::system_clock::time_point time) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t when = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday],
                  parts.tm_mday, kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour,
                  parts.tm_min, parts.tm_sec);
    return text;
}

std::optional<std::chrono::system_clock::time_point> parseHttpDate(std::string_view text) {
    // curl_getdate needs a terminating null, which a string_view does not promise.
    const std::string copy(text);
    const std::time_t time = curl_getdate(copy.c_str(), nullptr);
    // Failure is -1, so a date before 1970 counts as unreadable too.
    if (time < 0) {
        return std::nullopt;
    }
    return std::chrono::system_clock::from_time_t(time);
}

std::optional<std::chrono::seconds> parseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && space(value.front())) {
        value.remove_prefix(1);
    }
    while (!value.empty() && space(value.back())) {
        value.remove_suffix(1);
    }
    if (value.empty()) {
        return std::nullopt;
    }
    if (std::all_of(value.begin(), value.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        // Past nine digits it is longer than anyone waits; the exact number does not matter.
        return std::chrono::seconds(value.size() > 9 ? 999'999'999
                                                     : std::stoll(std::string(value)));
    }
    const auto date = parseHttpDate(value);
    if (!date) {
        return std::nullopt;
    }
    // Rounded up so that the wait never ends before the date: 2.3 seconds ahead gives 3.
    return std::max(std::chrono::seconds(0), std::chrono::ceil<std::chrono::seconds>(*date - now));
}

std::optional<std::chrono::milliseconds> nextDelay(const RetryPolicy& policy, int retry,
                                                   std::optional<std::chrono::seconds> retryAfter,
                                                   std::chrono::milliseconds waited) {
    if (retry < 0 || retry >= policy.retries) {
        return std::nullopt;
    }
    std::chrono::milliseconds delay = policy.firstDelay;
    if (retryAfter) {
        if (*retryAfter > policy.longestRetryAfter) {
            return std::nullopt;
        }
        // Not held to longestDelay: with the default policy 120 seconds pass here, though the
        // back-off stops at 60.
        delay = *retryAfter;
    } else {
        // From 1000 ms, retry 2 gives 4000. Retry 6 would reach 64000 and is cut to 60000 below.
        // Stopping at the limit also keeps a high retry number from overflowing the delay.
        for (int i = 0; i < retry && delay < policy.longestDelay; ++i) {
            delay *= 2;
        }
        delay = std::min(delay, policy.longestDelay);
    }
    // Written so that a budget of milliseconds::max() (none) cannot overflow.
    if (waited > policy.waitBudget || delay > policy.waitBudget - waited) {
        return std::nullopt;
    }
    return delay;
}

} // namespace net
