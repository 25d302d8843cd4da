// skerrow-downloader: browse, preview and save the game's movies. No command line, no settings.

#include "player/player.h"
#include "ui/config.h"
#include "ui/form1.h"
#include "ui/texts.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    player::prepareProcess();
    QApplication app(argc, argv);
    // No application display name: the platform would append it to every window's caption.
    QApplication::setWindowIcon(QIcon(ui::text(ui::kIconPath)));

    ui::Form1 window;
    window.show();
    return app.exec();
}
