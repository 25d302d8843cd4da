/*
 * Carries the parsed command line over into the window's settings and registers request rates for
 * a web archive's root. A media or play root that was not given leaves the member as Settings sets
 * it up.
 */
#include "app/run_settings.h"

#include "collection/server_index.h"
#include "net/host_gate.h"
#include "ui_base/save_folder.h"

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
    // Without a copy folder, a run with --offline is answered from the save folder.
    settings.savedCopyFolder = line.copyFolder.value_or(folder.path);
    return settings;
}

void paceWebArchive(const QString& mediaRoot, const QString& indexUrl,
                    std::optional<int> indexPace) {
    using namespace std::chrono_literals;
    const std::optional<collection::ArchiveRoot> root = collection::indexRootOf(mediaRoot);
    if (!root) {
        return;
    }
    net::HostGate& gate = net::HostGate::instance();
    // The query is taken off so that the lane is registered for the index's address, not for one
    // particular request.
    const QUrl index = collection::indexRequest(*root, indexUrl).adjusted(QUrl::RemoveQuery);
    constexpr int kArchiveIndexPace = 24; // requests a minute
    // A lane of its own either way: with 0 the index is not held to the captures' pace either.
    gate.startPacedLane(index, {indexPace.value_or(kArchiveIndexPace), 60s});
    gate.startPaced(QUrl(root->captureBase), net::kArchiveCapturesPace);
}

} // namespace ui
