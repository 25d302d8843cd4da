#pragma once
// --list-index and --save-index: the command line's index commands (index_browser/index_commands.h)
// run without a window, on standard output and standard error.

#include "app/command_line.h"

namespace ui {

// Runs line's ListIndex or SaveIndex action and returns the program's exit status: the
// command's, or 128 + the signal's number when SIGINT or SIGTERM cancelled a save (as a shell
// reports it). The save folder is the one the window would use, made before the first file;
// when it cannot be, the cause and 1. Call with a QCoreApplication made: nothing here needs a
// display or the engine.
int runIndexCommand(const CommandLine& line);

} // namespace ui
