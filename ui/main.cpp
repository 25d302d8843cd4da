// skerrow-downloader: browse, preview and save the game's movies. No command line, no settings.

#include "player/player.h"
#include "ui/config.h"
#include "ui/form1.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    player::prepareProcess();
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QString::fromUtf8(ui::kProgramName));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/ui/skerrow-downloader.svg")));

    ui::Form1 window;
    window.show();
    return app.exec();
}
