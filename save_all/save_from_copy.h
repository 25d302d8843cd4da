#pragma once
// Save of a movie that the saved copy answered: its bytes come from the copy, as the preview's
// did, rather than from a server the window does not reach.

#include "player/player.h"
#include "ui_base/save_folder.h"

#include <QString>

class QWidget;

namespace ui {

// Writes copy's bytes into folder under address's last "/"-piece, as Save would have saved
// them. The same bytes there already are left alone, and the box says so; a copy without the
// file, or a file that cannot be written, fails as Save does (any file there stays as it was).
void saveFromCopy(QWidget* parent, const QString& address, const player::SavedCopyFile& copy,
                  const SaveFolder& folder);

} // namespace ui
