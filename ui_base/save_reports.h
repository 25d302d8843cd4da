#pragma once
// What Save, Save All and the index commands say about a file that was not saved, and about a
// wait for its server.

#include "download/batch_save.h"
#include "download/download.h"
#include "ui_base/save_folder.h"

#include <QString>

#include <optional>

class QWidget;

namespace ui {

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
// While address's host is paused at the gate (net/host_gate.h), for a busy answer or for
// refused connections: its waitText(); nothing while it is not paused.
std::optional<QString> hostWaitText(const QString& address, bool forTerminal);

// Where Save keeps address in folder (under its last "/"-piece), the folder made when missing;
// nothing, once a box said why, for a name that names no file there or a folder that cannot be
// made or written.
std::optional<QString> saveTargetOrSayWhy(QWidget* parent, const QString& address,
                                          const SaveFolder& folder);

} // namespace ui
