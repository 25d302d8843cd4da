#pragma once
// How long a request may wait before it gives up.

#include <chrono>

namespace net {

// A request that hears nothing from its server for this long is dropped, by every caller.
inline constexpr std::chrono::seconds kSilenceAllowed{60};

struct Timeouts {
    // Time allowed to reach the server (name look-up, TCP and TLS handshakes).
    std::chrono::milliseconds connect{std::chrono::seconds(30)};
    // Longest stretch without a single byte from the server after the request left, before or
    // during the body (time spent waiting for a free connection does not count).
    std::chrono::milliseconds stall{kSilenceAllowed};
};

} // namespace net
