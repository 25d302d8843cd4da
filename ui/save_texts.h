#pragma once
// The texts and times of Save's progress and of Save All.

namespace ui {

// A save that ends sooner never shows its progress.
inline constexpr int kSaveProgressDelayMs = 500;
inline constexpr int kProgressRefreshMs = 100;

// "Saving town.swf..."
inline constexpr char kTextSavingPattern[] = "Saving %1...";
inline constexpr char kTextCancel[] = "Cancel";

inline constexpr char kTextSaveAllFiles[] = "Save All Files...";
inline constexpr char kTextSaveAllRooms[] = "Save All Rooms...";
inline constexpr char kTextSaveAllNewspapers[] = "Save All Newspapers...";
inline constexpr char kTextSaveAllBooks[] = "Save All Books...";
inline constexpr char kTextSaveAllCatalogues[] = "Save All Catalogues...";
inline constexpr char kSaveAllShortcut[] = "Ctrl+Shift+S";

// %1: the number of file entries chosen.
inline constexpr char kTextSaveAllQuestionPattern[] =
    "All %1 files will be saved to the location of this program, in folders like the server's!\r\n"
    "Are you sure you want to save them?";
// %1 of %2 files; %3: bytes received; %4: the files in flight, one a line.
inline constexpr char kTextSaveAllProgressPattern[] = "Saving %1 of %2 files (%3 received)...\n%4";
// Above it while the server asked for a pause: the seconds left.
inline constexpr char kTextServerBusyPattern[] = "Server busy, waiting %1 s...";
inline constexpr char kTextSaveAllSummaryPattern[] = "Saved %1 files, %2 unchanged, %3 not saved.";
inline constexpr char kTextSaveAllCancelledPattern[] =
    "Cancelled: saved %1 files, %2 unchanged, %3 not saved.";
inline constexpr char kTextNotSavedHeading[] = "Not saved:";
inline constexpr char kTextSavedHeading[] = "Saved or unchanged:";
// After "The SWF file was not saved: ".
inline constexpr char kTextNoEntryFile[] = "this entry gives no file.";
inline constexpr char kTextEntryFailed[] = "the address of this entry could not be found.";
inline constexpr char kTextBatchCancelled[] = "the saving was cancelled.";

} // namespace ui
