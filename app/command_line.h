#pragma once
// The program's command line: what this run was asked for, read from the arguments alone (no
// window, no engine, nothing written), so that main() answers --help, --version and mistakes
// before anything starts. Without options the program runs with its built-in settings.
// Options are rows of one table in command_line.cpp: a new one is a row there and a member here.

#include "ui_base/texts.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace ui {

struct CommandLine {
    enum class Action {
        Run,         // open the window
        ShowHelp,    // print helpText(), exit 0
        ShowVersion, // print versionText(), exit 0
        Refuse,      // print errors, exit 2
        ListIndex,   // print the media root's index, no window (index_browser/index_commands.h)
        SaveIndex,   // save every file of that index into the save folder, no window
    };
    Action action = Action::Run;

    // Nothing for an option left out. The play root is the media root + "/" when only
    // --media-root was given.
    std::optional<QString> mediaRoot;
    std::optional<QString> playRoot;
    // Absolute and clean; it may not exist yet.
    std::optional<QString> saveFolder;
    // --offline, or --media-root with a local folder: no request goes to the network, the saved
    // copy answers.
    bool offline = false;
    // The local folder --media-root named (absolute and clean): the saved copy to run on.
    std::optional<QString> copyFolder;
    // A movie file to play in the viewer alone (absolute and clean), from the one argument.
    std::optional<QString> movieFile;
    // Where the archive answers its capture index, instead of its common place.
    std::optional<QString> indexUrl;
    // --all-versions: the index commands take every version of each file, not only its chosen
    // capture.
    bool allVersions = false;
    // --index-pace: the capture index's requests a minute; nothing for the archive's usual.
    std::optional<int> indexPace;

    // For Refuse: one line each, such as
    //   skerrow-downloader: --media-root: "ftp://x" is not an http or https address
    QStringList errors;
};

// arguments as main() gets them, the program's own path first. Qt's own options (-platform,
// -style, ... and everything after --webEngineArgs) are left to Qt. Reads the file system only
// to see whether a save folder exists as a file.
CommandLine parseCommandLine(const QStringList& arguments);

// What --help and --version print, each ending in a newline.
QString helpText();
QString versionText();

// The exit status of a run that was refused.
inline constexpr int kRefusedExitCode = 2;

} // namespace ui
