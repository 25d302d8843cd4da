/*
 * Turns the program's arguments into one CommandLine by way of a table whose rows both declare an
 * option to QCommandLineParser and carry the function that checks and stores its value.
 * parseCommandLine() takes Qt's own options out, parses what is left, then lets the movie file and
 * the given options write into the same CommandLine. Problems gather in its errors, so one run can
 * report several mistakes. Checks across options and derived values come after the rows, since
 * they read what the rows stored. helpText() fills a second parser from the same table, which
 * keeps help and parsing in step.
 */
#include "app/command_line.h"

#include "ui_base/config.h"
#include "ui_base/texts.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <functional>
#include <vector>

namespace ui {

namespace {

// Checks one option's value and keeps it in the command line; the problem otherwise, which the
// error line follows with the option's name.
using TakeValue = std::function<std::optional<QString>(const QString& value, CommandLine& into)>;

// A row serves twice: addOptions() hands its first three members to the parser, and
// parseCommandLine() calls take once parsing went well.
struct OptionRow {
    // The long name goes last: parseCommandLine() looks a row up, and names it in errors, by
    // names.constLast().
    QStringList names;
    QString description;
    QString valueName; // empty for a switch
    TakeValue take;    // nothing for --help and --version, which main() answers
};

QString quoted(const QString& value) {
    return QLatin1Char('"') + value + QLatin1Char('"');
}

// An absolute http(s) address with nothing the program would have to drop from it.
std::optional<QString> addressProblem(const QString& value) {
    // Strict mode leaves a malformed address invalid instead of mending it. QUrl gives the scheme
    // in lower case, so "HTTP" passes the comparison below too.
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return quoted(value) + QStringLiteral(" is not an http or https address");
    }
    // hasQuery() and hasFragment() are true even for a bare "?" or "#" with nothing after it, so
    // those are refused as well.
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) {
        return quoted(value) + QStringLiteral(" holds a user name, a query or a fragment");
    }
    return std::nullopt;
}

// A root is an absolute http(s) address, like the built-in ones; a web archive's prefix
// followed by an original root is one too (collection/archive_root.h).
std::optional<QString> rootProblem(const QString& value, bool endsInSlash) {
    // The slash is judged only once the address itself holds. The two roots need opposite endings:
    // parseCommandLine() appends "/" to a media root, so one that already ended in "/" would give
    // a play root ending in "//".
    if (auto problem = addressProblem(value)) {
        return problem;
    }
    if (endsInSlash && !value.endsWith(QLatin1Char('/'))) {
        return quoted(value) + QStringLiteral(" does not end in \"/\"");
    }
    if (!endsInSlash && value.endsWith(QLatin1Char('/'))) {
        return quoted(value) + QStringLiteral(" ends in \"/\"");
    }
    return std::nullopt;
}

// A local path, or a file: address, made absolute and clean; nothing for any other address.
std::optional<QString> localPath(const QString& value) {
    // The scheme's length sorts what is not a file: address. A plain path has no scheme (0) and
    // goes on, a drive letter counts 1 and goes on, "http" counts 4 and gives nothing. Relative
    // paths are resolved against the current folder, and nothing here asks whether the file
    // exists.
    const QUrl url(value, QUrl::StrictMode);
    if (url.isLocalFile()) {
        return QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath());
    }
    if (url.scheme().size() > 1) { // a one-letter scheme is a drive on Windows
        return std::nullopt;
    }
    return QDir::cleanPath(QFileInfo(value).absoluteFilePath());
}

// One row an option, in the order --help lists them. A switch has no value name; its take()
// is called with an empty value when it is given.
const std::vector<OptionRow>& optionTable() {
    // Built on the first call and shared from then on. parseCommandLine() also takes the values in
    // this order, whatever order the user typed them in.
    static const std::vector<OptionRow> rows = {
        {{QStringLiteral("h"), QStringLiteral("help")},
         QStringLiteral("Shows this help and exits."),
         {},
         {}},
        {{QStringLiteral("version")}, QStringLiteral("Shows the version and exits."), {}, {}},
        {{QStringLiteral("media-root")},
         QStringLiteral("The media server's root for this run, instead of %1: scheme and host, "
                        "no trailing \"/\". A web archive's prefix followed by the original "
                        "root reads the server's captures from the archive. A local folder (or "
                        "file: address) laid out as Save All writes it runs the program on "
                        "that copy, offline.")
             .arg(text(kMediaRoot)),
         QStringLiteral("URL"),
         [](const QString& value, CommandLine& into) {
             // A saved copy on this machine: the whole program runs on it, offline.
             if (const std::optional<QString> folder = localPath(value);
                 folder && QFileInfo(*folder).isDir()) {
                 // mediaRoot stays unset in this case, and parseCommandLine() derives the play
                 // root from copyFolder's presence instead. Setting offline here makes a
                 // --save-index beside it refused just as with --offline.
                 into.copyFolder = folder;
                 into.offline = true;
                 return std::optional<QString>();
             }
             // A local path that is no existing folder ends up here too, so a mistyped folder is
             // reported as not being an http or https address.
             if (auto problem = rootProblem(value, false)) {
                 return problem;
             }
             into.mediaRoot = value;
             return std::optional<QString>();
         }},
        {{QStringLiteral("play-root")},
         QStringLiteral("The play site's root, ending in \"/\": the game client's base. Without "
                        "it the play root is the media root + \"/\" when --media-root is "
                        "given, and %1 otherwise.")
             .arg(text(kPlayRoot)),
         QStringLiteral("URL"),
         [](const QString& value, CommandLine& into) {
             if (auto problem = rootProblem(value, true)) {
                 return problem;
             }
             into.playRoot = value;
             return std::optional<QString>();
         }},
        {{QStringLiteral("offline")},
         QStringLiteral("Sends no request to the network: the save folder's copy of the media "
                        "server (as Save All writes it) answers, what it lacks fails."),
         {},
         [](const QString&, CommandLine& into) {
             into.offline = true;
             return std::optional<QString>();
         }},
        {{QStringLiteral("save-folder")},
         QStringLiteral("Where Save and Save All write; created when missing. Without it, the "
                        "folder that holds the program when the program may create files "
                        "there, else \"%1\" in the user's download folder.")
             .arg(text(kProgramName)),
         QStringLiteral("DIR"),
         [](const QString& value, CommandLine& into) {
             // Has to come first: an empty path does not exist as a file, so the check below would
             // let it through.
             if (value.isEmpty()) {
                 return std::optional<QString>(QStringLiteral("\"\" names no folder"));
             }
             const QFileInfo folder(value);
             // Only an existing non-folder is a mistake. A path that does not exist yet passes,
             // and nothing is created here.
             if (folder.exists() && !folder.isDir()) {
                 return std::optional<QString>(quoted(value) +
                                               QStringLiteral(" is a file, not a folder"));
             }
             // Made absolute now, so the stored path no longer depends on the current folder.
             into.saveFolder = QDir::cleanPath(folder.absoluteFilePath());
             return std::optional<QString>();
         }},
        {{QStringLiteral("index-url")},
         QStringLiteral("Where the web archive answers its capture index, for an archive that "
                        "keeps it elsewhere than at <archive>/cdx/search/cdx."),
         QStringLiteral("URL"),
         [](const QString& value, CommandLine& into) {
             // Only the address rules apply: unlike the two roots, an index address may end in "/"
             // or not.
             if (auto problem = addressProblem(value)) {
                 return problem;
             }
             into.indexUrl = value;
             return std::optional<QString>();
         }},
        {{QStringLiteral("index-pace")},
         QStringLiteral("At most N requests a minute to the web archive's capture index (24 "
                        "unless given, as large public archives ask; 0: none), "
                        "for an archive of one's own that answers faster."),
         QStringLiteral("N"),
         [](const QString& value, CommandLine& into) {
             // toInt() returns 0 when it fails, and 0 is a valid pace meaning none, so only the
             // flag tells "abc" from "0". "12.5" and numbers too large for an int fail by the
             // flag, while "-1" converts and is caught by the range check.
             bool number = false;
             const int pace = value.toInt(&number);
             if (!number || pace < 0) {
                 return std::optional<QString>(quoted(value) +
                                               QStringLiteral(" is not a number of 0 or more"));
             }
             into.indexPace = pace;
             return std::optional<QString>();
         }},
        {{QStringLiteral("list-index")},
         QStringLiteral("Prints the capture index of the web archive root that --media-root "
                        "names, instead of opening the window: a line a file, sorted by path: "
                        "the path, the capture's timestamp, the address and the archive's SHA-1 "
                        "of the capture (\"-\" for none), a tab between them. Offline, the "
                        "saved copy's files. Needs no display."),
         {},
         [](const QString&, CommandLine& into) {
             // --save-index writes the same member, and its row comes later, so it would win if
             // both were given. indexCommandClash() refuses that pair before the action is used.
             into.action = CommandLine::Action::ListIndex;
             return std::optional<QString>();
         }},
        {{QStringLiteral("all-versions")},
         QStringLiteral("With --list-index or --save-index: every version of each file the "
                        "archive kept (its captures grouped by their SHA-1), not only the "
                        "capture nearest the root's moment. --list-index then prints a line a "
                        "version: the path, its first capture's timestamp, that capture's "
                        "address, its SHA-1 and its number of captures, and \"*\" for the "
                        "chosen one; --save-index saves the other versions under "
                        "versions/<timestamp>/."),
         {},
         [](const QString&, CommandLine& into) {
             into.allVersions = true;
             return std::optional<QString>();
         }},
        {{QStringLiteral("save-index")},
         QStringLiteral("Saves every file of that index into the save folder as Save All "
                        "Listed does, instead of opening the window: a line a file on standard "
                        "error, the summary and the files not saved on standard output. Needs "
                        "no display; Ctrl+C cancels."),
         {},
         [](const QString&, CommandLine& into) {
             into.action = CommandLine::Action::SaveIndex;
             return std::optional<QString>();
         }},
    };
    return rows;
}

// The options QApplication takes for itself, with and without a value. Qt accepts them with
// one dash or two, and "-option=value".
bool isQtOption(const QString& name, bool& takesValue) {
    static const QStringList withValue =
        QStringLiteral("platform platformpluginpath platformtheme plugin qwindowgeometry geometry "
                       "qwindowtitle title qwindowicon icon display style stylesheet session name")
            .split(QLatin1Char(' '));
    static const QStringList switches = {"reverse", "nograb", "dograb", "sync", "widgetcount"};
    // Written on every call, also when the answer is false. Names starting with "qmljsdebugger"
    // count as switches, so only that one argument is dropped and the next one stays.
    takesValue = withValue.contains(name);
    return takesValue || switches.contains(name) || name.startsWith(QLatin1String("qmljsdebugger"));
}

QStringList withoutQtOptions(const QStringList& arguments) {
    QStringList kept;
    bool optionsEnded = false; // after "--" every argument is ours, as it stands
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // The "--" itself is kept, because the parser needs to see it to treat what follows as
        // files.
        optionsEnded = optionsEnded || argument == QLatin1String("--");
        // Argument 0 is the program's path and stays whatever it looks like: the parser skips the
        // first entry, so losing it would swallow a real argument.
        if (i == 0 || optionsEnded || !argument.startsWith(QLatin1Char('-'))) {
            kept.append(argument);
            continue;
        }
        if (argument == QLatin1String("--webEngineArgs")) {
            break; // the rest is the web engine's
        }
        // One or two dashes come off, then everything from "=" on: "-platform=xcb" gives the name
        // "platform" with inlineValue true. The "=" has to be looked for before the name is cut.
        QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        const bool inlineValue = name.contains(QLatin1Char('='));
        name = name.section(QLatin1Char('='), 0, 0);
        bool takesValue = false;
        // A name Qt does not know is kept even if it is no option of ours, so that the parser can
        // report it as unknown.
        if (!isQtOption(name, takesValue)) {
            kept.append(argument);
            continue;
        }
        // "-platform xcb" drops two arguments, "-platform=xcb" just one. When the value is missing
        // at the end of the list, i only moves past the end and the loop stops.
        if (takesValue && !inlineValue) {
            ++i;
        }
    }
    return kept;
}

void addOptions(QCommandLineParser& parser) {
    // With this mode "-offline" means "--offline"; by default the parser would read it as a run of
    // one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Browse, preview and save the game's movies from its media server."));
    // An empty valueName makes the option a switch for the parser; with a name, the parser insists
    // on a value.
    for (const OptionRow& row : optionTable()) {
        parser.addOption(QCommandLineOption(row.names, row.description, row.valueName));
    }
    parser.addPositionalArgument(QStringLiteral("FILE.swf"),
                                 QStringLiteral("A movie file (or file: address) to play in the "
                                                "viewer; its loads come from its folder alone."),
                                 QStringLiteral("[FILE.swf]"));
}

// The argument as the user typed it that gave the unknown option name, for the message.
QString spellingOf(const QString& name, const QStringList& arguments) {
    // The parser reports unknown names without dashes or value. For "-foo=3" it says "foo", and
    // this search finds the argument and returns "-foo". If no argument matches, two dashes are
    // assumed.
    for (const QString& argument : arguments) {
        for (const QString& dashes : {QStringLiteral("--"), QStringLiteral("-")}) {
            if (argument.section(QLatin1Char('='), 0, 0) == dashes + name) {
                return dashes + name;
            }
        }
    }
    return QStringLiteral("--") + name;
}

// --list-index and --save-index each do one thing without the window: together, or with a
// file to open, they make no sense.
std::optional<QString> indexCommandClash(const QCommandLineParser& parser) {
    const bool list = parser.isSet(QStringLiteral("list-index"));
    const bool save = parser.isSet(QStringLiteral("save-index"));
    if (list && save) {
        return QStringLiteral("--list-index and --save-index cannot be combined");
    }
    // The switch only changes what the two index commands do, so alone it is refused rather than
    // ignored.
    if (parser.isSet(QStringLiteral("all-versions")) && !list && !save) {
        return QStringLiteral("--all-versions needs --list-index or --save-index");
    }
    const QStringList arguments = parser.positionalArguments();
    if ((list || save) && !arguments.isEmpty()) {
        // Both values go in with one arg() call, so a "%1" inside the file's name is not replaced
        // in turn.
        return QStringLiteral("%1 cannot be combined with a file (%2)")
            .arg(list ? QStringLiteral("--list-index") : QStringLiteral("--save-index"),
                 quoted(arguments.first()));
    }
    return std::nullopt;
}

QString errorLine(const QString& message) {
    return text(kCommandName) + QStringLiteral(": ") + message;
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
    CommandLine line;
    // Qt's options must go before parsing, or the parser would report them as unknown and the run
    // would be refused.
    const QStringList ours = withoutQtOptions(arguments);
    QCommandLineParser parser;
    addOptions(parser);
    // parse() only reports success or failure, whereas process() would print and end the program
    // itself. After a failure the function returns at once, so no values are checked and line
    // holds just the action and the errors.
    if (!parser.parse(ours)) {
        line.action = CommandLine::Action::Refuse;
        const QStringList unknown = parser.unknownOptionNames();
        for (const QString& name : unknown) {
            line.errors.append(
                errorLine(spellingOf(name, ours) + QStringLiteral(": unknown option")));
        }
        // Failures other than unknown names, such as an option without its value, are described by
        // the parser's own text.
        if (unknown.isEmpty()) {
            line.errors.append(errorLine(parser.errorText()));
        }
        return line;
    }
    // One movie file, which the viewer plays alone.
    const QStringList files = parser.positionalArguments();
    // mid(1) of an empty list is empty, so no files means no errors here.
    for (const QString& argument : files.mid(1)) {
        line.errors.append(errorLine(quoted(argument) + QStringLiteral(": unexpected argument")));
    }
    // localPath() gives nothing for an address with another scheme, such as "http", and that is
    // what gets reported below.
    if (!files.isEmpty()) {
        // One that is missing, a folder or no movie is the window's to tell (ui/movie_file.h).
        if (const std::optional<QString> movie = localPath(files.first())) {
            line.movieFile = movie;
        } else {
            line.errors.append(errorLine(quoted(files.first()) + QStringLiteral(": no such file")));
        }
    }
    for (const OptionRow& row : optionTable()) {
        if (!row.take || !parser.isSet(row.names.constLast())) {
            continue;
        }
        // For an option given more than once, value() returns the last one, so earlier values are
        // neither checked nor stored.
        const QString value = parser.value(row.names.constLast());
        if (const std::optional<QString> problem = row.take(value, line)) {
            line.errors.append(errorLine(QStringLiteral("--") + row.names.constLast() +
                                         QStringLiteral(": ") + *problem));
        }
    }
    // Replaces the errors gathered so far, so a clash is told alone.
    if (const std::optional<QString> clash = indexCommandClash(parser)) {
        line.errors = QStringList{errorLine(*clash)}; // the one mistake that matters then
    } else if (line.offline && parser.isSet(QStringLiteral("save-index"))) {
        // Asked after the rows have run, because offline may come from --offline or from a local
        // folder given to --media-root.
        line.errors =
            QStringList{errorLine(QStringLiteral("--save-index: nothing can be fetched offline"))};
    }
    // Any error overrides an action set by a row, so a refused --list-index never runs. Leaving
    // here also means the derived values below are built from checked ones only.
    if (!line.errors.isEmpty()) {
        line.action = CommandLine::Action::Refuse;
        return line;
    }
    // A play root given by the user is kept. Otherwise the media root, known not to end in "/",
    // gets one appended.
    if (line.mediaRoot && !line.playRoot) {
        line.playRoot = *line.mediaRoot + QLatin1Char('/');
    }
    if (line.copyFolder && !line.playRoot) { // the copy holds the client under the media root
        line.playRoot = text(kMediaRoot) + QLatin1Char('/');
    }
    // Placed after the refusal, so a mistake wins over both switches. Either one replaces an index
    // action, and --version wins when both are given.
    if (parser.isSet(QStringLiteral("version"))) {
        line.action = CommandLine::Action::ShowVersion;
    } else if (parser.isSet(QStringLiteral("help"))) {
        line.action = CommandLine::Action::ShowHelp;
    }
    return line;
}

QString helpText() {
    QCommandLineParser parser;
    addOptions(parser);
    // The parser's usage line names the path the program was started by, or no program at all
    // before the application object exists: the help names the command instead.
    const QString help = parser.helpText();
    // The parser's text is kept from its first line break on, so this usage line takes the place
    // of its own. Qt's options need the extra closing line because withoutQtOptions() removes them
    // and the table does not hold them.
    return QStringLiteral("Usage: %1 [options] [FILE.swf]").arg(text(kCommandName)) +
           help.mid(help.indexOf(QLatin1Char('\n'))) +
           QStringLiteral("\nQt's own options, such as -platform NAME, are taken too.\n");
}

QString versionText() {
    return QStringLiteral("%1 %2 (engine Ruffle %3)\n")
        .arg(text(kCommandName), text(kVersion), text(kEngineVersion));
}

} // namespace ui
