#pragma once
// What the program shows when it starts without the main window: the box that ends a start,
// and the viewer alone on a movie file given on the command line.

#include <QString>

#include <optional>

namespace ui {

// Tells text in the program's box (no icon, the program's name as title) until OK.
void showStartMessage(const QString& text);

// Why the movie file at path cannot be played, as its box says it, or nothing when it can.
std::optional<QString> movieFileRefusal(const QString& path);

// Plays the movie file in the viewer alone, on the file's folder and with nothing from the
// network, until the viewer is closed.
void viewMovieFile(const QString& path);

} // namespace ui
