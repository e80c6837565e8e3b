// Temporary files of tarvik-pack: each output is written to a new file beside
// its name (console/host_io's HostReplace) and renamed into place.  The files
// not yet renamed are removed by every way out, a signal included (SIGINT,
// SIGTERM, SIGHUP, SIGPIPE: the handler only unlinks them and ends the
// program as the signal does).
#pragma once

#include <sys/types.h>

#include "console/host_io.h"

// Opens r: a new temporary file beside path with exactly mode
// (host_replace_open), remembered until it is committed or abandoned; the
// first call installs the signal handlers.  0 or an errno (EMFILE when every
// slot is taken).  r must outlive its use: a static or global record.
int temp_open(HostReplace *r, const char *path, mode_t mode);
// Flushes and renames the temporary over its file (host_replace_commit) and
// forgets it.  0, or an errno with the temporary removed.
int temp_commit(HostReplace *r);
// Removes the temporary, if there is one, and forgets it.
void temp_abandon(HostReplace *r);
