// Temporary files of tarvik-pack: each output is written to a new file beside
// its name and renamed into place.  The files not yet renamed are removed by
// every way out, a signal included (SIGINT, SIGTERM, SIGHUP, SIGPIPE: the
// handler only unlinks them and ends the program as the signal does).
#pragma once

// Creates a new file from a mkstemp template (its XXXXXX replaced in place),
// mode 0600, and remembers it.  Returns its descriptor, or -1 with errno set.
int temp_create(char *templ);
// Forgets a file once it was renamed into place.
void temp_forget(const char *path);
// Removes a file not renamed and forgets it.
void temp_remove(const char *path);
// Removes every file not renamed (at exit).
void temp_remove_all();
// Installs the signal handlers that remove the files.
void temp_catch_signals();
