/*
 * Sets a root only when the command line gives one, so that otherwise the default in
 * Form1::Settings stands. Without a copy folder, saved copies are looked for in the chosen save
 * folder.
 */
#include "ui/run_settings.h"

#include "ui/save_folder.h"

namespace ui {

Form1::Settings runSettings(const CommandLine& line) {
    Form1::Settings settings;
    if (line.mediaRoot) {
        settings.mediaRoot = *line.mediaRoot;
    }
    if (line.playRoot) {
        settings.playRoot = *line.playRoot;
    }
    settings.indexUrl = line.indexUrl.value_or(QString());
    const SaveFolder folder = chooseSaveFolder(line.saveFolder);
    settings.saveFolder = folder.path;
    settings.saveFolderIsProgramFolder = folder.isProgramFolder;
    settings.offline = line.offline;
    settings.savedCopyFolder = line.copyFolder.value_or(folder.path);
    return settings;
}

} // namespace ui
