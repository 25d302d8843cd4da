#pragma once
// How long a request may wait before it gives up.

#include <chrono>

namespace net {

struct Timeouts {
    // Time allowed to reach the server (name look-up, TCP and TLS handshakes).
    std::chrono::milliseconds connect{std::chrono::seconds(30)};
    // Longest stretch without a single byte from the server after the request left, before or
    // during the body (time spent waiting for a free connection does not count).
    std::chrono::milliseconds stall{std::chrono::seconds(60)};
};

} // namespace net
