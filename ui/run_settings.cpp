/*
 * Turns the parsed command line into the main window's settings, and sets the request pace when
 * the media root is a web archive's. An option that was not given leaves the default of
 * Form1::Settings or takes a fallback chosen here.
 */
#include "ui/run_settings.h"

#include "filelist/server_index.h"
#include "net/host_gate.h"
#include "player/archive_address.h"
#include "ui/save_folder.h"

#include <chrono>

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
    // Needs the folder chosen above, its fallback.
    settings.savedCopyFolder = line.copyFolder.value_or(folder.path);
    return settings;
}

void paceWebArchive(const QString& mediaRoot, const QString& indexUrl) {
    using namespace std::chrono_literals;
    const std::optional<player::ArchiveRoot> archive = player::archiveRootOf(mediaRoot);
    const std::optional<filelist::IndexRoot> root =
        archive ? filelist::indexRootOf(archive->prefix, archive->original) : std::nullopt;
    // A media root outside an archive leaves the gate as it was.
    if (!root) {
        return;
    }
    net::HostGate& gate = net::HostGate::instance();
    // Without its query, the lane's address does not depend on one particular request.
    const QUrl index = filelist::indexRequest(*root, indexUrl).adjusted(QUrl::RemoveQuery);
    gate.startPacedLane(index, {24, 60s});
    gate.startPaced(QUrl(root->captureBase), {8, 1s});
}

} // namespace ui
