#pragma once
// How long a download may wait before it gives up.

#include <chrono>

namespace download {

struct Timeouts {
    // Time allowed to reach the server (name look-up, TCP and TLS handshakes).
    std::chrono::milliseconds connect{std::chrono::seconds(30)};
    // Longest stretch without a single byte from the server, before or during the body.
    std::chrono::milliseconds stall{std::chrono::seconds(30)};
};

} // namespace download
