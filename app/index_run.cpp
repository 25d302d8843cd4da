#include "app/index_run.h"

#include "collection/archive_root.h"
#include "index_browser/index_commands.h"
#include "ui_base/config.h"
#include "ui_base/save_folder.h"
#include "ui_base/texts.h"

#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <iterator>

namespace ui {

namespace {

volatile std::sig_atomic_t caughtSignal = 0;

void onInterrupt(int signal) {
    caughtSignal = signal;
    cancelIndexSave();
}

// While it lives, Ctrl+C and SIGTERM cancel the save as Cancel does instead of killing the
// process mid-file; what the process did with them before comes back after.
class InterruptWatch {
public:
    InterruptWatch() {
        caughtSignal = 0;
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            sigaction(kSignals[i], &action, &previous_[i]);
        }
    }
    ~InterruptWatch() {
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            sigaction(kSignals[i], &previous_[i], nullptr);
        }
    }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM};
    struct sigaction previous_[std::size(kSignals)];
};

} // namespace

int runIndexCommand(const CommandLine& line) {
    QTextStream out(stdout);
    QTextStream err(stderr);
    IndexCommandOptions options;
    options.mediaRoot = line.mediaRoot.value_or(text(kMediaRoot));
    options.indexUrl = line.indexUrl.value_or(QString());
    const SaveFolder folder = chooseSaveFolder(line.saveFolder);
    options.offline = line.offline; // the command line refuses --save-index then
    options.savedCopyFolder = line.copyFolder.value_or(folder.path);
    options.allVersions = line.allVersions;
    if (line.action == CommandLine::Action::ListIndex) {
        return listIndex(options, out, err);
    }

    options.saveFolder = folder.path;
    // A root without an index is told so before a folder is made for it.
    if (collection::archiveRootOf(options.mediaRoot)) {
        if (const std::optional<QString> problem = prepareSaveFolder(folder)) {
            err << text(kCommandName) << ": " << *problem << Qt::endl;
            return 1;
        }
    }
    const InterruptWatch watch;
    const int status = saveIndex(options, out, err);
    // A signal that came after the last file changed nothing: the save's own status then.
    return status != 0 && caughtSignal != 0 ? 128 + caughtSignal : status;
}

} // namespace ui
