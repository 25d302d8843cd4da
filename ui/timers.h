#pragma once
// The windows' timers: how often each runs, and what the background timers write each time.

namespace ui {

inline constexpr int kLoaderIntervalMs = 500;
inline constexpr int kBackgroundIntervalMs = 500;
inline constexpr int kProgressIntervalMs = 10;
inline constexpr int kViewerBackgroundIntervalMs = 500;
// The client tells that it has loaded only by hiding its loading screen, which no event of the
// engine reports. So from the start of its movie until the list is built, the window also looks
// this often, besides the waiting tick, and the list fills soon after the client is ready.
inline constexpr int kClientWatchIntervalMs = 50;

// Once the list is built, the hidden client is ticked every this many of its frames, and each
// tick runs the frames and timers due since the last: the client keeps its pace while a frame of
// it takes under a quarter of a frame's time.
inline constexpr int kListedClientFramesPerTick = 4;

// The hidden loader's client movie that failed is set again after 2 s, 4 s, 8 s ... at most
// 60 s; a server's Retry-After of at most that is waited instead.
inline constexpr int kClientRetryFirstMs = 2'000;
inline constexpr int kClientRetryMaxMs = 60'000;

inline constexpr char kBackgroundColour[] = "ffffff";
// Overwriting the client's analytics function with plain text stops its reports.
inline constexpr char kAnalyticsHookValue[] = "hrhrehhrt45848";

} // namespace ui
