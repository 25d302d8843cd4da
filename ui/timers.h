#pragma once
// The windows' timers: how often each runs, and what the background timers write each time.

namespace ui {

inline constexpr int kLoaderIntervalMs = 500;
inline constexpr int kBackgroundIntervalMs = 500;
inline constexpr int kProgressIntervalMs = 10;
inline constexpr int kViewerBackgroundIntervalMs = 500;

inline constexpr char kBackgroundColour[] = "ffffff";
// Overwriting the client's analytics function with plain text stops its reports.
inline constexpr char kAnalyticsHookValue[] = "hrhrehhrt45848";

} // namespace ui
