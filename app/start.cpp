/*
 * Shows message boxes and the stand-alone movie viewer for starts that do not open the main
 * window.
 */
#include "app/start.h"

#include "player/player.h"
#include "ui/form2.h"
#include "ui/movie_file.h"
#include "ui_base/messages.h"

namespace ui {

void showStartMessage(const QString& text) {
    showMessage(nullptr, text);
}

std::optional<QString> movieFileRefusal(const QString& path) {
    const std::optional<QString> problem = movieFileProblem(path);
    if (!problem) {
        return std::nullopt;
    }
    return movieFileProblemText(path, *problem);
}

void viewMovieFile(const QString& path) {
    // Set before the viewer is made, so its loads start with the network already off.
    player::setOffline(true);
    Form2 viewer(player::localMovieAddress(path));
    viewer.exec();
}

} // namespace ui
