#pragma once
// Where Save and Save All write, and how their questions name that folder.

#include <QString>

#include <optional>

namespace ui {

struct SaveFolder {
    QString path;
    // The folder that holds the program: the questions then say "the location of this
    // program", and name the folder otherwise.
    bool isProgramFolder = false;
};

// The folder the program runs from, as the choice of the save folder weighs it.
struct ProgramPlace {
    QString folder;
    bool writable = false;
    // Installed into a prefix: its folder is the prefix's bin, shared with other programs.
    bool installed = false;
};

// Whether a program in folder runs installed: folder is a prefix's binDir ("bin") and the
// program's data folder, dataFromBin ("../share/skerrow-downloader"), is beside it. A program
// in its build folder, or copied alone into a folder of its own with that share/ beside it, is
// not.
bool isInstalledIn(const QString& folder, const QString& binDir, const QString& dataFromBin);

// The folder given on the command line; else the program's folder when the program may create
// files there and is not installed (a copy unpacked anywhere keeps saving beside itself); else
// the program's own folder in the user's download folder.
SaveFolder chooseSaveFolder(const std::optional<QString>& given, const ProgramPlace& program,
                            const QString& downloadFolder);

// The same for this run: the running program's folder, the user's download folder.
SaveFolder chooseSaveFolder(const std::optional<QString>& given);

// Creates the folder when it is missing and checks that files can be created in it. Nothing
// when they can; else the cause in a sentence that names the folder ("The folder /x could not
// be created: Permission denied."). The program's own folder is left as it is: it holds the
// program, and a save that cannot write there says why as before.
std::optional<QString> prepareSaveFolder(const SaveFolder& folder);

// The question before a Save, and before a Save All of count files.
QString saveQuestion(const SaveFolder& folder);
QString saveAllQuestion(const SaveFolder& folder, int count);

} // namespace ui
