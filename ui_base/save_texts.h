#pragma once
// The texts and times of Save's progress and of Save All.

namespace ui {

// A save that ends sooner never shows its progress.
inline constexpr int kSaveProgressDelayMs = 500;
inline constexpr int kProgressRefreshMs = 100;

// "Saving town.swf..."
inline constexpr char kTextSavingPattern[] = "Saving %1...";
inline constexpr char kTextCancel[] = "Cancel";
// Save of a movie from the saved copy that the save folder holds already: its file name.
inline constexpr char kTextAlreadySavedPattern[] = "%1 is already in the save folder.";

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
inline constexpr char kTextSaveAllOneQuestion[] =
    "1 file will be saved to the location of this program, in folders like the server's!\r\n"
    "Are you sure you want to save it?";
// The same when the folder is not the program's; %2: the folder as the system shows it.
inline constexpr char kTextSaveAllQuestionToPattern[] =
    "All %1 files will be saved to %2, in folders like the server's!\r\n"
    "Are you sure you want to save them?";
inline constexpr char kTextSaveAllOneQuestionToPattern[] =
    "1 file will be saved to %1, in folders like the server's!\r\n"
    "Are you sure you want to save it?";
// A save folder that cannot be made or written: nothing of the Save All was fetched.
inline constexpr char kTextSaveAllFailedPrefix[] = "The files were not saved: ";
// %1 of %2 files; %3: bytes received; %4: the files in flight, one a line.
inline constexpr char kTextSaveAllProgressPattern[] = "Saving %1 of %2 files (%3 received)...\n%4";
// A file that waits out the server's Retry-After, among those in flight: path, seconds.
inline constexpr char kTextWaitingPattern[] = "%1: waiting %2 s";
// Above it while the server asked for a pause: the seconds left.
inline constexpr char kTextServerBusyPattern[] = "Server busy, waiting %1 s...";
// Instead, while its host refuses connections: host (and port), the cause, the seconds left.
inline constexpr char kTextCantReachPattern[] = "Can't reach %1 (%2), trying again in %3 s...";
inline constexpr char kTextCantReachLinePattern[] = "can't reach %1 (%2), trying again in %3 s";
inline constexpr char kTextConnectionRefused[] = "connection refused";
// Under the count while the server's host is paced: requests a minute.
inline constexpr char kTextPacingPattern[] = "Pacing to %1 requests a minute";
// --save-index's standard error: when a pause starts and every 10 s of it; when the pace changes.
inline constexpr char kTextServerBusyLinePattern[] = "server busy, waiting %1 s";
inline constexpr char kTextPacingLinePattern[] = "pacing to %1 requests a minute";
// %1: "1 file" or "N files"; %2 unchanged; %3 not saved; %4: nothing, or the checksum failure.
inline constexpr char kTextSaveAllSummaryPattern[] = "Saved %1, %2 unchanged, %3 not saved%4.";
inline constexpr char kTextSaveAllCancelledPattern[] =
    "Cancelled: saved %1, %2 unchanged, %3 not saved%4.";
inline constexpr char kTextOneFile[] = "1 file";
inline constexpr char kTextFilesPattern[] = "%1 files";
inline constexpr char kTextChecksumsFailedPattern[] = "; SHA256SUMS could not be written: %1";
// After a saved file's path in the summary's details.
inline constexpr char kTextShorterThanHeader[] = " (shorter than its header states)";
inline constexpr char kTextDamagedOnDisk[] = " (was damaged on disk; fetched again)";
// Closing the window while Save All runs.
inline constexpr char kTextCancelSavingAndQuit[] = "Cancel the saving and quit?";
inline constexpr char kTextNotSavedHeading[] = "Not saved:";
inline constexpr char kTextSavedHeading[] = "Saved or unchanged:";
// After "The SWF file was not saved: ".
inline constexpr char kTextNoEntryFile[] = "this entry gives no file.";
inline constexpr char kTextEntryFailed[] = "the address of this entry could not be found.";
inline constexpr char kTextBatchCancelled[] = "the saving was cancelled.";

} // namespace ui
