#pragma once
// Status line texts and timings of the main window that are not built into the program's
// configuration.

namespace ui {

// The preview's movie could not be loaded (not found, refused, no connection, not a movie).
inline constexpr char kTextCantLoad[] = "Error: Can't Load SWF File!";

// The hidden loader's client movie that failed is set again after 2 s, 4 s, 8 s ... at most
// 60 s; a server's Retry-After of at most that is waited instead.
inline constexpr int kClientRetryFirstMs = 2'000;
inline constexpr int kClientRetryMaxMs = 60'000;

} // namespace ui
