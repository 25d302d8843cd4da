#pragma once
// The Save and Copy commands of the main window.

#include "ui_base/save_folder.h"

#include <QString>

class QWidget;

namespace ui {

// Save's checks: the preview must be fully loaded, and the user must answer Yes.
// Shows "SWF file not loaded" or the question; true when the save may go ahead.
bool confirmSave(QWidget* parent, int previewPercentLoaded, const QString& question);

// Fetches address again into folder under its last "/"-piece, making the folder when it is
// missing (ui_base/save_folder.h). Silent on success; on failure
// tells the user why, and any file already there stays as it was. The window repaints and its
// timers tick meanwhile; a window-modal dialog shows progress and Cancel when it takes a while.
void saveAddress(QWidget* parent, const QString& address, const SaveFolder& folder);

// The clipboard holds exactly address as plain text afterwards, also when it is empty.
void copyAddress(const QString& address);

} // namespace ui
