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

// The folder given on the command line; else the program's folder when the program may create
// files there (a copy unpacked anywhere keeps saving beside itself); else the program's own
// folder in the user's download folder.
SaveFolder chooseSaveFolder(const std::optional<QString>& given, const QString& programFolder,
                            bool programFolderWritable, const QString& downloadFolder);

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
