#pragma once
// The Save and Copy commands of the main window.

#include "download/batch_save.h"
#include "download/download.h"
#include "ui/save_folder.h"

#include <QString>

class QWidget;

namespace ui {

// Save's checks: the preview must be fully loaded, and the user must answer Yes.
// Shows "SWF file not loaded" or the question; true when the save may go ahead.
bool confirmSave(QWidget* parent, int previewPercentLoaded, const QString& question);

// What a failed save tells the user: "you are not connected to the internet!" when no
// connection could be made, otherwise "The SWF file was not saved: " and the cause.
QString saveFailureText(const download::CopyResult& result);

// Why an address names no file that can be saved in folder: the name is one this program
// keeps for its own files, or it would name no file there.
QString noFileNameText(const QString& address, const SaveFolder& folder);

// After a batch: why a file was not saved (after "The SWF file was not saved: "), and the notes
// after a saved file's path ("(shorter than its header states)").
QString batchFailureText(const download::BatchFile& file, const SaveFolder& folder);
QString batchFileNotes(const download::BatchFile& file);

// What a wait of `seconds` to ask address's server again says: "Server busy, waiting N s..."
// after a busy answer (429, 503, ...), otherwise "Can't reach <host> (<cause>), trying again in
// N s..." ("connection refused", "timed out", ...); as a line for standard error when
// forTerminal.
QString waitText(const QString& address, net::Cause cause, long status, long long seconds,
                 bool forTerminal);
// While the batch's server is paused, its waitText(); nothing while it is not paused.
std::optional<QString> serverWaitText(const download::BatchSave& batch, const QString& mediaRoot,
                                      bool forTerminal);

// Where Save keeps address in folder (under its last "/"-piece), the folder made when missing;
// nothing, once a box said why, for a name that names no file there or a folder that cannot be
// made or written.
std::optional<QString> saveTargetOrSayWhy(QWidget* parent, const QString& address,
                                          const SaveFolder& folder);

// Fetches address again into folder under its last "/"-piece, making the folder when it is
// missing (ui/save_folder.h). Silent on success; on failure
// tells the user why, and any file already there stays as it was. The window repaints and its
// timers tick meanwhile; a window-modal dialog shows progress and Cancel when it takes a while.
void saveAddress(QWidget* parent, const QString& address, const SaveFolder& folder);

// The clipboard holds exactly address as plain text afterwards, also when it is empty.
void copyAddress(const QString& address);

} // namespace ui
