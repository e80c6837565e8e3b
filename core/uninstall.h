// Uninstall (--uninstall LOG): undoes what an install log records, once the
// whole log has been read as one (core/log_read.h).  Files whose contents
// still match their size and digest are removed, changed ones are kept and
// named; a file the log says was about to be created but never finished is
// removed while it is still what the run left; the directories the product
// made are removed when they are still the same directory (device and inode)
// and empty, deepest first.  No symbolic link is ever followed, and no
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
// gone, 1 when something was kept or the log cannot be read.  json: headless,
// and one JSON document on standard output instead of the lines.
int uninstall_run(const char *log_path, ConsoleMode mode, bool json = false);
