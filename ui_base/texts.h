#pragma once
// The texts the program shows in its status line and its message boxes.

#include <QString>

namespace ui {

// The name the program is called by, in its messages and its help.
inline constexpr char kCommandName[] = "skerrow-downloader";

inline constexpr char kTextLoading[] = "Loading! Please Wait...";
inline constexpr char kTextSelectFile[] = "Please Select A File!";
inline constexpr char kTextFullyLoaded[] = "Fully Loaded! Please Select Another File!";
inline constexpr char kTextNoAddress[] = "Error: Can't Find SWF URL!";
inline constexpr char kTextProgressPrefix[] = "Loading ";
// The preview's movie could not be loaded (not found, refused, no connection, not a movie).
inline constexpr char kTextCantLoad[] = "Error: Can't Load SWF File!";
// While the game client cannot be had, after the caption and in the status line's tooltip;
// %1: its host, %2: why, %3: the seconds until it is asked for again.
inline constexpr char kTextWaitingForClientPattern[] = "Waiting for %1: %2 (asking again in %3 s)";

inline constexpr char kTextNotLoaded[] = "SWF file not loaded";
inline constexpr char kTextSaveQuestion[] =
    "The SWF file will be saved to the location of this program!\r\n"
    "Are you sure you want to save this SWF file?";
// The same when the folder is not the program's; %1: the folder as the system shows it.
inline constexpr char kTextSaveQuestionToPattern[] = "The SWF file will be saved to %1!\r\n"
                                                     "Are you sure you want to save this SWF file?";
inline constexpr char kTextNotConnected[] = "you are not connected to the internet!";
inline constexpr char kTextSaveFailedPrefix[] = "The SWF file was not saved: ";
inline constexpr char kTextNoFileName[] =
    "its address names no file that can be saved in this program's folder.";
// The same for another save folder; %1: the folder.
inline constexpr char kTextNoFileNameInPattern[] =
    "its address names no file that can be saved in %1.";
// %1: the name ("SHA256SUMS").
inline constexpr char kTextReservedNamePattern[] =
    "%1 is a name this program keeps for its own files.";

// One of the program's constants (these texts, config.h's) as a QString; they are UTF-8.
inline QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace ui
