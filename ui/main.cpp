// skerrow-downloader: browse, preview and save the game's movies. The command line
// (ui/command_line.h) may point it at other servers and another save folder; no settings file.

#include "player/player.h"
#include "ui/command_line.h"
#include "ui/config.h"
#include "ui/form1.h"
#include "ui/form2.h"
#include "ui/index_run.h"
#include "ui/messages.h"
#include "ui/run_settings.h"
#include "ui/texts.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>

#include <cstdio>

namespace {

QStringList argumentsOf(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    return arguments;
}

void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char* argv[]) {
    // Answered before the engine or a display is needed.
    const ui::CommandLine line = ui::parseCommandLine(argumentsOf(argc, argv));
    switch (line.action) {
    case ui::CommandLine::Action::ShowHelp:
        print(stdout, ui::helpText());
        return 0;
    case ui::CommandLine::Action::ShowVersion:
        print(stdout, ui::versionText());
        return 0;
    case ui::CommandLine::Action::Refuse:
        print(stderr, line.errors.join(QLatin1Char('\n')) +
                          QStringLiteral("\nTry \"%1 --help\".\n").arg(ui::text(ui::kCommandName)));
        return ui::kRefusedExitCode;
    case ui::CommandLine::Action::ListIndex:
    case ui::CommandLine::Action::SaveIndex: {
        // No window and no engine: an event loop for the requests is all they need.
        QCoreApplication app(argc, argv);
        ui::paceWebArchive(line.mediaRoot.value_or(ui::text(ui::kMediaRoot)),
                           line.indexUrl.value_or(QString()));
        return ui::runIndexCommand(line);
    }
    case ui::CommandLine::Action::Run:
        break;
    }

    player::prepareProcess();
    QApplication app(argc, argv);
    // No application display name: the platform would append it to every window's caption.
    QApplication::setWindowIcon(QIcon(ui::text(ui::kIconPath)));
    // Lets the desktop match the windows with the installed menu entry and its icon.
    QGuiApplication::setDesktopFileName(ui::text(ui::kDesktopId));

    if (const std::optional<QString> missing = player::missingEngineFiles()) {
        print(stderr,
              ui::text(ui::kCommandName) + QStringLiteral(": ") + *missing + QLatin1Char('\n'));
        ui::showMessage(nullptr, *missing);
        return 1;
    }

    if (line.movieFile) {
        // The viewer alone, on the file's folder, and nothing from the network.
        player::setOffline(true);
        ui::Form2 viewer(player::localMovieAddress(*line.movieFile));
        viewer.exec();
        return 0;
    }
    const ui::Form1::Settings settings = ui::runSettings(line);
    ui::paceWebArchive(settings.mediaRoot, settings.indexUrl);
    ui::Form1 window(settings);
    window.show();
    return app.exec();
}
