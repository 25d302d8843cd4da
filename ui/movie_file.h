#pragma once
// A movie file given on the command line, dropped on the window or opened from its menu.

#include <QString>

#include <optional>

namespace ui {

// Why the file at path cannot be played as a movie ("there is no such file", "it is a folder",
// "it cannot be read: ...", "it is not a Flash movie"), or nothing when it can.
std::optional<QString> movieFileProblem(const QString& path);

// The box's text for such a file: its name and the cause.
QString movieFileProblemText(const QString& path, const QString& problem);

} // namespace ui
