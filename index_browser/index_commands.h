#pragma once
// The server index without a window: listing an archive root's index, and saving every file it
// lists into the save folder as "Save All Listed..." does. Each runs the Qt event loop until it
// is done and returns the program's exit code; the command line calls them.

#include "collection/server_index.h"
#include "download/batch_save.h"
#include "net/timeouts.h"

#include <chrono>

#include <QString>
#include <QTextStream>

namespace ui {

struct IndexCommandOptions {
    QString mediaRoot;
    QString saveFolder;
    QString indexUrl; // empty: the archive's common place
    net::Timeouts timeouts;
    download::RetryPolicy retry = download::SaveRetryPolicy();
    collection::IndexLimits limits;
    // While the index loads, a line on err this often: "index: N pages, M files".
    std::chrono::milliseconds progressEvery{1000};
    // Offline the saved copy in savedCopyFolder is listed instead of the index.
    bool offline = false;
    QString savedCopyFolder;
    // Every version of each file (collection::Version): listed a line each, or saved, the chosen
    // one at the file's path and the others under versions/<first capture's timestamp>/.
    bool allVersions = false;
};

// One line per file, sorted by path, to out:
// "<path>\t<capture timestamp or ->\t<address>\t<the capture's SHA-1 in base 32 or ->". Rows
// whose paths cannot be saved are left out, with a line on err that counts them. Offline, the
// files the saved copy's SHA256SUMS lists: "<path>\t-\t<the file's absolute path>\t-". 0; 1
// with the cause on err when the index cannot be had or the root is no archive root.
int listIndex(const IndexCommandOptions& options, QTextStream& out, QTextStream& err);

// Saves every indexed file: a line per finished file on err, then on out the summary ("Saved N
// files, M unchanged, K not saved.") and each file not saved with its cause. 0 when none
// failed, 1 otherwise (and when the index cannot be had).
int saveIndex(const IndexCommandOptions& options, QTextStream& out, QTextStream& err);

// Cancels a running saveIndex() as Cancel does: files in flight are dropped, nothing half
// written stays; while the index still loads, the command ends at once. Safe to call from a
// signal handler (Ctrl+C).
void cancelIndexSave();

} // namespace ui
