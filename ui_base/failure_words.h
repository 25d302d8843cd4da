#pragma once
// Why a player's movie failed, in the words the window shows the user and standard error.

#include "player/player.h"

#include <QString>

namespace ui {

// "the server answered 404 Not Found", "the server could not be reached", "not a movie",
// "not in the saved copy", "the saved copy is damaged", ...
QString failureWords(const player::LoadFailure& failure);

// Prints one line on standard error, after the program's name.
void printDiagnostic(const QString& line);

} // namespace ui
