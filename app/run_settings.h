#pragma once
// The main window's settings for this run: the command line's over the built-in ones.

#include "app/command_line.h"
#include "ui/form1.h"

namespace ui {

// The roots given on the command line replace the built-in ones everywhere the window uses
// them (the players' allow-list and archive mapping, the client's base, Save All's paths); the
// save folder follows chooseSaveFolder() (ui_base/save_folder.h). Call with the application made.
Form1::Settings runSettings(const CommandLine& line);

// A web archive's media root starts paced at the rates the archive holds its clients to, per
// host: its capture index 24 requests a minute, its captures 8 a second. indexUrl: the one
// given on the command line, or empty for the archive's own; indexPace: the index's requests a
// minute instead of 24, 0 for none. A plain root is not paced.
void paceWebArchive(const QString& mediaRoot, const QString& indexUrl,
                    std::optional<int> indexPace = std::nullopt);

} // namespace ui
