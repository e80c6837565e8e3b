// Uninstall (--uninstall LOG): undoes what an install log records.  Files
// whose contents still match their size and digest are removed, changed ones
// are kept and named; the directories the install created are removed when
// they are empty, deepest first.  No symbolic link is ever followed, and no
// path the log does not name is touched.  Progress is drawn in the
// installer's screen style on a terminal, as plain lines otherwise.
#pragma once

#include <cstddef>

#include "console/console.h"

// UninstallTally: what the run did with the log's paths.
struct UninstallTally {
    int removed;   // files and directories removed
    int gone;      // listed, but already not there
    int kept;      // left in place: changed, not empty, a link now, or an error
};

// Runs the uninstall and returns the exit status: 0 when everything listed is
// gone, 1 when something was kept or the log cannot be read.
int uninstall_run(const char *log_path, ConsoleMode mode);
