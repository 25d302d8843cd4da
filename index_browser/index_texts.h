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
// %1: the most pages the program reads of an index.
inline constexpr char kTextIndexEndlessPattern[] =
    "the archive's index did not end after %1 pages.";
// %1: the most files the program keeps of an index.
inline constexpr char kTextIndexTooManyFilesPattern[] =
    "the archive's index lists more than %1 files.";
// %1: how many pages in a row may add no file.
inline constexpr char kTextIndexNoNewFilesPattern[] =
    "the archive's index went on for more than %1 pages in a row without a new file.";
// While an index loads for the command line: %1 pages, %2 files.
inline constexpr char kTextIndexProgressPattern[] = "index: %1 pages, %2 files";
// The captures left out of an index: one, or %1 of them.
inline constexpr char kTextOneLeftOut[] = "1 capture with a name that cannot be saved was left out";
inline constexpr char kTextLeftOutPattern[] =
    "%1 captures with names that cannot be saved were left out";
inline constexpr char kTextSourceSaved[] = "saved";
inline constexpr char kTextColumnSha1[] = "SHA-1";
inline constexpr char kTextColumnVersions[] = "Versions";
// The versions of the selected file, below the files; %1: its path.
inline constexpr char kTextVersionsOfPattern[] = "Versions of %1";
inline constexpr char kTextColumnLastSeen[] = "Last seen";
inline constexpr char kTextColumnSize[] = "Size";
inline constexpr char kTextColumnChosen[] = "Chosen";
// In the "Chosen" column of the version that holds the file's chosen capture.
inline constexpr char kTextChosen[] = "chosen";
inline constexpr char kTextSaveVersions[] = "Save Versions...";
// Characters of a capture's digest the window shows.
inline constexpr int kShownDigest = 8;

} // namespace ui
