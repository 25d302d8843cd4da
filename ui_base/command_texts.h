#pragma once
// The texts and keys of the window's commands beyond its buttons: the menus, tooltips, the
// help window, and the names a screen reader reads.

namespace ui {

inline constexpr char kTextSave[] = "Save";
inline constexpr char kTextCopy[] = "Copy";
inline constexpr char kTextView[] = "View";
inline constexpr char kSaveShortcut[] = "Ctrl+S";
inline constexpr char kCopyShortcut[] = "Ctrl+Shift+C";
inline constexpr char kViewShortcut[] = "F11";
inline constexpr char kTipSave[] =
    "Save the previewed movie into the save folder, once it is fully loaded (Ctrl+S)";
inline constexpr char kTipCopy[] = "Copy the previewed movie's address to the clipboard "
                                   "(Ctrl+Shift+C)";
inline constexpr char kTipView[] = "Play the previewed movie in a maximised viewer; Escape "
                                   "closes it (F11)";

inline constexpr char kTextOpenMovie[] = "Open Movie File...";
inline constexpr char kOpenMovieShortcut[] = "Ctrl+O";
inline constexpr char kOpenMovieFilter[] = "Flash movies (*.swf);;All files (*)";

inline constexpr char kTextHelp[] = "Help";
inline constexpr char kHelpShortcut[] = "F1";

// The list's and the index rows' context menu, from the keyboard.
inline constexpr char kMenuShortcut[] = "Shift+F10";

// Beside the Save All summary.
inline constexpr char kTextOpenFolder[] = "Open Folder";
// %1: the folder as the system shows it.
inline constexpr char kTextSavedInPattern[] = "Folder: %1";

inline constexpr char kNameFiles[] = "Files";
inline constexpr char kNameStatus[] = "Status";
inline constexpr char kNameAddress[] = "Address";
inline constexpr char kNamePreview[] = "Preview";
inline constexpr char kNameSection[] = "section";
inline constexpr char kNameFilter[] = "Filter";
inline constexpr char kNameIndexTable[] = "Server Index";
inline constexpr char kNameIndexBusy[] = "Loading index";
inline constexpr char kNameSaveProgress[] = "Saving";

} // namespace ui
