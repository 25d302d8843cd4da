// skerrow-downloader: browse, preview and save the game's movies. The command line
// (app/command_line.h) may point it at other servers and another save folder; no settings file.

#include "app/command_line.h"
#include "app/index_run.h"
#include "app/run_settings.h"
#include "app/start.h"
#include "player/player.h"
#include "ui/form1.h"
#include "ui_base/config.h"
#include "ui_base/texts.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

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

// What Qt said while the application started: held back, so that a display that cannot be
// opened gets one line, and told after a start that went well.
QStringList& startMessages() {
    static QStringList messages;
    return messages;
}

// A display that cannot be opened, or a platform plugin that cannot start, ends the program
// with one line that names it (Qt's first word on it is the cause), not with Qt's abort.
void endOnFatalStart(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtFatalMsg) {
        startMessages().append(message);
        return;
    }
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("xcb"));
    const QString display = qEnvironmentVariable("DISPLAY");
    const QString cause =
        (startMessages().isEmpty() ? message : startMessages().constFirst()).section('\n', 0, 0);
    print(stderr, QStringLiteral("%1: no display could be opened (platform %2%3): %4\n")
                      .arg(ui::text(ui::kCommandName), platform,
                           display.isEmpty() ? QStringLiteral(", DISPLAY not set")
                                             : QStringLiteral(", DISPLAY %1").arg(display),
                           cause.trimmed()));
    std::_Exit(1);
}

void tellStartMessages() {
    for (const QString& message : std::as_const(startMessages())) {
        print(stderr, message + QLatin1Char('\n'));
    }
    startMessages().clear();
}

// The desktop entry's runs have no terminal: what would go to it shows in a box as well.
bool stderrIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

// Only a box that can be shown is: without a display the words on standard error stay alone,
// and the exit status is the line's.
void quietlyEndOnFatalStart(QtMsgType type, const QMessageLogContext&, const QString&) {
    if (type == QtFatalMsg) {
        std::_Exit(ui::kRefusedExitCode);
    }
}

void showInBox(int& argc, char* argv[], const QString& message) {
    qInstallMessageHandler(quietlyEndOnFatalStart);
    QApplication app(argc, argv);
    qInstallMessageHandler(nullptr);
    ui::showStartMessage(message);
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
        if (!stderrIsTerminal()) {
            showInBox(argc, argv, line.errors.join(QLatin1Char('\n')));
        }
        return ui::kRefusedExitCode;
    case ui::CommandLine::Action::ListIndex:
    case ui::CommandLine::Action::SaveIndex: {
        // No window and no engine: an event loop for the requests is all they need.
        QCoreApplication app(argc, argv);
        ui::paceWebArchive(line.mediaRoot.value_or(ui::text(ui::kMediaRoot)),
                           line.indexUrl.value_or(QString()), line.indexPace);
        return ui::runIndexCommand(line);
    }
    case ui::CommandLine::Action::Run:
        break;
    }

    player::prepareProcess();
    qInstallMessageHandler(endOnFatalStart);
    QApplication app(argc, argv);
    qInstallMessageHandler(nullptr);
    tellStartMessages();
    // No application display name: the platform would append it to every window's caption.
    QApplication::setWindowIcon(QIcon(ui::text(ui::kIconPath)));
    // Lets the desktop match the windows with the installed menu entry and its icon.
    QGuiApplication::setDesktopFileName(ui::text(ui::kDesktopId));

    if (const std::optional<QString> missing = player::missingEngineFiles()) {
        print(stderr,
              ui::text(ui::kCommandName) + QStringLiteral(": ") + *missing + QLatin1Char('\n'));
        ui::showStartMessage(*missing);
        return 1;
    }

    if (line.movieFile) {
        if (const std::optional<QString> refusal = ui::movieFileRefusal(*line.movieFile)) {
            print(stderr,
                  ui::text(ui::kCommandName) + QStringLiteral(": ") + *refusal + QLatin1Char('\n'));
            ui::showStartMessage(*refusal);
            return 1;
        }
        ui::viewMovieFile(*line.movieFile);
        return 0;
    }
    const ui::Form1::Settings settings = ui::runSettings(line);
    ui::paceWebArchive(settings.mediaRoot, settings.indexUrl, line.indexPace);
    ui::Form1 window(settings);
    window.show();
    return app.exec();
}
