#pragma once
// The texts and keys of the server index: its window, and the commands that list and save it.

namespace ui {

inline constexpr char kTextBrowseIndex[] = "Browse Server Index...";
inline constexpr char kBrowseIndexShortcut[] = "Ctrl+I";

inline constexpr char kTextIndexTitle[] = "Server Index";
inline constexpr char kTextFilterPlaceholder[] = "Filter";
inline constexpr char kTextColumnFile[] = "File";
inline constexpr char kTextColumnCaptured[] = "Captured";
inline constexpr char kTextColumnCaptures[] = "Captures";
inline constexpr char kTextColumnSource[] = "Source";
inline constexpr char kTextSourceIndex[] = "index";
inline constexpr char kTextSourceSeen[] = "seen";
inline constexpr char kTextSourceBoth[] = "index, seen";
inline constexpr char kCapturedFormat[] = "yyyy-MM-dd HH:mm";
// %1: the rows shown: "1 file", "N files", or "N of M files" when the filter hides some.
inline constexpr char kTextIndexFilesPattern[] = "%1";
inline constexpr char kTextLoadingIndexPattern[] = "Loading index... %1";
inline constexpr char kTextFilesOfPattern[] = "%1 of %2 files";
// %1: the cause.
inline constexpr char kTextIndexFailedPattern[] = "The index could not be had: %1";
inline constexpr char kTextAskAgain[] = "Ask Again";
inline constexpr char kTextCancelIndex[] = "Cancel";
inline constexpr char kTextIndexCancelled[] = "the loading was cancelled.";
inline constexpr char kTextSaveSelected[] = "Save Selected...";
inline constexpr char kTextSaveListed[] = "Save All Listed...";

// %1: the media root.
inline constexpr char kTextNoIndexPattern[] = "no index: %1 is not a web archive root";
// After the cause of a failed request, for an answer that the index cannot be read from.
inline constexpr char kTextUnreadableIndexPattern[] = "the index's answer cannot be read: %1.";
inline constexpr char kTextRepeatedPage[] = "the index gave the same page again.";

} // namespace ui
